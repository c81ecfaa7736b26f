#include "pack/CPackInfoPage.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

#include "base/lang.h"
#include "controls/CBatteryGauge.h"
#include "pack/cell_summary.h"
#include "pack/pack_texts.h"
#include "ui/CBmsArt.h"
#include "ui/CBmsTheme.h"
#include "ui/CKeyGuard.h"
#include "ui/CUiText.h"

namespace {

// A label of the page: its object name, the text it shows before the first
// language switch, and the shared wording it shows after one (a PackLabel,
// or kProtectionText + the protection bit).
struct PageLabel {
  const char* name;
  const char* initial;
  int text;
};
constexpr int kProtectionText = 100;
constexpr int L(PackLabel label) { return static_cast<int>(label); }

// Value labels 0..14 (the FET labels are 12 and 13), then the protection
// labels for protectStatus bits 0..15.
// clang-format off
const PageLabel kLabelTexts[] = {
    {"labelTotalVoltage",    "总电压:",       L(PackLabel::kTotalVoltage)},
    {"labelCurrent",         "  电流:",       L(PackLabel::kCurrent)},
    {"labelAvgCell",         "平均电压:",     L(PackLabel::kAvgCell)},
    {"labelMaxCell",         "最高电压:",     L(PackLabel::kMaxCell)},
    {"labelMinCell",         "最低电压:",     L(PackLabel::kMinCell)},
    {"labelDiffVoltage",     "压差:",         L(PackLabel::kDiffVoltage)},
    {"labelCycleCount",      "循环次数:",     L(PackLabel::kCycleCount)},
    {"labelNominalCap",      "标称容量:",     L(PackLabel::kNominalCap)},
    {"labelRemainCap",       "剩余容量:",     L(PackLabel::kRemainCap)},
    {"labelSoftwareVersion", "软件版本:",     L(PackLabel::kSoftwareVersion)},
    {"labelProductionDate",  "出厂日期:",     L(PackLabel::kProductionDate)},
    {"labelHardwareInfo",    "硬件版本:",     L(PackLabel::kHardwareInfo)},
    {"labelChargeFet",       "充电开关:",     L(PackLabel::kChargeFet)},
    {"labelDischargeFet",    "放电开关:",     L(PackLabel::kDischargeFet)},
    {"labelFullChargeCap",   "满充容量",      L(PackLabel::kFullChargeCap)},
    {"protectLabel0",        "单体过压保护:", kProtectionText + 0},
    {"protectLabel1",        "单体欠压保护:", kProtectionText + 1},
    {"protectLabel2",        "Pack过压保护:", kProtectionText + 2},
    {"protectLabel3",        "Pack欠压保护:", kProtectionText + 3},
    {"protectLabel4",        "充电高温保护:", kProtectionText + 4},
    {"protectLabel5",        "充电低温保护:", kProtectionText + 5},
    {"protectLabel6",        "放电高温保护:", kProtectionText + 6},
    {"protectLabel7",        "放电低温保护:", kProtectionText + 7},
    {"protectLabel8",        "充电过流保护:", kProtectionText + 8},
    {"protectLabel9",        "放电过流保护:", kProtectionText + 9},
    {"protectLabel10",       "短路保护:",     kProtectionText + 10},
    {"protectLabel11",       "检测芯片错误:", kProtectionText + 11},
    {"protectLabel12",       "保护板锁定:",   kProtectionText + 12},
    {"protectLabel13",       "充电MOS损坏:",  kProtectionText + 13},
    {"protectLabel14",       "放电MOS损坏:",  kProtectionText + 14},
    {"protectLabel15",       "FET高温:",      kProtectionText + 15},
};
// clang-format on
static_assert(std::size(kLabelTexts) == 31);
constexpr int kChargeFetLabel = 12;
constexpr int kDischargeFetLabel = 13;
constexpr int kFirstProtectLabel = 15;

const PackLabel kColumns[] = {PackLabel::kCellNumber, PackLabel::kCellVoltage, PackLabel::kBalancing,
                              PackLabel::kTemperatures};
constexpr int kColumnWidths[] = {40, 120, 120, 110};
constexpr int kInitialRows = 15;
constexpr int kInPlaceClearRows = 20;  // cell rows that an in-place update clears
constexpr int kDiffLampOnRebuildMv = 8;
constexpr int kDiffLampInPlaceMv = 50;

// Where each value box sits: its label (index into kLabelTexts, -1 for the
// hidden balance-current caption), its unit, grid row and left/right half.
struct BoxPlace {
  CPackInfoPage::Box box;
  int label;
  const char* objectName;
  const char* unit;
  int row;
  int half;
};
const BoxPlace kBoxPlaces[] = {
    {CPackInfoPage::kTotalVoltage, 0, "totalVoltage", "V", 0, 0},
    {CPackInfoPage::kCurrent, 1, "current", "A", 0, 1},
    {CPackInfoPage::kAvgCell, 2, "avgCell", "V", 1, 0},
    {CPackInfoPage::kCycleCount, 6, "cycleCount", "", 1, 1},
    {CPackInfoPage::kMaxCell, 3, "maxCell", "V", 2, 0},
    {CPackInfoPage::kNominalCap, 7, "nominalCap", "mAH", 2, 1},
    {CPackInfoPage::kMinCell, 4, "minCell", "V", 3, 0},
    {CPackInfoPage::kRemainCap, 8, "remainCap", "mAH", 3, 1},
    {CPackInfoPage::kDiffVoltage, 5, "diffVoltage", "mV", 4, 0},
    {CPackInfoPage::kFullChargeCap, 14, "fullChargeCap", "mAH", 4, 1},
    {CPackInfoPage::kSoftwareVersion, 9, "softwareVersion", "Hex", 5, 0},
    {CPackInfoPage::kProductionDate, 10, "productionDate", "", 5, 1},
    {CPackInfoPage::kHardwareInfo, 11, "hardwareInfo", "", 6, 0},
    {CPackInfoPage::kExtraPercent, -2, "extraPercent", "%", 7, 0},
    {CPackInfoPage::kBalanceCurrent, -1, "balanceCurrent", "mA", 7, 1},
};

QString LabelText(const PageLabel& label) {
  const uint8_t lang = UiLanguage.load();
  if (label.text >= kProtectionText) return Text(ProtectionName(label.text - kProtectionText, lang)) + ":";
  return Text(PackLabelText(static_cast<PackLabel>(label.text), lang));
}

QFont ValueFont() {
  QFont font;
  font.setFamilies({"SimSun", "宋体", "NSimSun", "WenQuanYi Micro Hei", "Noto Sans CJK SC"});
  font.setPointSize(14);
  return font;
}

QLabel* PictureLabel(const QPixmap& pixmap, const char* name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setPixmap(pixmap);
  label->setAlignment(Qt::AlignCenter);
  QSizePolicy policy = label->sizePolicy();
  policy.setRetainSizeWhenHidden(true);  // a hidden lamp keeps its place
  label->setSizePolicy(policy);
  return label;
}

}  // namespace

