#include "shell/options/CFieldDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/options/FieldLimit.h"

CFieldDialog::CFieldDialog(QWidget* parent)
    : QDialog(parent), label_(new QLabel(this)), combo_(new QComboBox(this)) {
  setObjectName(QStringLiteral("dialog143"));
  setWindowTitle(QStringLiteral("レスポンスヘッダオプション設定"));
  label_->setObjectName(QStringLiteral("ctl%1").arg(kLabelId));
  combo_->setObjectName(QStringLiteral("ctl%1").arg(kNameId));
  combo_->setEditable(true);
  combo_->setInsertPolicy(QComboBox::NoInsert);
  combo_->addItems({"Accept-Range", "Age", "Allow", "Cache-Control", "Connection", "Content-Base",
                    "Content-Encoding", "Content-Language", "Content-Location", "Content-Type",
                    "Date", "ETag", "Expires", "Last-Modified", "Location", "Pragma",
                    "Retry-After", "Server", "Vary", "Warning"});
  combo_->lineEdit()->setMaxLength(kMaxName);
  combo_->setCurrentIndex(-1);  // nothing chosen: the field starts empty
  combo_->setMinimumWidth(300);
  label_->setBuddy(combo_);

  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
  buttons->addButton(QStringLiteral("キャンセル"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label_);
  layout->addWidget(combo_);
  layout->addWidget(buttons);
}

void CFieldDialog::setCaption(const QString& caption) {
  if (!caption.isEmpty()) setWindowTitle(caption);
}

void CFieldDialog::setLabel(const QString& label) { label_->setText(label); }

void CFieldDialog::setName(const QString& name) { FieldLimit::SetText(combo_->lineEdit(), name, kMaxName); }

QString CFieldDialog::name() const { return combo_->currentText(); }

void CFieldDialog::accept() {
  if (FieldLimit::Check(this, combo_->lineEdit(), kMaxName)) QDialog::accept();
}

std::optional<QString> CFieldDialog::run() {
  combo_->setFocus();
  if (exec() != QDialog::Accepted) return std::nullopt;
  return name();
}
