#pragma once
// Every message box and file dialog of the program goes through this seam,
// so that tests can read what the user would be told and answer the file
// choices.  The windows call UiPrompts(); the application installs the Qt
// implementation, a test installs a scripted one.
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <vector>

#include "link/link_problem.h"

class QWidget;

class CUiPrompts {
 public:
  enum class Icon { Information, Warning, Error, Question };
  enum class Answer { Ok, Cancel, Yes, No };
  enum class Buttons { Ok, OkCancel, YesNo };

  struct FileRequest {
    QString caption;
    QString proposedName;   // file name or path offered to the user
    QString defaultSuffix;  // added when the user types a name without one
    QString filter;         // "Data files (*.xls);;All files (*.*)"
  };

  virtual ~CUiPrompts() = default;
  // A modal message box; returns the button pressed.
  virtual Answer Message(QWidget* parent, const QString& caption, const QString& text, Icon icon,
                         Buttons buttons = Buttons::Ok) = 0;
  // A save dialog that asks before overwriting; empty when cancelled.
  virtual std::optional<QString> SaveFileName(QWidget* parent, const FileRequest& request) = 0;
  // An open dialog for an existing file; empty when cancelled.
  virtual std::optional<QString> OpenFileName(QWidget* parent, const FileRequest& request) = 0;
};

// `text` followed by the cause of a failed exchange and what to do, each on
// a line of its own, in the window's language; `text` alone when nothing is
// known.  The fixed text stays first and unchanged.
QString WithProblem(const QString& text, const LinkProblem& problem, int baudRate);

// The prompts in force (the Qt ones unless something else was installed).
CUiPrompts& UiPrompts();
// Installs `prompts` (not owned) and returns the previous ones; nullptr
// restores the Qt implementation.
CUiPrompts* SetUiPrompts(CUiPrompts* prompts);

// Shows real Qt message boxes and file dialogs.
class CQtUiPrompts : public CUiPrompts {
 public:
  Answer Message(QWidget* parent, const QString& caption, const QString& text, Icon icon, Buttons buttons) override;
  std::optional<QString> SaveFileName(QWidget* parent, const FileRequest& request) override;
  std::optional<QString> OpenFileName(QWidget* parent, const FileRequest& request) override;
};

// Records every prompt and answers from queues: for tests and scripted runs.
class CScriptedUiPrompts : public CUiPrompts {
 public:
  struct Shown {
    QString caption;
    QString text;
    Icon icon;
  };
  Answer Message(QWidget* parent, const QString& caption, const QString& text, Icon icon, Buttons buttons) override;
  std::optional<QString> SaveFileName(QWidget* parent, const FileRequest& request) override;
  std::optional<QString> OpenFileName(QWidget* parent, const FileRequest& request) override;

  std::vector<Shown> messages;
  std::vector<FileRequest> fileRequests;
  // Answers handed out in order; an empty queue answers Ok / cancels.
  std::deque<Answer> answers;
  std::deque<std::optional<QString>> fileAnswers;
};

// Installs scripted prompts for the lifetime of a scope.
class ScopedScriptedPrompts : public CScriptedUiPrompts {
 public:
  ScopedScriptedPrompts() : previous_(SetUiPrompts(this)) {}
  ~ScopedScriptedPrompts() override { SetUiPrompts(previous_); }
  ScopedScriptedPrompts(const ScopedScriptedPrompts&) = delete;
  ScopedScriptedPrompts& operator=(const ScopedScriptedPrompts&) = delete;

 private:
  CUiPrompts* previous_;
};
