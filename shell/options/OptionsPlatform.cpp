#include "shell/options/OptionsPlatform.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace korvane {

namespace {
OptionsPlatform g_default;
OptionsPlatform* g_current = nullptr;
}  // namespace

void OptionsPlatform::Message(QWidget* parent, const QString& text, Icon icon) {
  QMessageBox box(icon == Icon::kError ? QMessageBox::Critical : QMessageBox::Warning,
                  QStringLiteral("Korvane"), text, QMessageBox::Ok, parent);
  box.exec();
}

std::optional<QString> OptionsPlatform::ChooseFolder(QWidget* parent, const QString& title) {
  const QString dir = QFileDialog::getExistingDirectory(parent, title, QString(),
                                                        QFileDialog::ShowDirsOnly);
  // Qt answers a cancelled chooser with an empty string.
  if (dir.isEmpty()) return std::nullopt;
  return dir;
}

std::optional<QString> OptionsPlatform::ChooseOpenFile(QWidget* parent, const QString& title,
                                                       const QString& preset,
                                                       const QList<FileFilter>& filters) {
  const QStringList filterTexts = FilterTexts(filters);
  QFileDialog dialog(parent, title);
  dialog.setFileMode(QFileDialog::AnyFile);  // a log file that does not exist yet is fine
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilters(filterTexts);
  if (!preset.isEmpty()) dialog.selectFile(preset);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

std::optional<QString> OptionsPlatform::ChooseSaveFile(QWidget* parent, const QString& title,
                                                       const QString& preset,
                                                       const QList<FileFilter>& filters) {
  QFileDialog dialog(parent, title);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilters(FilterTexts(filters));
  if (!preset.isEmpty()) dialog.selectFile(preset);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

QStringList OptionsPlatform::FilterTexts(const QList<FileFilter>& filters) {
  QStringList texts;
  // The two-argument arg fills both places in one pass, so a %2 inside a label is not taken for
  // the pattern's place.
  for (const FileFilter& f : filters) texts << QStringLiteral("%1 (%2)").arg(f.label, f.pattern);
  return texts;
}

OptionsPlatform& OptionsPlatform::Current() { return g_current ? *g_current : g_default; }

// Passing the answer back to a second Install call restores what was there before, so replacements
// can be nested.
OptionsPlatform* OptionsPlatform::Install(OptionsPlatform* platform) {
  OptionsPlatform* previous = g_current;
  g_current = platform;
  return previous;
}

}  // namespace korvane
