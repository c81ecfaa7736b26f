#pragma once
// A tab control drawn in the program's own colours that hosts one page
// widget per tab: the selected tab opens into a framed page area, the tab
// under the mouse is lit, and selecting a tab shows its page and hides the
// others.  Painted through one off-screen image.  Assistive technology sees
// a page-tab list whose tabs carry their captions and can be pressed; with
// the keyboard focus on it, Left and Right switch pages.
#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <vector>

class CColorTabCtrl : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kNoHover = 255;

  explicit CColorTabCtrl(QWidget* parent = nullptr);

  // Appends a tab carrying `page`; the page becomes a child placed in the
  // page area and is shown only when this is the first tab.  `index` is kept
  // as the tab's image number (no images are drawn).
  void AddPage(QWidget* page, const QString& caption, int index);
  // Deletes every tab; the pages stay alive (hidden) for the next AddPage.
  void RemoveAllTabs();

  int TabCount() const { return static_cast<int>(tabs_.size()); }
  int CurrentIndex() const { return current_; }
  void SetCurrentIndex(int index);
  QWidget* PageAt(int index) const;
  QString CaptionAt(int index) const;
  QRect TabRect(int index) const;
  int HoveredTab() const { return hovered_; }
  // The rectangle that hosts the pages, below the tab strip.
  QRect PageRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void currentChanged(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct Tab {
    QString caption;
    int image = 0;
    QPointer<QWidget> page;
    QRect rect;
  };
  void LayoutTabs();
  void PlacePages();
  void ShowSelectedPage();
  int TabAt(const QPoint& pos) const;
  int StripBottom() const;
  void PaintTab(class QPainter& p, int index) const;

  std::vector<Tab> tabs_;
  int current_ = -1;
  int hovered_ = kNoHover;

  const QColor frameColor_{38, 40, 217};
  const QColor stripColor_{215, 222, 245};
  const QColor pageColor_{232, 240, 255};
  const QColor tabFill_{219, 224, 230};
  const QColor hoverFill_{239, 243, 246};
  const QColor hoverLine_{219, 224, 230};
};
