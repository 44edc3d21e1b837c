/*
 * Builds the modal about box in its constructor: the labels and the button are children of the
 * dialog, which deletes them.
 */
#include "shell/CAboutDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "shell/ShellIcons.h"

namespace korvane {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("ﾊﾞｰｼﾞｮﾝ情報(Korvane)"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  icon_ = new QLabel(this);
  icon_->setPixmap(ShellIcons::ApplicationIcon().pixmap(32, 32));
  version_ = new QLabel(QStringLiteral("Korvane Version 1.20"), this);
  purpose_ = new QLabel(QStringLiteral("Personal HTTP/1.1 proxy server"), this);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

  auto* grid = new QGridLayout(this);
  grid->setHorizontalSpacing(16);
  // The icon spans both text rows, so the version and purpose lines stand beside it.
  grid->addWidget(icon_, 0, 0, 2, 1, Qt::AlignTop);
  grid->addWidget(version_, 0, 1);
  grid->addWidget(purpose_, 1, 1);
  grid->addWidget(ok_, 0, 2, Qt::AlignTop);
  // The dialog takes the layout's size hint and cannot be resized by the user.
  grid->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace korvane
