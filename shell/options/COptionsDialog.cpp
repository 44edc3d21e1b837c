/*
 * Provides the shared behaviour of small dialogs with a single text field. A derived constructor
 * creates the field, passes it to limitField() and places the label and buttons; later text
 * presets and the check on OK both use the field and limit stored there.
 */
#include "shell/options/COptionsDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "shell/options/FieldLimit.h"

namespace korvane {

COptionsDialog::COptionsDialog(QWidget* parent, int templateId, const QString& title, const QString& labelText)
    : QDialog(parent), label_(new QLabel(labelText, this)) {
  setObjectName(QStringLiteral("dialog%1").arg(templateId));
  setWindowTitle(title);
  label_->setObjectName(QStringLiteral("ctl%1").arg(kLabelId));
}

void COptionsDialog::setCaption(const QString& caption) {
  if (!caption.isEmpty()) setWindowTitle(caption);
}

void COptionsDialog::setLabel(const QString& label) { label_->setText(label); }

// Must run before setFieldText() or accept(), since field_ is null until then.
void COptionsDialog::limitField(QLineEdit* field, int limit) {
  field_ = field;
  limit_ = limit;
  field->setMaxLength(limit);
}

void COptionsDialog::setFieldText(const QString& text) { FieldLimit::SetText(field_, text, limit_); }

void COptionsDialog::accept() {
  // When the check fails, the base accept() is not called and exec() keeps running.
  if (FieldLimit::Check(this, field_, limit_)) QDialog::accept();
}

QDialogButtonBox* COptionsDialog::makeButtons() {
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
  buttons->addButton(tr("キャンセル"), QDialogButtonBox::RejectRole);
  // accept is virtual, so this connection reaches the override above with its length check.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  return buttons;
}

bool COptionsDialog::runFocused(QWidget* focus) {
  focus->setFocus();
  return exec() == QDialog::Accepted;
}

}  // namespace korvane
