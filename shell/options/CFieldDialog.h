#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QComboBox;
class QLabel;

// The field dialog (template 143) of the response header page: a label and an
// editable combo box offering common response field names; the name typed or
// chosen is at most 255 characters.
class CFieldDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kLabelId = 1058;
  static constexpr int kNameId = 1068;
  static constexpr int kMaxName = 255;

  explicit CFieldDialog(QWidget* parent = nullptr);

  // An empty caption keeps "レスポンスヘッダオプション設定".
  void setCaption(const QString& caption);
  void setLabel(const QString& label);
  void setName(const QString& name);
  QString name() const;

  // Runs the dialog; the name on OK, nothing on Cancel.
  std::optional<QString> run();

  // OK: a text over the limit is refused and the dialog stays open.
  void accept() override;

  QComboBox* nameBox() const { return combo_; }
  QLabel* label() const { return label_; }

 private:
  QLabel* label_;
  QComboBox* combo_;
};
