#include "controls/CColorTabCtrl.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <algorithm>
#include <iterator>
#include <vector>

namespace {
constexpr int kStripTop = 3;  // room above the tabs for the selected tab to grow
constexpr int kFirstTabX = 3;
constexpr int kTabPadding = 28;   // horizontal room around a caption
constexpr int kSelectedGrow = 2;  // the selected tab reaches this much higher
constexpr int kMaxCaption = 63;   // characters of a caption that are drawn

QFont CaptionFont(const QFont& base, int weight) {
  QFont font(base);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

// One tab as assistive technology sees it: a page tab named by its caption
// that can be pressed to show its page.
class TabAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  TabAccessible(CColorTabCtrl* tabs, int index) : tabs_(tabs), index_(index) {}

  bool isValid() const override { return tabs_ && index_ < tabs_->TabCount(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return tabs_ ? tabs_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override {
    return tabs_ ? QAccessible::queryAccessibleInterface(tabs_.data()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    return isValid() && t == QAccessible::Name ? tabs_->CaptionAt(index_) : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect r = tabs_->TabRect(index_);
    return QRect(tabs_->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override { return QAccessible::PageTab; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.selectable = true;
    s.focusable = true;
    s.selected = isValid() && tabs_->CurrentIndex() == index_;
    s.focused = s.selected && tabs_->hasFocus();
    s.invisible = !isValid() || !tabs_->isVisible();
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    if (isValid() && name == pressAction()) tabs_->SetCurrentIndex(index_);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QPointer<CColorTabCtrl> tabs_;
  int index_;
};

// The control: a page-tab list whose first children are its tabs, then the
// page widgets.
class TabCtrlAccessible : public QAccessibleWidget {
 public:
  explicit TabCtrlAccessible(CColorTabCtrl* tabs) : QAccessibleWidget(tabs, QAccessible::PageTabList) {}
  ~TabCtrlAccessible() override {
    for (QAccessible::Id id : tabIds_) QAccessible::deleteAccessibleInterface(id);
  }

  int childCount() const override { return Tabs()->TabCount() + QAccessibleWidget::childCount(); }
  QAccessibleInterface* child(int index) const override {
    const int tabs = Tabs()->TabCount();
    if (index < 0) return nullptr;
    return index < tabs ? Tab(index) : QAccessibleWidget::child(index - tabs);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (size_t i = 0; i < tabIds_.size() && static_cast<int>(i) < Tabs()->TabCount(); ++i)
      if (QAccessible::accessibleInterface(tabIds_[i]) == child) return static_cast<int>(i);
    const int page = QAccessibleWidget::indexOfChild(child);
    return page < 0 ? -1 : page + Tabs()->TabCount();
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const QPoint local = Tabs()->mapFromGlobal(QPoint(x, y));
    for (int i = 0; i < Tabs()->TabCount(); ++i)
      if (Tabs()->TabRect(i).contains(local)) return Tab(i);
    return QAccessibleWidget::childAt(x, y);
  }

 private:
  CColorTabCtrl* Tabs() const { return static_cast<CColorTabCtrl*>(widget()); }
  // Each tab's interface is made once and lives as long as this one.
  QAccessibleInterface* Tab(int index) const {
    while (tabIds_.size() <= static_cast<size_t>(index)) {
      auto* tab = new TabAccessible(Tabs(), static_cast<int>(tabIds_.size()));
      tabIds_.push_back(QAccessible::registerAccessibleInterface(tab));
    }
    return QAccessible::accessibleInterface(tabIds_[static_cast<size_t>(index)]);
  }
  mutable std::vector<QAccessible::Id> tabIds_;
};

QAccessibleInterface* TabCtrlFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("CColorTabCtrl") && object && object->isWidgetType())
    return new TabCtrlAccessible(static_cast<CColorTabCtrl*>(object));
  return nullptr;
}
}  // namespace

CColorTabCtrl::CColorTabCtrl(QWidget* parent) : QWidget(parent) {
  static const bool factoryInstalled = (QAccessible::installFactory(TabCtrlFactory), true);
  (void)factoryInstalled;
  setFocusPolicy(Qt::TabFocus);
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
  QAccessibleEvent selected(this, QAccessible::Selection);
  selected.setChild(index);
  QAccessible::updateAccessibility(&selected);
  emit currentChanged(index);
}

QWidget* CColorTabCtrl::PageAt(int index) const {
  return index >= 0 && index < TabCount() ? tabs_[index].page.data() : nullptr;
}

QString CColorTabCtrl::CaptionAt(int index) const {
  return index >= 0 && index < TabCount() ? tabs_[index].caption : QString();
}

QRect CColorTabCtrl::TabRect(int index) const { return index >= 0 && index < TabCount() ? tabs_[index].rect : QRect(); }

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

void CColorTabCtrl::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
    const int step = event->key() == Qt::Key_Left ? -1 : 1;
    SetCurrentIndex(std::clamp(current_ + step, 0, TabCount() - 1));
    return;
  }
  QWidget::keyPressEvent(event);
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
    const QPoint outline[] = {{left, top}, {left, strip},  {0, strip},   {0, h},     {w, h},
                              {w, strip},  {right, strip}, {right, top}, {left, top}};
    p.drawPolyline(outline, static_cast<int>(std::size(outline)));
  } else {
    p.fillRect(QRect(QPoint(left + 1, top + 1), QPoint(right - 1, strip - 1)), hovered ? hoverFill_ : tabFill_);
    const QPoint outline[] = {{left, strip - 1}, {left, top}, {right, top}, {right, strip - 1}};
    p.drawPolyline(outline, static_cast<int>(std::size(outline)));
  }
  p.setFont(CaptionFont(font(), selected ? 600 : 400));
  p.setPen(Qt::black);
  QRect text(left, top, right - left + 1, strip - top);
  p.drawText(text.translated(0, 1), Qt::AlignCenter | Qt::TextSingleLine, tab.caption.left(kMaxCaption));
  if (selected && hasFocus()) {
    p.setPen(QPen(frameColor_, 1, Qt::DotLine));
    p.drawRect(text.adjusted(4, 3, -4, -3));
  }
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
