#include "shell/options/CPalisorPropertyPage.h"

#include <algorithm>

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "shell/options/OptionsPlatform.h"

namespace korvane {

namespace {
const char kIdProperty[] = "controlId";

// Watches a list's viewport for double clicks. The view's own double-click
// signals need an item under the pointer; a list box reports every one.
class DoubleClickWatch : public QObject {
 public:
  // The parent owns the watch, so it lives exactly as long as the list it is created for.
  DoubleClickWatch(QObject* parent, std::function<void()> handler)
      : QObject(parent), handler_(std::move(handler)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonDblClick ||
        static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
      return QObject::eventFilter(watched, event);
    // The first click of the pair has already set the selection.
    handler_();
    // The event is consumed, so the view does not also act on the double click, for example by
    // opening an editor.
    return true;
  }

 private:
  std::function<void()> handler_;
};
// The scrolling area of a page's controls. It asks for the width of the
// controls (and room for its scroll bar, so that no sideways bar shows), and
// for their height up to CPalisorPropertyPage::kMaxBodyHeight.
class PageScroller : public QScrollArea {
 public:
  explicit PageScroller(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // Tab goes from control to control; the area itself is no stop.
    setFocusPolicy(Qt::NoFocus);
  }

  QSize sizeHint() const override {
    const QSize body = widget() ? widget()->sizeHint() : QSize();
    return QSize(body.width() + verticalScrollBar()->sizeHint().width(),
                 std::min(body.height(), CPalisorPropertyPage::kMaxBodyHeight));
  }
  // On a screen narrower or lower than the controls the area scrolls both
  // ways rather than push the sheet off the screen.
  QSize minimumSizeHint() const override {
    const QSize body = widget() ? widget()->minimumSizeHint() : QSize();
    return QSize(std::min(body.width() + verticalScrollBar()->sizeHint().width(), 360),
                 std::min(body.height(), 120));
  }
};

}  // namespace

CPalisorPropertyPage::CPalisorPropertyPage(const QString& tabTitle, int templateId, QWidget* parent)
    : QWidget(parent), tabTitle_(tabTitle), templateId_(templateId) {
  setObjectName(QStringLiteral("page%1").arg(templateId));
}

CPalisorPropertyPage::~CPalisorPropertyPage() = default;

// Relies on the "ctl" object names set by registerWidget(); the result is null for an id that was
// not registered.
QWidget* CPalisorPropertyPage::control(int id) const {
  return findChild<QWidget*>(QStringLiteral("ctl%1").arg(id));
}

QString CPalisorPropertyPage::helpText(int id) const { return helpTexts_.value(id); }

void CPalisorPropertyPage::setModified(bool modified) {
  if (loading_) return;
  // The signal marks a change of state, so typing ten characters emits it once, not ten times.
  if (modified_ == modified) return;
  modified_ = modified;
  emit modifiedChanged(modified);
}

void CPalisorPropertyPage::registerWidget(QWidget* w, int id) {
  w->setObjectName(QStringLiteral("ctl%1").arg(id));
  w->setProperty(kIdProperty, id);
  // The description box is not watched, so clicking into it to scroll or copy leaves the current
  // help text in place.
  if (id != kDescriptionBoxId) w->installEventFilter(this);
}

void CPalisorPropertyPage::onDoubleClick(QListWidget* list, std::function<void()> handler) {
  // Mouse events of a list go to its viewport, not to the list widget, so the filter has to sit
  // there.
  list->viewport()->installEventFilter(new DoubleClickWatch(list, std::move(handler)));
}

bool CPalisorPropertyPage::hasSelectedItem(const QListWidget* list) {
  // A current row is not enough: an item can be current without being selected.
  return list->currentRow() >= 0 && list->currentItem()->isSelected();
}

void CPalisorPropertyPage::addListButtons(QBoxLayout* box, QPushButton* add, QPushButton* change,
                                          QPushButton* remove) {
  box->addWidget(add);
  box->addWidget(change);
  box->addWidget(remove);
  box->addStretch();
}

// Returns -1 unless the current row is selected and also below count, the size of the caller's
// parallel list, so the result can index both.
int CPalisorPropertyPage::selectedListRow(const QListWidget* list, qsizetype count) {
  const int row = list->currentRow();
  if (row < 0 || row >= count || !list->item(row)->isSelected()) return -1;
  return row;
}

void CPalisorPropertyPage::renameListRow(QListWidget* list, int row, const QString& text) {
  list->setUpdatesEnabled(false);
  list->item(row)->setText(text);
  list->setUpdatesEnabled(true);
}

QVBoxLayout* CPalisorPropertyPage::pageLayout() {
  if (body_) return body_;
  auto* outer = new QVBoxLayout(this);
  scroller_ = new PageScroller(this);
  auto* body = new QWidget(scroller_);
  body_ = new QVBoxLayout(body);
  body_->setContentsMargins(0, 0, 0, 0);
  scroller_->setWidget(body);
  // The area shows the page's own background, as if there were none.
  body->setAutoFillBackground(false);
  scroller_->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroller_, 1);
  outer->addWidget(makeDescriptionArea());
  return body_;
}

