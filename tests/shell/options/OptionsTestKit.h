#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "shell/options/OptionsPlatform.h"

class QAbstractButton;
class QLineEdit;
class QListWidget;
class QWidget;

namespace korvane {

// Answers the pages' message boxes and choosers without a modal loop and
// remembers what was asked. Installed for its lifetime. Outside any
// FakePlatform, a message box or chooser fails the running test instead of
// waiting for a user.
class FakePlatform : public OptionsPlatform {
 public:
  struct Shown {
    QString text;
    Icon icon;
  };
  struct FileAsk {
    QString title;
    QString preset;
    QList<FileFilter> filters;
  };

  FakePlatform();
  ~FakePlatform() override;

  void Message(QWidget* parent, const QString& text, Icon icon) override;
  std::optional<QString> ChooseFolder(QWidget* parent, const QString& title) override;
  std::optional<QString> ChooseOpenFile(QWidget* parent, const QString& title, const QString& preset,
                                        const QList<FileFilter>& filters) override;
  std::optional<QString> ChooseSaveFile(QWidget* parent, const QString& title, const QString& preset,
                                        const QList<FileFilter>& filters) override;

  QStringList texts() const;

  QList<Shown> messages;
  OptionsPlatform* previous = nullptr;
  QStringList folderTitles;
  QList<FileAsk> fileAsks;
  std::optional<QString> folderAnswer;  // what ChooseFolder answers
  std::optional<QString> fileAnswer;    // what ChooseOpenFile answers
  QList<FileAsk> saveAsks;
  std::optional<QString> saveAnswer;    // what ChooseSaveFile answers
};

// Runs `action` on the next modal dialog whose object name is `name` as soon
// as it is shown (the caller then opens it). If none shows up within a few
// seconds, whatever modal dialog is open is rejected so that no test hangs,
// and *seen stays false.
void WhenModal(const QString& name, std::function<void(QDialog*)> action, bool* seen = nullptr);
// Drops every WhenModal still waiting, so that none acts on a later test's dialog.
void CancelWhenModal();

// Opens the address, path or field dialog with a button click, types `text`
// into its one field and presses OK (or Cancel when `accept` is false).
// Answers the label and caption the dialog showed.
struct DialogSeen {
  bool shown = false;
  QString caption;
  QString label;
  QString preset;  // the field's text when the dialog opened
};
DialogSeen AnswerAddressDialog(QAbstractButton* opener, const QString& text, bool accept = true);
DialogSeen AnswerPathDialog(QAbstractButton* opener, const QString& text, bool accept = true);
DialogSeen AnswerFieldDialog(QAbstractButton* opener, const QString& text, bool accept = true);

// Replaces the text of `edit` as a user would: focus, select all, type.
void TypeInto(QLineEdit* edit, const QString& text);
// A left click in the middle of `button`.
void Click(QAbstractButton* button);
// A double click on row `row` of `list`, through its window as the system
// delivers one (press, release, press, double click, release).
void DoubleClickRow(QListWidget* list, int row);
// A double click on the empty space below the last row of `list`.
void DoubleClickBelowRows(QListWidget* list);

}  // namespace korvane
