#pragma once

#include <QString>

#include <optional>

#include "shell/options/COptionsDialog.h"

class QLineEdit;
class QPushButton;

namespace korvane {

// The path dialog (template 138): a label, a path field of at most 260
// characters and a "参照" button that puts a chosen folder into the field.
class CPathDialog : public COptionsDialog {
  Q_OBJECT

 public:
  static constexpr int kPathId = 1061;
  static constexpr int kBrowseId = 1060;
  static constexpr int kMaxPath = 260;

  // The caller sets the caption (an empty one keeps "パス設定"), the label and
  // the path before run().
  explicit CPathDialog(QWidget* parent = nullptr);

  void setPath(const QString& path);
  QString path() const;

  // Runs the dialog; the edited path on OK, nothing on Cancel.
  std::optional<QString> run();

  QLineEdit* pathEdit() const { return edit_; }
  QPushButton* browseButton() const { return browse_; }

 private:
  void onBrowse();

  QLineEdit* edit_;
  QPushButton* browse_;
};

}  // namespace korvane
