/*
 * Steps the decimal number in a line edit from two arrow buttons or from the Up and Down keys.
 * Clicks and keys meet in one stepping method that reads the field's text afresh, so a typed
 * number counts at once and no second copy of the value can drift from it.
 */
#include "shell/options/CSpinButton.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane {

CSpinButton::CSpinButton(QLineEdit* buddy, QWidget* parent)
    : QWidget(parent), buddy_(buddy), up_(new QToolButton(this)), down_(new QToolButton(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (QToolButton* b : {up_, down_}) {
    b->setAutoRepeat(true);
    // The arrows must not take the focus, or the field would lose it in mid-edit.
    b->setFocusPolicy(Qt::NoFocus);
    b->setFixedSize(18, 12);
    layout->addWidget(b);
  }
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  connect(up_, &QToolButton::clicked, this, [this] { stepBy(1); });
  connect(down_, &QToolButton::clicked, this, [this] { stepBy(-1); });
  buddy_->installEventFilter(this);
}

void CSpinButton::setRange(int lo, int hi) {
  // std::clamp in stepBy is undefined when the low bound exceeds the high one.
  lo_ = std::min(lo, hi);
  hi_ = std::max(lo, hi);
}

void CSpinButton::stepBy(int steps) {
  bool ok = false;
  const qlonglong current = buddy_->text().trimmed().toLongLong(&ok);
  // A field that holds no number starts from the low end of the range.
  const qlonglong next = ok ? current + steps : lo_;
  // With 1 to 64, a typed 500 stepped down becomes 64, not 499.
  buddy_->setText(QString::number(std::clamp<qlonglong>(next, lo_, hi_)));
}

bool CSpinButton::eventFilter(QObject* watched, QEvent* event) {
  if (watched == buddy_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      stepBy(key == Qt::Key_Up ? 1 : -1);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace korvane
