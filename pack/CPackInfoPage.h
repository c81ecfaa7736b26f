#pragma once
// The pack information page (first tab): the pack values in boxes, the cell
// list with balance marks, temperatures and the BMS clock, the state-of-
// charge gauge, the two FET switch pictures and sixteen protection lamps.
// It shows whatever status it is given and holds no connection logic.
#include <QWidget>
#include <array>
#include <cstdint>

#include "pack/pack_status.h"

class CBatteryGauge;
class QLabel;
class QLineEdit;
class QTableWidget;

class CPackInfoPage : public QWidget {
  Q_OBJECT
 public:
  explicit CPackInfoPage(QWidget* parent = nullptr);

  // Shows one finished poll.  `withClock` adds the BMS clock rows to the
  // list (the RTC option of the serial settings).
  void ShowPackStatus(const PackStatus& status, bool withClock);
  // A cycle has failed since the values shown were read: greys them and
  // says how old they are.  The next ShowPackStatus shows them fresh again.
  void MarkStale(int ageSeconds);
  bool Stale() const { return stale_; }
  // Re-labels the page in the current UiLanguage.
  void ApplyLanguage();

  CBatteryGauge* Gauge() const { return gauge_; }
  QTableWidget* CellList() const { return list_; }

  // Value boxes, in the order of their fields.
  enum Box {
    kTotalVoltage,
    kCurrent,
    kAvgCell,
    kMaxCell,
    kMinCell,
    kDiffVoltage,
    kCycleCount,
    kNominalCap,
    kRemainCap,
    kFullChargeCap,
    kSoftwareVersion,
    kProductionDate,
    kHardwareInfo,
    kExtraPercent,
    kBalanceCurrent,
    kBoxCount
  };
  QLineEdit* BoxWidget(Box box) const { return boxes_[box]; }

 private:
  // Captions that a language switch rewrites (the value labels, the FET
  // labels and the protection labels), in the order of kLabelTexts.
  static constexpr int kLabelCount = 15 + 16;

  void BuildValueBoxes(class QGridLayout* grid);
  void BuildProtectionLamps(class QGridLayout* grid);
  void BuildCellList();
  QWidget* BuildSwitchesAndGauge();
  void SetListColumns();
  void SetCell(int row, int column, const QString& text);
  void FillCellRow(const PackStatus& status, int cell);
  void FillTemperatureRows(const PackStatus& status, bool withClock, bool clearBelow);
  void UpdateListInPlace(const PackStatus& status, bool withClock);
  void RebuildList(const PackStatus& status, bool withClock);
  void ShowCellSummary(const PackStatus& status, int diffLampThresholdMv);
  void ShowSwitchesAndLamps(const PackStatus& status);
  void SetValuesGreyed(bool greyed);

  CBatteryGauge* gauge_ = nullptr;
  QTableWidget* list_ = nullptr;
  std::array<QLineEdit*, kBoxCount> boxes_{};
  std::array<QLabel*, kLabelCount> labels_{};
  std::array<QLabel*, 16> protectLamps_{};
  QLabel* diffLamp_ = nullptr;
  QLabel* staleNote_ = nullptr;
  bool stale_ = false;
  QLabel* chargeOff_ = nullptr;
  QLabel* chargeOn_ = nullptr;
  QLabel* dischargeOff_ = nullptr;
  QLabel* dischargeOn_ = nullptr;
  // Cell and sensor counts of the last list rebuild.
  uint8_t listCells_ = 0;
  uint8_t listSensors_ = 0;
};
