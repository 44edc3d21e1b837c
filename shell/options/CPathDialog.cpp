#include "shell/options/CPathDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "shell/options/FieldLimit.h"
#include "shell/options/OptionsPlatform.h"

CPathDialog::CPathDialog(QWidget* parent)
    : QDialog(parent),
      label_(new QLabel(QStringLiteral("パスの設定"), this)),
      edit_(new QLineEdit(this)),
      browse_(new QPushButton(QStringLiteral("参照"), this)) {
  setObjectName(QStringLiteral("dialog138"));
  setWindowTitle(QStringLiteral("パス設定"));
  label_->setObjectName(QStringLiteral("ctl%1").arg(kLabelId));
  edit_->setObjectName(QStringLiteral("ctl%1").arg(kPathId));
  browse_->setObjectName(QStringLiteral("ctl%1").arg(kBrowseId));
  edit_->setMaxLength(kMaxPath);
  edit_->setMinimumWidth(340);
  label_->setBuddy(edit_);

  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
  buttons->addButton(QStringLiteral("キャンセル"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(browse_, &QPushButton::clicked, this, &CPathDialog::onBrowse);

  auto* grid = new QGridLayout(this);
  grid->addWidget(label_, 0, 0, 1, 2);
  grid->addWidget(edit_, 1, 0);
  grid->addWidget(browse_, 1, 1);
  grid->addWidget(buttons, 2, 0, 1, 2);
  edit_->setFocus();
}

void CPathDialog::setCaption(const QString& caption) {
  if (!caption.isEmpty()) setWindowTitle(caption);
}

void CPathDialog::setLabel(const QString& label) { label_->setText(label); }

void CPathDialog::setPath(const QString& path) { FieldLimit::SetText(edit_, path, kMaxPath); }

QString CPathDialog::path() const { return edit_->text(); }

void CPathDialog::accept() {
  if (FieldLimit::Check(this, edit_, kMaxPath)) QDialog::accept();
}

std::optional<QString> CPathDialog::run() {
  edit_->setFocus();
  if (exec() != QDialog::Accepted) return std::nullopt;
  return path();
}

void CPathDialog::onBrowse() {
  // The chosen folder replaces the field as it is; the caller decides what to do with it.
  if (auto folder = OptionsPlatform::Current().ChooseFolder(this, QStringLiteral("ディレクトリの指定")))
    FieldLimit::SetText(edit_, *folder, kMaxPath);
}
