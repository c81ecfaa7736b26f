#include "upgrade/CUpgradeDlg.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "base/lang.h"
#include "base/port_claim.h"
#include "controls/CTextProgressCtrl.h"
#include "link/clock.h"
#include "ui/CBmsTheme.h"
#include "ui/CKeyGuard.h"
#include "ui/CUiPrompts.h"
#include "ui/CUiText.h"
#include "ui/CWindowPost.h"
#include "upgrade/upgrade_messages.h"

namespace {

constexpr int kPortWaitPeriodMs = 20;
constexpr int kElapsedPeriodMs = 1000;

// Kept for the rest of the run and shared by every opening of the dialog.
struct Remembered {
  QString path;
  int baudIndex = kDefaultUpgradeBaudIndex;
  int chipIndex = 1;  // "2.STM8"
};
Remembered& Memory() {
  static Remembered remembered;
  return remembered;
}

uint8_t Lang() { return UiLanguage.load(std::memory_order_relaxed); }
QString Seconds(int seconds) { return QString::asprintf("%4d S", seconds); }

}  // namespace

CUpgradeDlg::CUpgradeDlg(const SerialSettings& settings, const QString& settingsPath, LineFactory makeLine,
                         QWidget* parent, Clock* clock)
    : QDialog(parent),
      settings_(settings),
      settingsPath_(settingsPath),
      makeLine_(std::move(makeLine)),
      clock_(clock ? *clock : SystemClock()) {
  CBmsTheme::ApplyToDialog(this);
  setWindowTitle(TrText("升级", "升級", "Upgrade"));
  BuildControls();
  SwallowEscapeAndEnter(this);

  progress_->SetBarColor(QColor(26, 255, 26));
  pathEdit_->setText(Memory().path);
  baudBox_->setCurrentIndex(Memory().baudIndex);
  chipBox_->setCurrentIndex(Memory().chipIndex);
  SetTexts();

  portWaitTimer_ = new QTimer(this);
  portWaitTimer_->setInterval(kPortWaitPeriodMs);
  connect(portWaitTimer_, &QTimer::timeout, this, &CUpgradeDlg::OnPortWaitTick);
  elapsedTimer_ = new QTimer(this);
  elapsedTimer_->setInterval(kElapsedPeriodMs);
  connect(elapsedTimer_, &QTimer::timeout, this, &CUpgradeDlg::OnElapsedTick);
}

CUpgradeDlg::~CUpgradeDlg() {
  // Only reached with a download running when the whole program ends: the
  // worker still posts to this window, so it must be over first.
  if (downloading_) JoinCurrentWorker();
}

void CUpgradeDlg::BuildControls() {
  auto* grid = new QGridLayout(this);
  auto label = [this](const char* name, Qt::Alignment alignment) {
    auto* l = new QLabel(this);
    l->setObjectName(name);
    l->setAlignment(alignment | Qt::AlignVCenter);
    return l;
  };
  baudLabel_ = label("baudLabel", Qt::AlignRight);
  chipLabel_ = label("chipLabel", Qt::AlignRight);
  pathLabel_ = label("pathLabel", Qt::AlignLeft);
  timeLabel_ = label("timeLabel", Qt::AlignRight);
  elapsedLabel_ = label("elapsedLabel", Qt::AlignHCenter);

  baudBox_ = new QComboBox(this);
  baudBox_->setObjectName("baudBox");
  for (int rate : kUpgradeBaudRates) baudBox_->addItem(QString::number(rate));
  chipBox_ = new QComboBox(this);
  chipBox_->setObjectName("chipBox");
  for (int i = 0; i < kChipListSize; ++i) chipBox_->addItem(QString::fromUtf8(ChipListText(i)));
  baudLabel_->setBuddy(baudBox_);
  chipLabel_->setBuddy(chipBox_);

  pathEdit_ = new QLineEdit(this);
  pathEdit_->setObjectName("pathEdit");
  pathEdit_->setReadOnly(true);
  pathEdit_->setMinimumWidth(320);
  pathLabel_->setBuddy(pathEdit_);

  auto button = [this](const char* name, const QString& text, void (CUpgradeDlg::*slot)()) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, slot);
    return b;
  };
  browseButton_ = button("browseButton", "...", &CUpgradeDlg::OnBrowse);
  downloadButton_ = button("downloadButton", QString(), &CUpgradeDlg::OnDownload);
  convertButton_ = button("convertButton", QString::fromUtf8("PLX文件转换"), &CUpgradeDlg::OnConvert);

  progress_ = new CTextProgressCtrl(this);
  progress_->setObjectName("progressBar");

  grid->addWidget(baudLabel_, 0, 0);
  grid->addWidget(baudBox_, 0, 1);
  grid->addWidget(chipLabel_, 0, 2);
  grid->addWidget(chipBox_, 0, 3, 1, 2);
  grid->addWidget(pathLabel_, 1, 0);
  grid->addWidget(pathEdit_, 1, 1, 1, 3);
  grid->addWidget(browseButton_, 1, 4);
  grid->addWidget(progress_, 2, 0, 1, 5);
  grid->addWidget(timeLabel_, 3, 0);
  grid->addWidget(elapsedLabel_, 3, 1);
  grid->addWidget(downloadButton_, 3, 3);
  grid->addWidget(convertButton_, 3, 4);
}