void CPalisorPropertyPage::setTabOrderAsListed(std::initializer_list<QWidget*> controls) {
  QWidget* previous = nullptr;
  for (QWidget* w : controls) {
    if (previous) QWidget::setTabOrder(previous, w);
    previous = w;
  }
}

int CPalisorPropertyPage::hiddenHeight() const {
  if (!scroller_ || !scroller_->widget()) return 0;
  return std::max(0, scroller_->widget()->sizeHint().height() - kMaxBodyHeight);
}

QWidget* CPalisorPropertyPage::makeDescriptionArea() {
  auto* area = new QWidget(this);
  // The box keeps its height; spare room goes to the page's own controls.
  area->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  auto* layout = new QVBoxLayout(area);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel(tr("説明"), area);
  description_ = new QPlainTextEdit(area);
  description_->setReadOnly(true);
  description_->setMinimumHeight(84);
  description_->setMaximumHeight(112);
  registerControl(description_, kDescriptionBoxId);
  label->setBuddy(description_);
  layout->addWidget(label);
  layout->addWidget(description_);
  return area;
}

bool CPalisorPropertyPage::eventFilter(QObject* watched, QEvent* event) {
  // Until makeDescriptionArea() has run there is no box to fill, and focus changes pass through
  // untouched.
  if (event->type() == QEvent::FocusIn && description_) {
    const QVariant id = watched->property(kIdProperty);
    if (id.isValid() && id.toInt() != kDescriptionBoxId) {
      // A control without a help text yields an empty string, which clears what the previous
      // control had shown.
      QString text = helpText(id.toInt());
      // The help texts are written with CR LF line ends; the box wants plain LF.
      text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
      description_->setPlainText(text);
    }
  }
  // Focus events are only observed; the control still receives them.
  return QWidget::eventFilter(watched, event);
}

// Both bounds are included. With 0 to 100, " 50 " passes because blanks are trimmed, "150" and
// "-5" get the range message, and "abc" or an empty field gets the integer message. With report
// false the answer comes without a message or a focus change.
bool CPalisorPropertyPage::checkRange(QLineEdit* edit, unsigned lo, unsigned hi, bool report) {
  const QString text = edit->text().trimmed();
  bool isNumber = false;
  const qlonglong value = text.toLongLong(&isNumber, 10);
  bool allDigits = !text.isEmpty();
  // Tells an overlong number from plain text: twenty nines fail the conversion above, yet consist
  // of digits only.
  for (QChar c : text) allDigits = allDigits && c >= u'0' && c <= u'9';
  if (isNumber && value >= static_cast<qlonglong>(lo) && value <= static_cast<qlonglong>(hi)) return true;
  if (!report) return false;
  // A number too long for 64 bits is still a number that is out of range.
  const QString message = isNumber || allDigits
                              ? tr("%1 から %2 までの整数を入力してください。").arg(lo).arg(hi)
                              : tr("整数を入力してください。");
  OptionsPlatform::Current().Message(this, message, OptionsPlatform::Icon::kWarning);
  edit->setFocus(Qt::OtherFocusReason);
  edit->selectAll();
  return false;
}

// toInt() gives 0 for text that is not a number, so call this after checkRange() has accepted the
// field; both trim the text alike.
int CPalisorPropertyPage::numberIn(const QLineEdit* edit) { return edit->text().trimmed().toInt(); }

QString ToQt(const std::string& text) { return QString::fromStdString(text); }

std::string ToStd(const QString& text) { return text.toStdString(); }

}  // namespace korvane
