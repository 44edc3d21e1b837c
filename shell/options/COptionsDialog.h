#pragma once

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace korvane {

// Base of the options' small dialogs: a label (control 1058) over one text
// field of limited length, and the buttons "OK" and "キャンセル".
class COptionsDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kLabelId = 1058;

  // An empty caption keeps the dialog's own title.
  void setCaption(const QString& caption);
  void setLabel(const QString& label);

  // OK: a text over the limit is refused and the dialog stays open.
  void accept() override;

  QLabel* label() const { return label_; }

 protected:
  // The dialog of template `templateId` with the title `title`; the label
  // starts with `labelText`.
  COptionsDialog(QWidget* parent, int templateId, const QString& title, const QString& labelText = QString());

  // The text field OK checks, and its limit; typing stops at the limit.
  void limitField(QLineEdit* field, int limit);
  // Puts `text` into the field whole (see FieldLimit).
  void setFieldText(const QString& text);

  // "OK" (the default) and "キャンセル", wired to accept and reject; the
  // dialog places them.
  QDialogButtonBox* makeButtons();

  // Focuses `focus` and runs the dialog; true on OK.
  bool runFocused(QWidget* focus);

 private:
  QLabel* label_;
  QLineEdit* field_ = nullptr;
  int limit_ = 0;
};

}  // namespace korvane