void CUpgradeDlg::SetTexts() {
  baudLabel_->setText(TrText("波特率", "波特率", "baud rate"));
  chipLabel_->setText(TrText("芯片类型", "晶片類型", "chip type"));
  pathLabel_->setText(TrText("路径", "路徑", "Path"));
  timeLabel_->setText(TrText("下载时间", "下載時間", "Time"));
  downloadButton_->setText(TrText("下载", "下載", "DownLoad"));

  baudBox_->setAccessibleName(baudLabel_->text());
  chipBox_->setAccessibleName(chipLabel_->text());
  pathEdit_->setAccessibleName(pathLabel_->text());
  browseButton_->setAccessibleName(TrText("浏览固件文件", "瀏覽韌體檔案", "Browse for the firmware file"));
  downloadButton_->setAccessibleName(downloadButton_->text());
  convertButton_->setText(TrText("PLX文件转换", "PLX檔案轉換", "Convert to PLX"));
  convertButton_->setAccessibleName(TrText("PLX文件转换", "PLX檔案轉換", "Convert HEX to PLX image"));
  progress_->setAccessibleName(TrText("下载进度", "下載進度", "Download progress"));
  elapsedLabel_->setAccessibleName(timeLabel_->text());
}

void CUpgradeDlg::SetInputsEnabled(bool enabled) {
  baudBox_->setEnabled(enabled);
  chipBox_->setEnabled(enabled);
  browseButton_->setEnabled(enabled);
  downloadButton_->setEnabled(enabled);
}

void CUpgradeDlg::OnBrowse() {
  const CUiPrompts::FileRequest request{
      QString(), "*.hex", "hex", "Hex Files (*.hex);;Bin Files (*.bin);;Data Files (*.hex *.bin);;All Files (*.*)"};
  const std::optional<QString> path = UiPrompts().OpenFileName(this, request);
  if (!path) return;
  pathEdit_->setText(*path);
  Memory().path = *path;
}

void CUpgradeDlg::OnDownload() {
  const uint8_t lang = Lang();
  const QString path = pathEdit_->text();
  // A press starts a new attempt: the bar of the last one must not stand
  // beside a refusal (an unsupported chip, a file that does not fit).
  progress_->SetPos(0);
  if (path.isEmpty()) {
    UiPrompts().Message(this, "Error", QString::fromUtf8(EmptyPathMessage(lang)), CUiPrompts::Icon::Error);
    return;
  }
  Memory().baudIndex = baudBox_->currentIndex();
  Memory().chipIndex = chipBox_->currentIndex();
  const ChipProfile* profile = FindChipProfile(chipBox_->currentIndex());
  if (!profile) {
    UiPrompts().Message(this, "Error", QString::fromUtf8(ChipNotSupportedMessage(lang)), CUiPrompts::Icon::Error);
    return;
  }

  // A failed load keeps the previous image; nothing is sent.
  auto loaded = std::make_shared<FirmwareImage>();
  const LoadResult result = LoadImageForChip(path.toStdString(), *profile, *loaded);
  const bool fits = ImageFitsChip(*loaded, *profile);
  if (const char* message = LoadOutcomeMessage(result, fits, lang)) {
    QString text = QString::fromUtf8(message);
    const std::string area = HexAreaNote(path.toStdString(), *profile, result, fits, lang);
    if (!area.empty()) text += "\n" + QString::fromStdString(area);
    UiPrompts().Message(this, QString::fromUtf8(LoadErrorCaption(lang)), text, CUiPrompts::Icon::Error);
    return;
  }
  image_ = std::move(loaded);

  pendingJob_ = UpgradeJob{};
  RecordProgress({});
  pendingJob_.image = image_;
  pendingJob_.chip = profile->type;
  pendingJob_.upgradeBaudIndex = baudBox_->currentIndex();
  pendingJob_.serial = settings_;
  pendingJob_.aa55 = LoadAa55Settings(settingsPath_.toStdString());
  pendingJob_.onProgress = OnWindowThread(this, [](CUpgradeDlg& dialog, const UpgradeProgress& p) {
    dialog.progress_->SetPos(p.percent);
    dialog.RecordProgress(p);
  });
  pendingJob_.onStage =
      OnWindowThread(this, [](CUpgradeDlg& dialog, const UpgradeProgress& p) { dialog.RecordProgress(p); });

  pressedAtMs_ = clock_.TickMs();
  SetInputsEnabled(false);
  portWaitTimer_->start();
}

