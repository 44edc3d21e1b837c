#include "shell/options/CAddressDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/options/FieldLimit.h"

CAddressDialog::CAddressDialog(QWidget* parent)
    : QDialog(parent), label_(new QLabel(this)), edit_(new QLineEdit(this)) {
  setObjectName(QStringLiteral("dialog137"));
  setWindowTitle(QStringLiteral("アドレスの設定"));
  label_->setObjectName(QStringLiteral("ctl%1").arg(kLabelId));
  edit_->setObjectName(QStringLiteral("ctl%1").arg(kValueId));
  edit_->setMaxLength(kMaxValue);
  edit_->setMinimumWidth(360);
  label_->setBuddy(edit_);

  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
  buttons->addButton(QStringLiteral("キャンセル"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label_);
  layout->addWidget(edit_);
  layout->addWidget(buttons);
}

void CAddressDialog::setCaption(const QString& caption) {
  if (!caption.isEmpty()) setWindowTitle(caption);
}

void CAddressDialog::setLabel(const QString& label) { label_->setText(label); }

void CAddressDialog::setValue(const QString& value) { FieldLimit::SetText(edit_, value, kMaxValue); }

QString CAddressDialog::value() const { return edit_->text(); }

void CAddressDialog::accept() {
  if (FieldLimit::Check(this, edit_, kMaxValue)) QDialog::accept();
}

std::optional<QString> CAddressDialog::run() {
  edit_->setFocus();
  if (exec() != QDialog::Accepted) return std::nullopt;
  return value();
}
