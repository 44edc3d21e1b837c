/*
 * Lays out a labelled path field with a folder button beside it and returns the edited text once
 * the dialog is accepted. The caller fills the field before run; the button overwrites it with the
 * folder picked.
 */
#include "shell/options/CPathDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "shell/options/OptionsPlatform.h"

namespace korvane {

CPathDialog::CPathDialog(QWidget* parent)
    : COptionsDialog(parent, 138, tr("パス設定"), tr("パスの設定")),
      edit_(new QLineEdit(this)),
      browse_(new QPushButton(tr("参照"), this)) {
  edit_->setObjectName(QStringLiteral("ctl%1").arg(kPathId));
  browse_->setObjectName(QStringLiteral("ctl%1").arg(kBrowseId));
  limitField(edit_, kMaxPath);
  edit_->setMinimumWidth(340);
  label()->setBuddy(edit_);

  QDialogButtonBox* buttons = makeButtons();
  connect(browse_, &QPushButton::clicked, this, &CPathDialog::onBrowse);

  auto* grid = new QGridLayout(this);
  grid->addWidget(label(), 0, 0, 1, 2);
  grid->addWidget(edit_, 1, 0);
  grid->addWidget(browse_, 1, 1);
  grid->addWidget(buttons, 2, 0, 1, 2);
  edit_->setFocus();
}

void CPathDialog::setPath(const QString& path) { setFieldText(path); }

QString CPathDialog::path() const { return edit_->text(); }

// An engaged result can hold an empty string, since the text is not checked here; nullopt means
// that runFocused answered false.
std::optional<QString> CPathDialog::run() {
  if (!runFocused(edit_)) return std::nullopt;
  return path();
}

// When the chooser returns nothing, the field keeps its text.
void CPathDialog::onBrowse() {
  // The chosen folder replaces the field as it is; the caller decides what to do with it.
  if (auto folder = OptionsPlatform::Current().ChooseFolder(this, tr("ディレクトリの指定")))
    setFieldText(*folder);
}

}  // namespace korvane
