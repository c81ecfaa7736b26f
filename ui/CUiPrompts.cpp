#include "ui/CUiPrompts.h"

#include <QFileDialog>
#include <QMessageBox>

#include "base/lang.h"
#include "base/problem_text.h"

namespace {
CQtUiPrompts qtPrompts;
CUiPrompts* installed = nullptr;

QMessageBox::Icon BoxIcon(CUiPrompts::Icon icon) {
  switch (icon) {
    case CUiPrompts::Icon::Warning: return QMessageBox::Warning;
    case CUiPrompts::Icon::Error: return QMessageBox::Critical;
    case CUiPrompts::Icon::Question: return QMessageBox::Question;
    case CUiPrompts::Icon::Information: break;
  }
  return QMessageBox::Information;
}

CUiPrompts::Answer NextAnswer(std::deque<CUiPrompts::Answer>& queue) {
  if (queue.empty()) return CUiPrompts::Answer::Ok;
  const CUiPrompts::Answer answer = queue.front();
  queue.pop_front();
  return answer;
}

std::optional<QString> NextFileAnswer(std::deque<std::optional<QString>>& queue) {
  if (queue.empty() || !queue.front()) {
    if (!queue.empty()) queue.pop_front();
    return std::nullopt;
  }
  const QString name = *queue.front();
  queue.pop_front();
  return name;
}
}  // namespace

QString WithProblem(const QString& text, const LinkProblem& problem, int baudRate) {
  const std::string lines = ProblemLines(UiLanguage.load(), problem, baudRate, HintFor::kWindow);
  return lines.empty() ? text : text + "\n" + QString::fromStdString(lines);
}

CUiPrompts& UiPrompts() { return installed ? *installed : qtPrompts; }

CUiPrompts* SetUiPrompts(CUiPrompts* prompts) {
  CUiPrompts* previous = installed;
  installed = prompts;
  return previous;
}

CUiPrompts::Answer CQtUiPrompts::Message(QWidget* parent, const QString& caption, const QString& text, Icon icon,
                                         Buttons buttons) {
  QMessageBox box(BoxIcon(icon), caption, text, QMessageBox::NoButton, parent);
  switch (buttons) {
    case Buttons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case Buttons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case Buttons::YesNo:
      // A question asks before something that may do harm: Enter must not
      // say yes to it.
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::No);
      break;
  }
  switch (box.exec()) {
    case QMessageBox::Cancel: return Answer::Cancel;
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    default: return Answer::Ok;
  }
}

std::optional<QString> CQtUiPrompts::SaveFileName(QWidget* parent, const FileRequest& request) {
  QFileDialog dialog(parent, request.caption, request.proposedName, request.filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(request.defaultSuffix);
  if (!request.proposedName.isEmpty()) dialog.selectFile(request.proposedName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front();
}

std::optional<QString> CQtUiPrompts::OpenFileName(QWidget* parent, const FileRequest& request) {
  QFileDialog dialog(parent, request.caption, request.proposedName, request.filter);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(request.defaultSuffix);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front();
}

CUiPrompts::Answer CScriptedUiPrompts::Message(QWidget*, const QString& caption, const QString& text, Icon icon,
                                               Buttons) {
  messages.push_back({caption, text, icon});
  return NextAnswer(answers);
}

std::optional<QString> CScriptedUiPrompts::SaveFileName(QWidget*, const FileRequest& request) {
  fileRequests.push_back(request);
  return NextFileAnswer(fileAnswers);
}

std::optional<QString> CScriptedUiPrompts::OpenFileName(QWidget*, const FileRequest& request) {
  fileRequests.push_back(request);
  return NextFileAnswer(fileAnswers);
}