CPackInfoPage::CPackInfoPage(QWidget* parent) : QWidget(parent) {
  CBmsTheme::ApplyToDialog(this);
  SwallowEscapeAndEnter(this);

  auto* values = new QGridLayout;
  values->setHorizontalSpacing(6);
  values->setVerticalSpacing(6);
  BuildValueBoxes(values);
  auto* protection = new QGridLayout;
  protection->setHorizontalSpacing(6);
  BuildProtectionLamps(protection);
  BuildCellList();

  staleNote_ = new QLabel(this);
  staleNote_->setObjectName("staleNote");
  staleNote_->setWordWrap(true);
  staleNote_->hide();

  auto* left = new QVBoxLayout;
  left->addLayout(values);
  left->addSpacing(12);
  left->addLayout(protection);
  left->addWidget(staleNote_);
  left->addStretch(1);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 10, 10, 10);
  row->addLayout(left, 0);
  row->addWidget(BuildSwitchesAndGauge(), 0);
  row->addWidget(list_, 1);
}

void CPackInfoPage::BuildValueBoxes(QGridLayout* grid) {
  const QFont font = ValueFont();
  for (const BoxPlace& place : kBoxPlaces) {
    auto* box = new QLineEdit(this);
    box->setObjectName(place.objectName);
    box->setReadOnly(true);
    box->setAlignment(Qt::AlignCenter);
    box->setFont(font);
    box->setMinimumWidth(place.box == kHardwareInfo ? 200 : 110);
    boxes_[place.box] = box;

    QLabel* caption = nullptr;
    if (place.label >= 0) {
      caption = new QLabel(Text(kLabelTexts[place.label].initial), this);
      caption->setObjectName(kLabelTexts[place.label].name);
      labels_[place.label] = caption;
    } else if (place.label == -1) {
      caption = new QLabel(Text("均衡电流"), this);
    }
    auto* unit = new QLabel(Text(place.unit), this);
    const int col = place.half * 3;
    if (caption) {
      caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      grid->addWidget(caption, place.row, col);
    }
    if (place.box == kHardwareInfo) {
      grid->addWidget(box, place.row, col + 1, 1, 5);
    } else {
      grid->addWidget(box, place.row, col + 1);
      grid->addWidget(unit, place.row, col + 2);
    }
    // The percentage and the balance current are kept but not shown.
    if (place.box == kExtraPercent || place.box == kBalanceCurrent) {
      box->hide();
      unit->hide();
      if (caption) caption->hide();
    }
    if (place.box == kDiffVoltage) {
      // The difference box is red and yellow so a spread stands out, with
      // its lamp beside the unit.
      box->setStyleSheet(
          "QLineEdit { color: rgb(255,0,0); background: rgb(255,255,0);"
          " border: 2px solid rgb(255,0,0); }");
      diffLamp_ = PictureLabel(LampPixmap(), "diffLamp", this);
      diffLamp_->hide();
      auto* unitAndLamp = new QHBoxLayout;
      grid->removeWidget(unit);
      unitAndLamp->addWidget(unit);
      unitAndLamp->addWidget(diffLamp_);
      unitAndLamp->addStretch(1);
      grid->addLayout(unitAndLamp, place.row, col + 2);
    }
  }
  for (Box box : {kTotalVoltage, kCurrent, kAvgCell, kMaxCell, kMinCell}) boxes_[box]->setText("0.0");
  for (Box box : {kDiffVoltage, kCycleCount, kNominalCap, kRemainCap, kFullChargeCap, kExtraPercent, kBalanceCurrent})
    boxes_[box]->setText("0");
  boxes_[kProductionDate]->setText("2016-01-01");
}