void CUpgradeDlg::OnPortWaitTick() {
  if (!portWaitTimer_->isActive()) return;
  auto onDone = OnWindowThread(this, [](CUpgradeDlg& dialog, UpgradeResult result, const LinkProblem& problem) {
    dialog.OnUpgradeDone(result, problem);
  });
  // The line is checked and claimed in one step, so nothing else can take
  // it in between.
  if (TryStartDownload(makeLine_, pendingJob_, onDone)) {
    portWaitTimer_->stop();
    downloading_ = true;
    elapsedSeconds_ = 1;
    elapsedLabel_->setText(Seconds(0));
    elapsedTimer_->start();
    return;
  }
  if (clock_.TickMs() - pressedAtMs_ <= kPortWaitMs) return;
  portWaitTimer_->stop();
  // The lists stay disabled until the dialog is closed.
  browseButton_->setEnabled(true);
  downloadButton_->setEnabled(true);
  UiPrompts().Message(this, QString::fromUtf8(LoadErrorCaption(Lang())),
                      QString::fromUtf8(DownloadPortBusyMessage(Lang())), CUiPrompts::Icon::Question);
}

void CUpgradeDlg::RecordProgress(const UpgradeProgress& progress) { reached_ = progress; }

void CUpgradeDlg::OnElapsedTick() {
  elapsedLabel_->setText(Seconds(elapsedSeconds_));
  ++elapsedSeconds_;
}

void CUpgradeDlg::OnUpgradeDone(UpgradeResult result, const LinkProblem& problem) {
  elapsedTimer_->stop();
  downloading_ = false;
  SetInputsEnabled(true);
  const UpgradeProgress reached = reached_;
  // The result first, then where a failed download stopped and what to do.
  QString text = QString::fromUtf8(UpgradeResultMessage(result, Lang()));
  const std::string cause = UpgradeStopCause(result, reached, Lang(), pendingJob_.chip);
  const std::string hint = UpgradeStopHint(result, reached, Lang(), false);
  if (!cause.empty()) text += "\n" + QString::fromStdString(cause + (hint.empty() ? "" : " " + hint));
  text = WithProblem(text, problem, settings_.baudRate);
  UiPrompts().Message(this, UpgradeResultCaption(result), text,
                      result == kUpgradeOk ? CUiPrompts::Icon::Information : CUiPrompts::Icon::Error);
}

void CUpgradeDlg::OnConvert() {
  const uint8_t lang = Lang();
  const QString path = pathEdit_->text();
  if (path.isEmpty()) {
    UiPrompts().Message(this, "Error", QString::fromUtf8(EmptyPathMessage(lang)), CUiPrompts::Icon::Error);
    return;
  }
  // An image of its own inside the conversion: a running download's image
  // is never touched.  A failure says why; a written file is named in the
  // main window's status bar.
  const LoadResult result = ConvertHexToBin(path.toStdString());
  if (result == LoadResult::kOk) {
    emit FileWritten(QString::fromStdString(ConvertedPath(path.toStdString())));
    return;
  }
  const char* message = LoadOutcomeMessage(result, result != LoadResult::kAddressMismatch, lang);
  UiPrompts().Message(this, QString::fromUtf8(LoadErrorCaption(lang)),
                      message ? QString::fromUtf8(message) : QString::fromUtf8(EmptyPathMessage(lang)),
                      CUiPrompts::Icon::Error);
}

void CUpgradeDlg::closeEvent(QCloseEvent* event) {
  // The worker is sending the image through this window's port: closing now
  // could leave the BMS without working firmware.
  if (downloading_) {
    event->ignore();
    UiPrompts().Message(this, windowTitle(),
                        TrText("正在升级，请等待升级完成后再关闭。", "正在升級，請等待升級完成後再關閉。",
                               "A download is running. Please wait for it to end before closing."),
                        CUiPrompts::Icon::Warning);
    return;
  }
  portWaitTimer_->stop();
  QDialog::closeEvent(event);
}

void CUpgradeDlg::reject() {
  if (downloading_) return;
  QDialog::reject();
}
