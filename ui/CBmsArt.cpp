#include "ui/CBmsArt.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

// Draws an N-channel enhancement MOSFET (gate left, drain up, source down,
// arrow on the body pointing into the channel) centred in `box`.
void DrawMosfet(QPainter& p, const QRectF& box) {
  const double s = std::min(box.width(), box.height()) / 56.0;  // scale of the 56-unit drawing
  p.save();
  p.translate(box.center());
  p.scale(s, s);
  p.translate(-28, -28);
  QPen pen(Qt::black, 2.2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Gate lead and gate plate.
  p.drawLine(QPointF(9, 36), QPointF(20, 36));
  p.drawLine(QPointF(20, 17), QPointF(20, 36));
  // Channel: three separate segments (enhancement mode).
  for (double y : {15.0, 25.0, 35.0}) p.drawLine(QPointF(24, y), QPointF(24, y + 6));
  // Drain, body and source connections.
  p.drawLine(QPointF(24, 18), QPointF(36, 18));
  p.drawLine(QPointF(36, 18), QPointF(36, 8));
  p.drawLine(QPointF(24, 38), QPointF(36, 38));
  p.drawLine(QPointF(36, 38), QPointF(36, 48));
  p.drawLine(QPointF(24, 28), QPointF(36, 28));
  p.drawLine(QPointF(36, 28), QPointF(36, 38));
  // Arrow into the channel.
  QPainterPath arrow;
  arrow.moveTo(25, 28);
  arrow.lineTo(31, 24.5);
  arrow.lineTo(31, 31.5);
  arrow.closeSubpath();
  p.setBrush(Qt::black);
  p.drawPath(arrow);
  // Body diode between source and drain.
  p.setPen(QPen(Qt::black, 1.6));
  p.drawLine(QPointF(36, 18), QPointF(45, 18));
  p.drawLine(QPointF(45, 18), QPointF(45, 38));
  p.drawLine(QPointF(45, 38), QPointF(36, 38));
  QPainterPath diode;
  diode.moveTo(45, 25);
  diode.lineTo(41.5, 31);
  diode.lineTo(48.5, 31);
  diode.closeSubpath();
  p.drawPath(diode);
  p.drawLine(QPointF(41.5, 25), QPointF(48.5, 25));
  p.restore();
}

QPixmap FetPixmap(int width, int height, const QColor& disc) {
  QPixmap pixmap(width, height);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF area(1, 1, width - 2, height - 2);
  const double d = std::min(area.width(), area.height());
  const QRectF circle(area.center().x() - d / 2, area.center().y() - d / 2, d, d);
  QRadialGradient shade(circle.center() - QPointF(d / 6, d / 6), d * 0.7);
  shade.setColorAt(0, disc.lighter(135));
  shade.setColorAt(1, disc.darker(115));
  p.setPen(QPen(disc.darker(160), 1));
  p.setBrush(shade);
  p.drawEllipse(circle);
  DrawMosfet(p, circle.adjusted(d * 0.08, d * 0.08, -d * 0.08, -d * 0.08));
  return pixmap;
}

QPixmap IconImage(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 32.0, size / 32.0);
  // Battery body with its terminal on top.
  p.setPen(QPen(QColor(20, 40, 120), 1.5));
  p.setBrush(QColor(38, 40, 217));
  p.drawRoundedRect(QRectF(7, 5, 18, 25), 2.5, 2.5);
  p.setBrush(QColor(20, 40, 120));
  p.drawRect(QRectF(12, 2, 8, 3));
  // Charge bolt.
  QPainterPath bolt;
  bolt.moveTo(18, 8);
  bolt.lineTo(11, 19);
  bolt.lineTo(15.5, 19);
  bolt.lineTo(13.5, 27);
  bolt.lineTo(21, 15);
  bolt.lineTo(16.5, 15);
  bolt.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(70, 240, 20));
  p.drawPath(bolt);
  return pixmap;
}

}  // namespace

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(IconImage(size));
  return icon;
}

QPixmap FetOffPixmap() { return FetPixmap(58, 56, QColor(170, 170, 170)); }

QPixmap FetOnPixmap() { return FetPixmap(58, 59, QColor(40, 230, 40)); }

QPixmap LampPixmap() {
  QPixmap pixmap(14, 14);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QRadialGradient glow(QPointF(5, 5), 9);
  glow.setColorAt(0, QColor(255, 170, 170));
  glow.setColorAt(0.45, QColor(255, 0, 0));
  glow.setColorAt(1, QColor(150, 0, 0));
  p.setPen(QPen(QColor(110, 0, 0), 1));
  p.setBrush(glow);
  p.drawEllipse(QRectF(1, 1, 12, 12));
  return pixmap;
}
