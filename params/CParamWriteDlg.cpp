#include "params/CParamWriteDlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/CBmsTheme.h"
#include "app/CKeyGuard.h"
#include "app/CUiPrompts.h"
#include "app/lang.h"
#include "app/port_busy.h"

namespace {

constexpr int kPortPollMs = 20;

struct WriteDoneEvent : QEvent {
  WriteDoneEvent(ParamJobResult r, const ParamWriteReport& how, const ParamFailure& f)
      : QEvent(CParamWriteDlg::WM_PARAM_WRITE_DONE), result(r), report(how), failure(f) {}
  ParamJobResult result;
  ParamWriteReport report;
  ParamFailure failure;  // why it failed, when known
};

}  // namespace

ParamProgress ProgressOnBar(QProgressBar* bar) {
  return [bar](int step) {
    QMetaObject::invokeMethod(
        bar, [bar, step] { bar->setValue(std::min(step, kParamProgressMax)); }, Qt::QueuedConnection);
  };
}

QString ChipMismatchText(int reportedAfe) {
  return QString::fromUtf8(ChipMismatchHeading(UiLanguage.load())) + "\n" +
         QString::fromStdString(ChipMismatchCause(UiLanguage.load(), reportedAfe, HintFor::kWindow));
}

CParamWriteDlg::CParamWriteDlg(const ParamSet& params, ParamJob job, QWidget* parent)
    : QDialog(parent), params_(params), job_(std::move(job)) {
  CBmsTheme::ApplyToDialog(this);
  SwallowEscapeAndEnter(this);
  setObjectName("paramWriteDialog");
  setWindowTitle(QString::fromUtf8(Tr("参数写入", "參數寫入", "Write parameters")));

  progress_ = new QProgressBar(this);
  progress_->setObjectName("writeProgress");
  progress_->setRange(0, kParamProgressMax);
  progress_->setValue(0);
  progress_->setAccessibleName(windowTitle());
  progress_->setMinimumWidth(280);
  okButton_ = new QPushButton("OK", this);
  okButton_->setObjectName("okButton");
  okButton_->setDefault(true);
  errorButton_ = new QPushButton("Error", this);
  errorButton_->setObjectName("errorButton");
  detail_ = new QLabel(this);
  detail_->setObjectName("writeDetail");
  detail_->setWordWrap(true);
  detail_->setFixedWidth(280);
  detail_->hide();
  connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
  connect(errorButton_, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // grows with the text of a failure
  layout->addWidget(progress_);
  layout->addWidget(detail_);
  // Both buttons share one place; only one is ever shown.
  auto* place = new QGridLayout;
  place->addWidget(okButton_, 0, 0, Qt::AlignCenter);
  place->addWidget(errorButton_, 0, 0, Qt::AlignCenter);
  layout->addLayout(place);
  okButton_->hide();
  errorButton_->hide();

  job_.progress = ProgressOnBar(progress_);
  portTimer_ = new QTimer(this);
  portTimer_->setInterval(kPortPollMs);
  connect(portTimer_, &QTimer::timeout, this, &CParamWriteDlg::OnPortTick);
  started_.start();
  portTimer_->start();
}

CParamWriteDlg::~CParamWriteDlg() {
  // Only reached with a running worker when the whole program goes down.
  if (running_) JoinCurrentWorker();
}

void CParamWriteDlg::OnPortTick() {
  const bool started = StartWriteParamsWorker(
      job_, params_, [this](ParamJobResult r, const ParamWriteReport& how, const ParamFailure& f) {
        QCoreApplication::postEvent(this, new WriteDoneEvent(r, how, f));
      });
  if (started) {
    portTimer_->stop();
    running_ = true;
    return;
  }
  if (started_.elapsed() > kPortWaitMs) {
    // The dialog stays open without buttons; its close box closes it.
    portTimer_->stop();
    UiPrompts().Message(this, "Prompt", "communication port is being occupied now, Please try again later.",
                        CUiPrompts::Icon::Question);
  }
}

void CParamWriteDlg::OnWriteDone(QEvent* event) {
  const auto* done = static_cast<WriteDoneEvent*>(event);
  running_ = false;
  result_ = done->result;
  if (done->result == ParamJobResult::kSuccess) {
    okButton_->show();
    okButton_->setFocus();
    return;
  }
  const int baudRate = job_.settings.baudRate;
  if (done->result == ParamJobResult::kChipMismatch)
    UiPrompts().Message(this, "Prompt", ChipMismatchText(done->failure.reportedAfe), CUiPrompts::Icon::Question);
  if (done->result == ParamJobResult::kPortFailed)
    UiPrompts().Message(this, "VESK BMS Tools", WithProblem("open port fail", done->failure.problem, baudRate),
                        CUiPrompts::Icon::Information);
  if (done->result == ParamJobResult::kFailed) {
    detail_->setText(WithProblem(QString::fromStdString(DescribeWriteReport(done->report, UiLanguage.load())),
                                 done->failure.problem, baudRate));
    detail_->show();
  }
  errorButton_->show();
  errorButton_->setFocus();
}

bool CParamWriteDlg::event(QEvent* event) {
  if (event->type() == WM_PARAM_WRITE_DONE) {
    OnWriteDone(event);
    return true;
  }
  return QDialog::event(event);
}

void CParamWriteDlg::reject() {
  if (running_) return;
  QDialog::reject();
}

void CParamWriteDlg::closeEvent(QCloseEvent* event) {
  if (running_) {
    event->ignore();
    return;
  }
  portTimer_->stop();
  QDialog::closeEvent(event);
}
