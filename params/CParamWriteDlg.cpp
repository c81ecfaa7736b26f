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

#include "base/lang.h"
#include "base/port_claim.h"
#include "base/problem_text.h"
#include "ui/CBmsTheme.h"
#include "ui/CKeyGuard.h"
#include "ui/CUiPrompts.h"
#include "ui/CUiText.h"
#include "ui/CWindowPost.h"

namespace {

constexpr int kPortPollMs = 20;

}  // namespace

ParamProgress ProgressOnBar(QProgressBar* bar) {
  return OnWindowThread(bar, [](QProgressBar& b, int step) { b.setValue(std::min(step, kParamProgressMax)); });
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
  setWindowTitle(TrText("参数写入", "參數寫入", "Write parameters"));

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
      job_, params_,
      OnWindowThread(this, [](CParamWriteDlg& dialog, ParamJobResult r, const ParamWriteReport& how,
                              const ParamFailure& f) { dialog.OnWriteDone(r, how, f); }));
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

void CParamWriteDlg::OnWriteDone(ParamJobResult result, const ParamWriteReport& report, const ParamFailure& failure) {
  running_ = false;
  result_ = result;
  if (result == ParamJobResult::kSuccess) {
    emit Written();
    okButton_->show();
    okButton_->setFocus();
    return;
  }
  const int baudRate = job_.settings.baudRate;
  if (result == ParamJobResult::kChipMismatch)
    UiPrompts().Message(this, "Prompt", ChipMismatchText(failure.reportedAfe), CUiPrompts::Icon::Question);
  if (result == ParamJobResult::kPortFailed)
    UiPrompts().Message(this, "VESK BMS Tools", WithProblem("open port fail", failure.problem, baudRate),
                        CUiPrompts::Icon::Information);
  if (result == ParamJobResult::kFailed) {
    detail_->setText(
        WithProblem(QString::fromStdString(DescribeWriteReport(report, UiLanguage.load())), failure.problem, baudRate));
    detail_->show();
  }
  errorButton_->show();
  errorButton_->setFocus();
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
