#include "controls/CTextProgressCtrl.h"

#include <QMetaObject>
#include <QPainter>
#include <QPixmap>
#include <QThread>

CTextProgressCtrl::CTextProgressCtrl(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  bar_ = palette().color(QPalette::Highlight);
  empty_ = palette().color(QPalette::Base);
  textOverEmpty_ = palette().color(QPalette::Highlight);
  textOverBar_ = palette().color(QPalette::Base);
}

int CTextProgressCtrl::FilledWidth(int position, int width) const {
  const int lower = lower_.load(std::memory_order_relaxed);
  const int upper = upper_.load(std::memory_order_relaxed);
  if (upper <= lower) return 0;
  return static_cast<int>(static_cast<double>(position - lower) / (upper - lower) * width);
}

int CTextProgressCtrl::SetPos(int position) {
  const int previous = position_.exchange(position, std::memory_order_relaxed);
  const int filled = FilledWidth(position, clientWidth_.load(std::memory_order_relaxed));
  if (drawnWidth_.exchange(filled, std::memory_order_relaxed) != filled) RedrawNow();
  return previous;
}

int CTextProgressCtrl::StepIt() { return SetPos(Pos() + step_.load(std::memory_order_relaxed)); }

void CTextProgressCtrl::SetRange(int lower, int upper) {
  lower_.store(lower, std::memory_order_relaxed);
  upper_.store(upper, std::memory_order_relaxed);
  drawnWidth_.store(-1, std::memory_order_relaxed);
  update();
}

void CTextProgressCtrl::RedrawNow() {
  if (QThread::currentThread() == thread()) {
    repaint();
  } else {
    // A worker asked: the paint must run on the control's own thread.
    QMetaObject::invokeMethod(
        this, [this] { repaint(); }, Qt::QueuedConnection);
  }
}

void CTextProgressCtrl::SetBarColor(const QColor& color) {
  bar_ = color;
  update();
}
void CTextProgressCtrl::SetBarBkColor(const QColor& color) {
  empty_ = color;
  update();
}
void CTextProgressCtrl::SetTextColor(const QColor& color) {
  textOverEmpty_ = color;
  update();
}
void CTextProgressCtrl::SetTextBkColor(const QColor& color) {
  textOverBar_ = color;
  update();
}
void CTextProgressCtrl::SetShowText(bool show) {
  showText_ = show;
  update();
}
void CTextProgressCtrl::SetText(const QString& text) {
  text_ = text;
  update();
}

void CTextProgressCtrl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  clientWidth_.store(width(), std::memory_order_relaxed);
  drawnWidth_.store(-1, std::memory_order_relaxed);
}

void CTextProgressCtrl::paintEvent(QPaintEvent*) {
  ++paintCount_;
  const int lower = lower_.load(std::memory_order_relaxed);
  const int upper = upper_.load(std::memory_order_relaxed);
  if (lower >= upper) return;
  const qreal ratio = devicePixelRatioF();
  QPixmap image(size() * ratio);
  image.setDevicePixelRatio(ratio);
  {
    QPainter p(&image);
    const double share = static_cast<double>(Pos() - lower) / (upper - lower);
    const QRect all = rect();
    const QRect bar(0, 0, static_cast<int>(share * width()), height());
    const QRect rest(bar.right() + 1, 0, width() - bar.width(), height());
    p.fillRect(bar, bar_);
    p.fillRect(rest, empty_);
    if (showText_) {
      const QString text = text_.isEmpty() ? QString("%1%").arg(static_cast<int>(share * 100)) : text_;
      const int flags = Qt::AlignCenter | Qt::TextSingleLine;
      p.setClipRect(bar);
      p.setPen(textOverBar_);
      p.drawText(all, flags, text);
      p.setClipRect(rest);
      p.setPen(textOverEmpty_);
      p.drawText(all, flags, text);
    }
  }
  QPainter(this).drawPixmap(0, 0, image);
}
