#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;

// The address dialog (template 137), shared by the deny URL page and the client
// page: a label and one value field of at most 255 characters.
class CAddressDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kLabelId = 1058;
  static constexpr int kValueId = 1059;
  static constexpr int kMaxValue = 255;

  explicit CAddressDialog(QWidget* parent = nullptr);

  // An empty caption keeps the dialog's own title.
  void setCaption(const QString& caption);
  void setLabel(const QString& label);
  void setValue(const QString& value);
  QString value() const;

  // Runs the dialog; the edited value on OK, nothing on Cancel.
  std::optional<QString> run();

  // OK: a text over the limit is refused and the dialog stays open.
  void accept() override;

  QLineEdit* valueEdit() const { return edit_; }
  QLabel* label() const { return label_; }

 private:
  QLabel* label_;
  QLineEdit* edit_;
};
