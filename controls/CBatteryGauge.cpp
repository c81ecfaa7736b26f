#include "controls/CBatteryGauge.h"

#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <algorithm>
#include <iterator>
#include <utility>

CBatteryGauge::CBatteryGauge(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void CBatteryGauge::ApplyBatteryShape() {
  shaped_ = true;
  const int w = width();
  const int h = height();
  QRegion shape(1, 1, std::max(0, w - 2), std::max(0, h - 2));
  const int notchBottom = h / 10;
  if (notchBottom > 1) {
    shape -= QRegion(QRect(QPoint(1, 1), QPoint(w / 3 - 1, notchBottom - 1)));
    shape -= QRegion(QRect(QPoint(2 * (w / 3), 1), QPoint(w - 2, notchBottom - 1)));
  }
  setMask(shape);
}

void CBatteryGauge::SetRange(int lower, int upper) {
  if (upper < lower) std::swap(lower, upper);
  lower_ = lower;
  upper_ = upper;
  update();
}

void CBatteryGauge::SetPos(int position) {
  if (position < lower_ || position > upper_) return;
  position_ = position;
  hasPos_ = true;
  update();
}

void CBatteryGauge::ClearPos() {
  hasPos_ = false;
  update();
}

void CBatteryGauge::SetStale(bool stale) {
  stale_ = stale;
  update();
}

void CBatteryGauge::SetFillColor(const QColor& color) {
  fill_ = color;
  update();
}
void CBatteryGauge::SetEmptyColor(const QColor& color) {
  empty_ = color;
  update();
}
void CBatteryGauge::SetTextColor(const QColor& color) {
  text_ = color;
  update();
}

double CBatteryGauge::FilledShare() const {
  if (upper_ == lower_) return 0.0;
  // The body (the lower nine tenths) is full at 96.4 %; the terminal fills
  // over the rest of the range.
  const double x = static_cast<double>(position_) / (upper_ - lower_);
  const double y = 28.0 * x;
  return y <= 27.0 ? x * 0.9333333 : (y - 18.0) * 0.1;
}

int CBatteryGauge::FilledHeight(int innerHeight) const { return static_cast<int>(FilledShare() * innerHeight); }

QSize CBatteryGauge::InnerSize() const { return {std::max(0, width() - 2), std::max(0, height() - 2)}; }

void CBatteryGauge::DrawOutline(QPainter& p) const {
  const double w = paintedWidth_;
  const double h = paintedHeight_;
  const auto at = [](double x, double y) { return QPoint(static_cast<int>(x), static_cast<int>(y)); };
  const QPoint outline[] = {
      at(0, 0.1 * h),     at(0, h - 1),       at(w - 1, h - 1),         at(w - 1, 0.1 * h), at(2.0 / 3 * w, 0.1 * h),
      at(2.0 / 3 * w, 0), at(1.0 / 3 * w, 0), at(1.0 / 3 * w, 0.1 * h), at(0, 0.1 * h)};
  p.drawPolyline(outline, static_cast<int>(std::size(outline)));
}

void CBatteryGauge::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (shaped_) ApplyBatteryShape();
}

void CBatteryGauge::paintEvent(QPaintEvent*) {
  const QSize inner = InnerSize();
  paintedWidth_ = inner.width();
  paintedHeight_ = inner.height();
  const qreal ratio = devicePixelRatioF();
  QPixmap image(size() * ratio);
  image.setDevicePixelRatio(ratio);
  image.fill(empty_);
  {
    QPainter p(&image);
    // The inner area sits inside the one-pixel frame.
    p.translate(1, 1);
    const QRect area(QPoint(0, 0), inner);
    p.fillRect(area, empty_);
    if (hasPos_) {
      const int filled = FilledHeight(inner.height());
      const QColor fill = stale_ ? QColor(qGray(fill_.rgb()), qGray(fill_.rgb()), qGray(fill_.rgb())) : fill_;
      p.fillRect(QRect(0, inner.height() - filled, inner.width(), filled), fill);
      p.setPen(stale_ ? QColor(Qt::darkGray) : text_);
      p.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, QString("%1%").arg(position_));
    } else {
      p.setPen(QColor(Qt::darkGray));
      p.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, "--");
    }
  }
  QPainter(this).drawPixmap(0, 0, image);
}
