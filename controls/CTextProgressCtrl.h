#pragma once
// A horizontal progress bar with its percentage (or its own text) written
// across it in two colours, each contrasting with what lies beneath.  It
// redraws only when the filled width in pixels changes, and SetPos may be
// called from a worker thread: the redraw then happens on the control's
// own thread.  Painted through one off-screen image.
#include <QColor>
#include <QString>
#include <QWidget>
#include <atomic>

class CTextProgressCtrl : public QWidget {
  Q_OBJECT
 public:
  explicit CTextProgressCtrl(QWidget* parent = nullptr);

  // Returns the previous position.  Safe from any thread.
  int SetPos(int position);
  int Pos() const { return position_.load(std::memory_order_relaxed); }
  int StepIt();
  void SetStep(int step) { step_.store(step, std::memory_order_relaxed); }
  void SetRange(int lower, int upper);

  void SetBarColor(const QColor& color);
  void SetBarBkColor(const QColor& color);
  void SetTextColor(const QColor& color);    // over the empty part
  void SetTextBkColor(const QColor& color);  // over the bar
  void SetShowText(bool show);
  // Text written instead of the percentage; empty gives "NN%".
  void SetText(const QString& text);
  QString Text() const { return text_; }

  // Paints carried out so far (the redraw rule is observable through it).
  int PaintCount() const { return paintCount_; }

  QSize sizeHint() const override { return {200, 22}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int FilledWidth(int position, int width) const;
  void RedrawNow();

  std::atomic<int> position_{0};
  std::atomic<int> step_{1};
  std::atomic<int> lower_{0};
  std::atomic<int> upper_{100};
  std::atomic<int> drawnWidth_{-1};  // filled pixels at the last change; -1 = not yet
  std::atomic<int> clientWidth_{0};
  bool showText_ = true;
  QString text_;
  QColor bar_;
  QColor empty_;
  QColor textOverEmpty_;
  QColor textOverBar_;
  int paintCount_ = 0;
};
