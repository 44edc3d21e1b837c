#include "shell/AddressWindow.h"

#include <algorithm>

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

AddressWindow::AddressWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("addressWindow"));
  setWindowTitle(tr("Korvane 状況ページ"));
  auto* text = new QLabel(tr("ブラウザを起動できませんでした。次のアドレスをブラウザで開いてください。"), this);
  text->setWordWrap(true);
  field_ = new QLineEdit(this);
  field_->setReadOnly(true);
  field_->setMinimumWidth(field_->fontMetrics().horizontalAdvance(QStringLiteral("http://localhost:65535/")) + 24);
  copy_ = new QPushButton(tr("コピー(&C)"), this);
  connect(copy_, &QPushButton::clicked, this, [this] {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(field_->text());
  });
  auto* row = new QHBoxLayout;
  row->addWidget(field_, 1);
  row->addWidget(copy_);
  auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(close, &QDialogButtonBox::rejected, this, &QDialog::hide);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addLayout(row);
  layout->addWidget(close);
  // Wide enough for the sentence on one line or two, not one word a line.
  resize(std::max(sizeHint().width(), fontMetrics().horizontalAdvance(text->text()) / 2 + 60), sizeHint().height());
}

void AddressWindow::SetAddress(const QString& address) {
  field_->setText(address);
  field_->selectAll();
  field_->setFocus(Qt::OtherFocusReason);
}

QString AddressWindow::Address() const { return field_->text(); }

}  // namespace korvane
