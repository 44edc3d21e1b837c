#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace korvane {

// The platform services the options pages use: message boxes and the folder
// and file choosers. The default forwards to QMessageBox and QFileDialog; tests
// install their own to answer without a modal loop.
class OptionsPlatform {
 public:
  enum class Icon { kWarning, kError };
  struct FileFilter {
    QString label;    // "ログファイル", without the patterns
    QString pattern;  // "*.log *.LOG": blank-separated
  };

  virtual ~OptionsPlatform() = default;

  virtual void Message(QWidget* parent, const QString& text, Icon icon);
  // An existing folder chosen by the user; nothing when cancelled.
  virtual std::optional<QString> ChooseFolder(QWidget* parent, const QString& title);
  // A file path chosen in an open dialog preset with `preset`; nothing when cancelled.
  virtual std::optional<QString> ChooseOpenFile(QWidget* parent, const QString& title,
                                                const QString& preset,
                                                const QList<FileFilter>& filters);

  // A file path to write, chosen in a save dialog preset with `preset` (the
  // dialog asks before an existing file is replaced); nothing when cancelled.
  virtual std::optional<QString> ChooseSaveFile(QWidget* parent, const QString& title,
                                                const QString& preset,
                                                const QList<FileFilter>& filters);

  // The name filters a file dialog shows: "label (patterns)" for each.
  static QStringList FilterTexts(const QList<FileFilter>& filters);

  // The services in use; the default unless a test installed its own.
  static OptionsPlatform& Current();
  // Installs `platform` (not owned); nullptr restores the default. Answers
  // the one installed before (nullptr for the default).
  static OptionsPlatform* Install(OptionsPlatform* platform);
};

}  // namespace korvane
