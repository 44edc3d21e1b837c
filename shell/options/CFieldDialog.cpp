/*
 * Prompts for one response header field name, typed freely or picked from a fixed list. The base
 * class supplies the label, the length check and the buttons; a caller may preset a name, and
 * run() then hands back the text on OK or nothing on Cancel.
 */
#include "shell/options/CFieldDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace korvane {

CFieldDialog::CFieldDialog(QWidget* parent)
    : COptionsDialog(parent, 143, tr("レスポンスヘッダオプション設定")), combo_(new QComboBox(this)) {
  combo_->setObjectName(QStringLiteral("ctl%1").arg(kNameId));
  combo_->setEditable(true);
  // Without NoInsert, pressing Enter would add the typed name to the offered list.
  combo_->setInsertPolicy(QComboBox::NoInsert);
  combo_->addItems({"Accept-Range", "Age", "Allow", "Cache-Control", "Connection", "Content-Base",
                    "Content-Encoding", "Content-Language", "Content-Location", "Content-Type",
                    "Date", "ETag", "Expires", "Last-Modified", "Location", "Pragma",
                    "Retry-After", "Server", "Vary", "Warning"});
  // setEditable(true) has to come first: lineEdit() is null while the combo box is not editable.
  limitField(combo_->lineEdit(), kMaxName);
  combo_->setCurrentIndex(-1);  // nothing chosen: the field starts empty
  combo_->setMinimumWidth(300);
  label()->setBuddy(combo_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label());
  layout->addWidget(combo_);
  layout->addWidget(makeButtons());
}

void CFieldDialog::setName(const QString& name) { setFieldText(name); }

QString CFieldDialog::name() const { return combo_->currentText(); }

std::optional<QString> CFieldDialog::run() {
  if (!runFocused(combo_)) return std::nullopt;
  return name();
}

}  // namespace korvane
