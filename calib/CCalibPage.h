#pragma once
// The calibration page (third tab): the BMS's own cell voltages,
// temperatures and current beside the values the technician types, the
// calibration of cells, sensors and the idle, charge and discharge currents,
// and the table of per-cell internal resistances.
//
// A button records what is wanted and starts a 20 ms timer.  The timer waits
// for the serial line (a PortClaim) for at most 5 s after the last
// button press, then claims the port and runs the register sequence on a
// worker thread, so the window keeps responding however slowly the BMS
// answers.  The result box comes when the worker has closed the port and
// released the flag.
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/port_claim.h"
#include "base/serial_settings.h"
#include "calib/calibration.h"
#include "calib/resistance.h"
#include "link/byte_link.h"
#include "link/link_problem.h"
#include "pack/pack_status.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

class CCalibPage : public QWidget {
  Q_OBJECT
 public:
  // `settings` belong to the main window; a sequence takes a copy when it
  // starts.
  explicit CCalibPage(const SerialSettings& settings, QWidget* parent = nullptr);
  ~CCalibPage() override;  // waits for a running sequence

  // Re-labels the page in the current UiLanguage.
  void ApplyLanguage();
  // Shows the cell voltages, temperatures and current of a finished poll.
  void ShowLiveReadings(const PackStatus& status);

  // Where the sequences get their (closed) line: the operating system's
  // serial port unless replaced.
  void SetLineFactory(LineFactory makePort);
  // The clock of the 5 s port wait (the system clock unless replaced).
  void SetClock(Clock& clock);
  // True from the start of a sequence until its result has been shown.
  bool SequenceRunning() const { return running_ != Activity::kNone; }

 private:
  enum TimerId { kCalibTimer, kReadTimer, kWriteTimer, kTimerCount };
  enum class Activity { kNone, kCalibrating, kReading, kWriting };
  // What a finished sequence does on the window's thread, told why its line
  // failed (empty when it did not).
  using Finish = std::function<void(CCalibPage&, const LinkProblem&)>;
  using Sequence = std::function<Finish(SerialLine&, const SerialSettings&)>;

  struct CellRow {
    QLabel* label;
    QLineEdit* live;
    QLineEdit* calib;
    QLineEdit* resistance;
  };
  struct SensorRow {
    QLabel* label;
    QLineEdit* live;
    QLineEdit* calib;
  };

  QWidget* BuildCellArea();
  QWidget* BuildCurrentRow();
  QPushButton* MakeButton(const char* name, const char* text, void (CCalibPage::*slot)());
  void NameBoxesForAssistiveTools();

  void OnCalibrate();
  void OnIdleCurrent();
  void OnChargeCurrent();
  void OnDischargeCurrent();
  // Checks the live current for a current calibration with `valueMa`; false
  // when it is refused or the technician does not confirm.
  bool CurrentSuits(CalibCommand command, uint32_t valueMa);
  void OnReadResistances();
  void OnWriteResistances();
  void StartTimer(TimerId timer);
  void OnTimerTick(TimerId timer);

  // Takes every calibration, current and resistance entry into the page
  // values; on the first one that holds no acceptable number, says so,
  // puts the cursor there and returns false with the page values unchanged.
  bool TakeEntries();
  // Parses the eight temperature entries; false (with a message) when one
  // holds text that is no temperature the BMS can take.
  bool TakeTemperatureEntries();
  // Shows the page values in the calibration, current and resistance boxes.
  void ShowPageValues();
  // Shows `text` as an error and puts the cursor in `box`.
  void RefuseEntry(QLineEdit* box, const QString& text);

  void StartCalibration();
  void StartResistanceRead();
  void StartResistanceWrite();
  void StartSequence(Activity activity, Sequence sequence);
  void EndSequence(const Finish& finish, const LinkProblem& problem);
  void ShowActivity();
  // An error message gets `problem` (cause and what to do) below its text.
  void ShowMessage(const CalibMessage& message, const LinkProblem& problem = {});

  const SerialSettings& settings_;
  LineFactory makePort_;
  Clock* clock_;

  // Page values.
  std::array<uint32_t, kCalibCells> cellCalibMv_{};
  uint32_t chargeCalibMa_ = 0;
  uint32_t dischargeCalibMa_ = 0;
  ResistanceTable cellResistance_{};
  int liveCellCount_ = 0;  // cells of the last live reading; 0 before one
  std::array<std::optional<int32_t>, kCalibSensors> ntcCalibTenths_{};
  CalibCommand pendingCommand_ = CalibCommand::kCellsAndTemperatures;
  uint64_t commandStartTick_ = 0;  // shared by the three timers
  Activity running_ = Activity::kNone;
  PortClaim claim_;  // taken by a timer tick, moved into the sequence's worker

  std::array<CellRow, kCalibCells> cells_{};
  std::array<SensorRow, kCalibSensors> sensors_{};
  QLineEdit* liveCurrent_ = nullptr;     // 1019
  QLineEdit* chargeEntry_ = nullptr;     // 1123
  QLineEdit* dischargeEntry_ = nullptr;  // 1125
  QLabel* liveCurrentLabel_ = nullptr;   // 1310
  QGroupBox* cellGroup_ = nullptr;       // 1308
  QGroupBox* currentGroup_ = nullptr;    // 1309
  std::array<QLabel*, 4> liveHeadings_{};
  std::array<QLabel*, 4> calibHeadings_{};
  std::array<QLabel*, 4> resistanceHeadings_{};
  QPushButton* calibrateButton_ = nullptr;  // 1126
  QPushButton* idleButton_ = nullptr;       // 1120
  QPushButton* chargeButton_ = nullptr;     // 1121
  QPushButton* dischargeButton_ = nullptr;  // 1124
  QPushButton* readButton_ = nullptr;       // 1208
  QPushButton* writeButton_ = nullptr;      // 1128
  QLabel* activityText_ = nullptr;
  std::array<QTimer*, kTimerCount> timers_{};
};
