#include "controls/CColorTabCtrl.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <iterator>

namespace {
constexpr int kStripTop = 3;      // room above the tabs for the selected tab to grow
constexpr int kFirstTabX = 3;
constexpr int kTabPadding = 28;   // horizontal room around a caption
constexpr int kSelectedGrow = 2;  // the selected tab reaches this much higher
constexpr int kMaxCaption = 63;   // characters of a caption that are drawn

QFont CaptionFont(const QFont& base, int weight) {
  QFont font(base);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}
}  // namespace

CColorTabCtrl::CColorTabCtrl(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  // Every pixel is painted from the off-screen image: no background erase.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CColorTabCtrl::AddPage(QWidget* page, const QString& caption, int index) {
  Tab tab;
  tab.caption = caption;
  tab.image = index;
  tab.page = page;
  tabs_.push_back(tab);
  LayoutTabs();
  if (page) {
    if (page->parentWidget() != this) page->setParent(this);
    page->setGeometry(PageRect());
    page->hide();
  }
  if (tabs_.size() == 1) {
    current_ = 0;
    if (page) page->show();
  }
  update();
}

void CColorTabCtrl::RemoveAllTabs() {
  tabs_.clear();
  current_ = -1;
  hovered_ = kNoHover;
  update();
}

void CColorTabCtrl::SetCurrentIndex(int index) {
  if (index < 0 || index >= TabCount() || index == current_) return;
  current_ = index;
  ShowSelectedPage();
  update();
  emit currentChanged(index);
}

QWidget* CColorTabCtrl::PageAt(int index) const {
  return index >= 0 && index < TabCount() ? tabs_[index].page.data() : nullptr;
}

QString CColorTabCtrl::CaptionAt(int index) const {
  return index >= 0 && index < TabCount() ? tabs_[index].caption : QString();
}

QRect CColorTabCtrl::TabRect(int index) const {
  return index >= 0 && index < TabCount() ? tabs_[index].rect : QRect();
}

int CColorTabCtrl::StripBottom() const {
  if (!tabs_.empty()) return tabs_.front().rect.bottom() + 1;
  return kStripTop + fontMetrics().height() + 10;
}

QRect CColorTabCtrl::PageRect() const {
  const int top = StripBottom() + 1;
  return QRect(1, top, std::max(0, width() - 2), std::max(0, height() - top - 2));
}

QSize CColorTabCtrl::sizeHint() const {
  QSize hint(400, 300);
  for (const Tab& tab : tabs_)
    if (tab.page) hint = hint.expandedTo(tab.page->sizeHint() + QSize(2, StripBottom() + 3));
  return hint;
}

QSize CColorTabCtrl::minimumSizeHint() const {
  QSize hint(100, StripBottom() + 20);
  for (const Tab& tab : tabs_)
    if (tab.page) hint = hint.expandedTo(tab.page->minimumSizeHint() + QSize(2, StripBottom() + 3));
  return hint;
}

void CColorTabCtrl::LayoutTabs() {
  const QFontMetrics bold(CaptionFont(font(), 600));
  const int height = bold.height() + 10;
  int x = kFirstTabX;
  for (Tab& tab : tabs_) {
    const int width = bold.horizontalAdvance(tab.caption.left(kMaxCaption)) + kTabPadding;
    tab.rect = QRect(x, kStripTop + kSelectedGrow, width, height);
    x += width + 1;
  }
}

void CColorTabCtrl::PlacePages() {
  const QRect area = PageRect();
  for (const Tab& tab : tabs_)
    if (tab.page) tab.page->setGeometry(area);
}

void CColorTabCtrl::ShowSelectedPage() {
  // Hide first, then show, so two pages are never visible at once.
  for (int i = 0; i < TabCount(); ++i)
    if (i != current_ && tabs_[i].page) tabs_[i].page->hide();
  if (QWidget* page = PageAt(current_)) page->show();
}

int CColorTabCtrl::TabAt(const QPoint& pos) const {
  for (int i = 0; i < TabCount(); ++i) {
    QRect r = tabs_[i].rect;
    if (i == current_) r.adjust(0, -kSelectedGrow, 0, 0);
    if (r.contains(pos)) return i;
  }
  return -1;
}

void CColorTabCtrl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlacePages();
}

void CColorTabCtrl::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    LayoutTabs();
    PlacePages();
    update();
  }
}

void CColorTabCtrl::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const int index = TabAt(event->position().toPoint());
    if (index >= 0) SetCurrentIndex(index);
  }
  QWidget::mousePressEvent(event);
}

void CColorTabCtrl::mouseMoveEvent(QMouseEvent* event) {
  const int index = TabAt(event->position().toPoint());
  const int hovered = index >= 0 ? index : kNoHover;
  if (hovered != hovered_) {
    hovered_ = hovered;
    update();
  }
  QWidget::mouseMoveEvent(event);
}

void CColorTabCtrl::leaveEvent(QEvent* event) {
  hovered_ = kNoHover;
  update();
  QWidget::leaveEvent(event);
}

void CColorTabCtrl::PaintTab(QPainter& p, int index) const {
  const Tab& tab = tabs_[index];
  const bool selected = index == current_;
  const bool hovered = index == hovered_;
  const int strip = StripBottom();
  QRect r = tab.rect;
  if (selected) r.adjust(0, -kSelectedGrow, 0, kSelectedGrow);
  const int left = r.left();
  const int right = r.right();
  const int top = r.top();

  p.setPen(QPen(hovered ? hoverLine_ : frameColor_, 1));
  p.setBrush(Qt::NoBrush);
  if (selected) {
    // The inside first, so that it opens into the page area below it.
    p.fillRect(QRect(QPoint(left + 1, top + 1), QPoint(right - 1, strip)), pageColor_);
    const int w = width() - 1;
    const int h = height() - 1;
    const QPoint outline[] = {{left, top},   {left, strip}, {0, strip},   {0, h},     {w, h},
                              {w, strip},    {right, strip}, {right, top}, {left, top}};
    p.drawPolyline(outline, static_cast<int>(std::size(outline)));
  } else {
    p.fillRect(QRect(QPoint(left + 1, top + 1), QPoint(right - 1, strip - 1)),
               hovered ? hoverFill_ : tabFill_);
    const QPoint outline[] = {{left, strip - 1}, {left, top}, {right, top}, {right, strip - 1}};
    p.drawPolyline(outline, static_cast<int>(std::size(outline)));
  }
  p.setFont(CaptionFont(font(), selected ? 600 : 400));
  p.setPen(Qt::black);
  QRect text(left, top, right - left + 1, strip - top);
  p.drawText(text.translated(0, 1), Qt::AlignCenter | Qt::TextSingleLine,
             tab.caption.left(kMaxCaption));
}

void CColorTabCtrl::paintEvent(QPaintEvent*) {
  const qreal ratio = devicePixelRatioF();
  QPixmap image(size() * ratio);
  image.setDevicePixelRatio(ratio);
  {
    QPainter p(&image);
    p.fillRect(rect(), pageColor_);
    if (!tabs_.empty()) {
      p.fillRect(QRect(0, 0, width(), StripBottom()), stripColor_);
      for (int i = TabCount() - 1; i >= 0; --i) PaintTab(p, i);
    }
  }
  QPainter(this).drawPixmap(0, 0, image);
}
