#pragma once

#include <QString>

#include <optional>

#include "shell/options/COptionsDialog.h"

class QLineEdit;

namespace korvane {

// The address dialog (template 137), shared by the deny URL page and the client
// page: a label and one value field of at most 255 characters.
class CAddressDialog : public COptionsDialog {
  Q_OBJECT

 public:
  static constexpr int kValueId = 1059;
  static constexpr int kMaxValue = 255;

  explicit CAddressDialog(QWidget* parent = nullptr);

  void setValue(const QString& value);
  QString value() const;

  // Runs the dialog; the edited value on OK, nothing on Cancel.
  std::optional<QString> run();

  QLineEdit* valueEdit() const { return edit_; }

 private:
  QLineEdit* edit_;
};

}  // namespace korvane