void CPackInfoPage::BuildProtectionLamps(QGridLayout* grid) {
  constexpr int kPerColumn = 4;
  for (int bit = 0; bit < 16; ++bit) {
    const PageLabel& wording = kLabelTexts[kFirstProtectLabel + bit];
    auto* caption = new QLabel(Text(wording.initial), this);
    caption->setObjectName(wording.name);
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labels_[kFirstProtectLabel + bit] = caption;
    protectLamps_[bit] = PictureLabel(LampPixmap(), "", this);
    protectLamps_[bit]->setObjectName(QString("protectLamp%1").arg(bit));
    protectLamps_[bit]->hide();
    const int row = bit % kPerColumn;
    const int col = (bit / kPerColumn) * 2;
    grid->addWidget(caption, row, col);
    grid->addWidget(protectLamps_[bit], row, col + 1);
  }
}

QWidget* CPackInfoPage::BuildSwitchesAndGauge() {
  auto* panel = new QWidget(this);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(8, 0, 8, 0);

  gauge_ = new CBatteryGauge(panel);
  gauge_->setObjectName("socGauge");
  gauge_->setFixedSize(72, 150);
  gauge_->ApplyBatteryShape();
  gauge_->SetEmptyColor(QColor(200, 200, 200));
  gauge_->ClearPos();  // no reading yet
  column->addWidget(gauge_, 0, Qt::AlignHCenter);
  column->addSpacing(16);

  auto* switches = new QGridLayout;
  const auto addSwitch = [&](int row, int labelIndex, QLabel*& off, QLabel*& on, const char* offName,
                             const char* onName) {
    const PageLabel& wording = kLabelTexts[labelIndex];
    auto* caption = new QLabel(Text(wording.initial), panel);
    caption->setObjectName(wording.name);
    labels_[labelIndex] = caption;
    // The off and on pictures share one place; exactly one is visible.
    off = PictureLabel(FetOffPixmap(), offName, panel);
    on = PictureLabel(FetOnPixmap(), onName, panel);
    on->hide();
    switches->addWidget(caption, row, 0);
    switches->addWidget(off, row, 1);
    switches->addWidget(on, row, 1);
  };
  addSwitch(0, kChargeFetLabel, chargeOff_, chargeOn_, "chargeFetOff", "chargeFetOn");
  addSwitch(1, kDischargeFetLabel, dischargeOff_, dischargeOn_, "dischargeFetOff", "dischargeFetOn");
  column->addLayout(switches);
  column->addStretch(1);
  return panel;
}

