#pragma once

#include <QString>

#include <optional>

#include "shell/options/COptionsDialog.h"

class QComboBox;

namespace korvane {

// The field dialog (template 143) of the response header page: a label and an
// editable combo box offering common response field names; the name typed or
// chosen is at most 255 characters.
class CFieldDialog : public COptionsDialog {
  Q_OBJECT

 public:
  static constexpr int kNameId = 1068;
  static constexpr int kMaxName = 255;

  // Its own caption is "レスポンスヘッダオプション設定".
  explicit CFieldDialog(QWidget* parent = nullptr);

  void setName(const QString& name);
  QString name() const;

  // Runs the dialog; the name on OK, nothing on Cancel.
  std::optional<QString> run();

  QComboBox* nameBox() const { return combo_; }

 private:
  QComboBox* combo_;
};

}  // namespace korvane
