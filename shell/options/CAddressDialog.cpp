/*
 * Lays out a label, one length-limited field and the buttons, and returns the text only when the
 * dialog is accepted.
 */
#include "shell/options/CAddressDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace korvane {

CAddressDialog::CAddressDialog(QWidget* parent)
    : COptionsDialog(parent, 137, tr("アドレスの設定")), edit_(new QLineEdit(this)) {
  edit_->setObjectName(QStringLiteral("ctl%1").arg(kValueId));
  limitField(edit_, kMaxValue);
  edit_->setMinimumWidth(360);
  label()->setBuddy(edit_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label());
  layout->addWidget(edit_);
  layout->addWidget(makeButtons());
}

void CAddressDialog::setValue(const QString& value) { setFieldText(value); }

QString CAddressDialog::value() const { return edit_->text(); }

std::optional<QString> CAddressDialog::run() {
  // An accepted empty field gives an empty string, not nullopt, so callers that need text must
  // test for both.
  if (!runFocused(edit_)) return std::nullopt;
  return value();
}

}  // namespace korvane
