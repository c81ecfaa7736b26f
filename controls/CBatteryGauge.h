#pragma once
// A vertical state-of-charge gauge in the shape of an upright battery: the
// body fills from the bottom, the terminal on top fills over the last part
// of the range, and the position is written across it as "NN%".  Painted
// through one off-screen image.
#include <QColor>
#include <QWidget>

class QPainter;

class CBatteryGauge : public QWidget {
  Q_OBJECT
 public:
  explicit CBatteryGauge(QWidget* parent = nullptr);

  // Clips the widget to the battery outline: no outer frame pixel, and two
  // notches in the top tenth beside the terminal (the middle third).
  virtual void ApplyBatteryShape();
  // The upper bound below the lower one swaps the two.
  virtual void SetRange(int lower, int upper);
  // A value outside the range leaves the gauge unchanged.
  virtual void SetPos(int position);
  // No reading to show: the gauge is drawn empty and without a number until
  // the next SetPos.
  void ClearPos();
  // While the reading shown is stale the fill is drawn grey.
  void SetStale(bool stale);
  virtual void SetFillColor(const QColor& color);
  virtual void SetEmptyColor(const QColor& color);
  virtual void SetTextColor(const QColor& color);
  // Draws the battery outline with the painter's pen, in the size of the
  // last paint.
  virtual void DrawOutline(QPainter& painter) const;

  int Pos() const { return position_; }
  bool HasPos() const { return hasPos_; }
  bool Stale() const { return stale_; }
  // Share of the inner height that the fill covers at the current position.
  double FilledShare() const;
  // Filled pixels for an inner height of `innerHeight`.
  int FilledHeight(int innerHeight) const;
  // The inner size used by the painting (the widget less a one-pixel frame).
  QSize InnerSize() const;

  QSize sizeHint() const override { return {60, 120}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int lower_ = 0;
  int upper_ = 100;
  int position_ = 0;
  bool hasPos_ = true;
  bool stale_ = false;
  QColor fill_{70, 240, 20};
  QColor text_{10, 0, 150};
  QColor empty_{160, 160, 160};
  int paintedWidth_ = 0;
  int paintedHeight_ = 0;
  bool shaped_ = false;
};