void CPackInfoPage::BuildCellList() {
  list_ = new QTableWidget(0, 4, this);
  list_->setObjectName("cellList");
  list_->setShowGrid(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->verticalHeader()->hide();
  list_->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
  list_->horizontalHeader()->setStretchLastSection(false);
  SetListColumns();
  for (int column = 0; column < 4; ++column) list_->setColumnWidth(column, kColumnWidths[column]);
  list_->setRowCount(kInitialRows);
  // A third larger than the standard list font.
  QFont font = list_->font();
  const int pixels = QFontInfo(font).pixelSize();
  font.setPixelSize(pixels + pixels / 3);
  list_->setFont(font);
  list_->verticalHeader()->setDefaultSectionSize(QFontMetrics(font).height() + 4);
  int width = 4 + list_->frameWidth() * 2;
  for (int w : kColumnWidths) width += w;
  list_->setMinimumWidth(width + 18);  // room for a scroll bar
}

void CPackInfoPage::SetListColumns() {
  QStringList headers;
  for (PackLabel column : kColumns) headers << Text(PackLabelText(column, UiLanguage.load()));
  list_->setHorizontalHeaderLabels(headers);
}

void CPackInfoPage::ApplyLanguage() {
  SetListColumns();
  for (int i = 0; i < kLabelCount; ++i)
    if (labels_[i]) labels_[i]->setText(LabelText(kLabelTexts[i]));
}

void CPackInfoPage::SetCell(int row, int column, const QString& text) {
  if (row < 0 || row >= list_->rowCount()) return;  // text for a missing row is dropped
  QTableWidgetItem* item = list_->item(row, column);
  if (!item) {
    if (text.isEmpty()) return;
    item = new QTableWidgetItem;
    item->setTextAlignment(Qt::AlignCenter);
    list_->setItem(row, column, item);
  }
  item->setText(text);
}

void CPackInfoPage::FillCellRow(const PackStatus& status, int cell) {
  SetCell(cell, 0, QString::number(cell + 1));
  SetCell(cell, 1, Text(CellVoltageText(status.cellVoltage[cell])));
  SetCell(cell, 2, (status.balanceStatus >> cell) & 1u ? "ON" : "");
}

void CPackInfoPage::FillTemperatureRows(const PackStatus& status, bool withClock, bool clearBelow) {
  const int sensors = std::min<int>(status.ntcCount, kMaxSensors);
  for (int j = 0; j < sensors; ++j) SetCell(j, 3, Text(TemperatureText(status.ntcTemp[j])));
  const int k = sensors;
  if (withClock) {
    SetCell(k + 1, 3, Text(PackLabelText(PackLabel::kClock, UiLanguage.load())));
    SetCell(k + 2, 3, Text(ClockDateText(status)));
    SetCell(k + 3, 3, Text(ClockTimeText(status)));
  } else {
    for (int row = k + 1; row <= k + 3; ++row) SetCell(row, 3, "");
  }
  if (clearBelow)
    for (int row = k + 4; row <= k + 7; ++row) SetCell(row, 3, "");
}

void CPackInfoPage::UpdateListInPlace(const PackStatus& status, bool withClock) {
  const int cells = std::min<int>(status.cellCount, kMaxCells);
  for (int i = 0; i < cells; ++i) FillCellRow(status, i);
  for (int row = cells; row < kInPlaceClearRows; ++row)
    for (int column = 0; column < 3; ++column) SetCell(row, column, "");
  ShowCellSummary(status, kDiffLampInPlaceMv);
  FillTemperatureRows(status, withClock, true);
}

void CPackInfoPage::RebuildList(const PackStatus& status, bool withClock) {
  listCells_ = status.cellCount;
  listSensors_ = status.ntcCount;
  const int cells = std::min<int>(status.cellCount, kMaxCells);
  list_->clearContents();
  // Small packs get two blank rows so that the temperature and clock rows
  // fit below the cells.
  list_->setRowCount(cells < 6 ? cells + 2 : cells);
  for (int i = 0; i < cells; ++i) FillCellRow(status, i);
  ShowCellSummary(status, kDiffLampOnRebuildMv);
  FillTemperatureRows(status, withClock, false);
}

void CPackInfoPage::ShowCellSummary(const PackStatus& status, int diffLampThresholdMv) {
  const CellSummary summary = PageCellSummary(status);
  boxes_[kMaxCell]->setText(Text(CellVoltageText(summary.highestMv)));
  boxes_[kMinCell]->setText(Text(CellVoltageText(summary.lowestMv)));
  boxes_[kDiffVoltage]->setText(QString::number(summary.differenceMv));
  diffLamp_->setVisible(summary.differenceMv > diffLampThresholdMv);
  // The pack voltage shared by the cells; with no cells the box keeps its value.
  if (status.cellCount > 0) boxes_[kAvgCell]->setText(Text(CellVoltageText(summary.averageMv)));
}

void CPackInfoPage::ShowSwitchesAndLamps(const PackStatus& status) {
  const bool charge = status.fetStatus & 0x01;
  const bool discharge = status.fetStatus & 0x02;
  chargeOn_->setVisible(charge);
  chargeOff_->setVisible(!charge);
  dischargeOn_->setVisible(discharge);
  dischargeOff_->setVisible(!discharge);
  for (int bit = 0; bit < 16; ++bit) protectLamps_[bit]->setVisible((status.protectStatus >> bit) & 1u);
}

void CPackInfoPage::MarkStale(int ageSeconds) {
  stale_ = true;
  SetValuesGreyed(true);
  staleNote_->setText(TrText("数据已过时：最后一次成功读取在 %1 秒前", "資料已過時：最後一次成功讀取在 %1 秒前",
                             "Stale: last good reading %1 s ago")
                          .arg(ageSeconds));
  staleNote_->show();
}

void CPackInfoPage::SetValuesGreyed(bool greyed) {
  // Only the text colour changes: the values stay readable and focusable.
  QPalette palette = this->palette();
  if (greyed) palette.setColor(QPalette::Text, palette.color(QPalette::Disabled, QPalette::Text));
  for (QLineEdit* box : boxes_) box->setPalette(palette);
  list_->setPalette(palette);
  // The pictures are drawn in their disabled, grey form.
  for (QLabel* picture : {chargeOn_, chargeOff_, dischargeOn_, dischargeOff_, diffLamp_}) picture->setEnabled(!greyed);
  for (QLabel* lamp : protectLamps_) lamp->setEnabled(!greyed);
  gauge_->SetStale(greyed);
}

void CPackInfoPage::ShowPackStatus(const PackStatus& status, bool withClock) {
  if (stale_) {
    stale_ = false;
    SetValuesGreyed(false);
    staleNote_->hide();
  }
  boxes_[kTotalVoltage]->setText(Text(PackVoltageText(status.totalVoltage)));
  boxes_[kCurrent]->setText(Text(CurrentText(status.current)));
  boxes_[kCycleCount]->setText(QString::number(status.cycleCount));
  boxes_[kNominalCap]->setText(QString::number(CapacityMah(status.nominalCap)));
  boxes_[kRemainCap]->setText(QString::number(CapacityMah(status.fullChargeRemainCap)));
  boxes_[kFullChargeCap]->setText(QString::number(FullChargeCapMah(status)));
  boxes_[kSoftwareVersion]->setText(Text(VersionText(status.softwareVersion)));
  boxes_[kProductionDate]->setText(Text(ProductionDateText(status.productionDate)));
  boxes_[kHardwareInfo]->setText(Text(HardwareText(status)));
  boxes_[kExtraPercent]->setText(QString::number(status.extraPercent));
  boxes_[kBalanceCurrent]->setText(QString::number(status.balanceCurrent));
  gauge_->SetPos(status.rsoc);

  if (status.cellCount == listCells_ && status.ntcCount == listSensors_) UpdateListInPlace(status, withClock);
  else RebuildList(status, withClock);
  ShowSwitchesAndLamps(status);
}
