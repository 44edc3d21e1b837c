/*
 * Drives options pages and their dialogs from tests. Choosers and message boxes go through
 * whichever OptionsPlatform is installed: a FakePlatform records the request and returns a preset
 * answer, while the file's fallback fails the test. Real modal dialogs are handled by polling
 * timers that must be armed before the click that opens the dialog, because that click does not
 * return until the dialog closes. The input helpers let pending layout events run before they send
 * keys or clicks, so that positions are current.
 */
#include "OptionsTestKit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QRadioButton>
#include <QScrollArea>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTimer>

namespace korvane {

// Install hands back the platform it replaces, and the destructor puts that one back. Nested fakes
// must therefore end in reverse order of creation.
FakePlatform::FakePlatform() { previous = OptionsPlatform::Install(this); }

FakePlatform::~FakePlatform() { OptionsPlatform::Install(previous); }

namespace {

// Stands in whenever no test installed its own platform.
class UnexpectedPlatform : public OptionsPlatform {
 public:
  // Runs during static initialization through g_unexpected, so this platform is in place before
  // main and is what the first FakePlatform saves as previous.
  UnexpectedPlatform() { OptionsPlatform::Install(this); }
  void Message(QWidget*, const QString& text, Icon) override {
    QTest::qFail(qPrintable("unexpected message box: " + text), __FILE__, __LINE__);
  }
  std::optional<QString> ChooseFolder(QWidget*, const QString& title) override {
    QTest::qFail(qPrintable("unexpected folder chooser: " + title), __FILE__, __LINE__);
    // qFail records the failure but is no return statement, so the caller still needs an answer:
    // an empty one.
    return std::nullopt;
  }
  std::optional<QString> ChooseOpenFile(QWidget*, const QString& title, const QString&,
                                        const QList<FileFilter>&) override {
    QTest::qFail(qPrintable("unexpected file chooser: " + title), __FILE__, __LINE__);
    return std::nullopt;
  }
  std::optional<QString> ChooseSaveFile(QWidget*, const QString& title, const QString&,
                                        const QList<FileFilter>&) override {
    QTest::qFail(qPrintable("unexpected save chooser: " + title), __FILE__, __LINE__);
    return std::nullopt;
  }
};

UnexpectedPlatform g_unexpected;

}  // namespace

void FakePlatform::Message(QWidget*, const QString& text, Icon icon) { messages.append({text, icon}); }

// The answer is not used up: each call returns the current folderAnswer, and an unset one gives
// nullopt. The file and save choosers work the same way.
std::optional<QString> FakePlatform::ChooseFolder(QWidget*, const QString& title) {
  folderTitles << title;
  return folderAnswer;
}

std::optional<QString> FakePlatform::ChooseOpenFile(QWidget*, const QString& title, const QString& preset,
                                                    const QList<FileFilter>& filters) {
  fileAsks.append({title, preset, filters});
  return fileAnswer;
}

std::optional<QString> FakePlatform::ChooseSaveFile(QWidget*, const QString& title, const QString& preset,
                                                    const QList<FileFilter>& filters) {
  saveAsks.append({title, preset, filters});
  return saveAnswer;
}

QStringList FakePlatform::texts() const {
  QStringList out;
  for (const Shown& m : messages) out << m.text;
  return out;
}

namespace {
// Parent of the waiting timers, which lets CancelWhenModal find them. The first call needs an
// existing QApplication, as the holder becomes its child.
QObject* PendingModals() {
  static QObject* holder = new QObject(qApp);
  return holder;
}
}  // namespace

void CancelWhenModal() { qDeleteAll(PendingModals()->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)); }

// Polling works because a modal dialog's nested event loop still delivers timer events while the
// opener is blocked.
void WhenModal(const QString& name, std::function<void(QDialog*)> action, bool* seen) {
  if (seen) *seen = false;
  auto* timer = new QTimer(PendingModals());
  // The lambda captures by value and is not mutable, so the count lives behind a shared pointer.
  auto attempts = std::make_shared<int>(0);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, timer, [=] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog && dialog->objectName() == name && dialog->isVisible()) {
      // Stopped before the action runs, since the action may process events and would otherwise be
      // entered again by the next tick.
      timer->stop();
      timer->deleteLater();
      if (seen) *seen = true;
      action(dialog);
      return;
    }
    // At 5 ms a tick, the 1001st unsuccessful one gives up. The action is then never called.
    if (++*attempts > 1000) {  // about five seconds
      timer->stop();
      timer->deleteLater();
      if (dialog) dialog->reject();
    }
  });
  timer->start();
}

namespace {

// The action refers to this function's locals, so the dialog has to open and close within Click.
DialogSeen Answer(QAbstractButton* opener, const QString& dialogName, int labelId, int fieldId,
                  const QString& text, bool accept) {
  DialogSeen seen;
  WhenModal(
      dialogName,
      [&](QDialog* dialog) {
        seen.caption = dialog->windowTitle();
        if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("ctl%1").arg(labelId))) seen.label = label->text();
        QWidget* field = dialog->findChild<QWidget*>(QStringLiteral("ctl%1").arg(fieldId));
        QLineEdit* edit = qobject_cast<QLineEdit*>(field);
        // The field may be a plain line edit or a combo box. A combo box that is not editable has
        // no line edit, and typing is then skipped.
        if (auto* combo = qobject_cast<QComboBox*>(field)) edit = combo->lineEdit();
        if (edit) {
          seen.preset = edit->text();
          TypeInto(edit, text);
        }
        if (accept)
          dialog->accept();
        else
          dialog->reject();
      },
      &seen.shown);
  Click(opener);
  return seen;
}

}  // namespace

DialogSeen AnswerAddressDialog(QAbstractButton* opener, const QString& text, bool accept) {
  // The numbers become object names: label 1058 is looked up as "ctl1058" and field 1059 as
  // "ctl1059".
  return Answer(opener, QStringLiteral("dialog137"), 1058, 1059, text, accept);
}

DialogSeen AnswerPathDialog(QAbstractButton* opener, const QString& text, bool accept) {
  return Answer(opener, QStringLiteral("dialog138"), 1058, 1061, text, accept);
}

DialogSeen AnswerFieldDialog(QAbstractButton* opener, const QString& text, bool accept) {
  return Answer(opener, QStringLiteral("dialog143"), 1058, 1068, text, accept);
}

void TypeInto(QLineEdit* edit, const QString& text) {
  QCoreApplication::processEvents();  // lets a page just brought forward lay itself out
  edit->setFocus(Qt::OtherFocusReason);
  edit->selectAll();
  bool ascii = true;
  for (QChar c : text) ascii = ascii && c.unicode() < 0x80;
  if (text.isEmpty()) {
    // Typing nothing would leave the old text selected but intact, so Delete removes it.
    QTest::keyClick(edit, Qt::Key_Delete);
  } else if (ascii) {
    QTest::keyClicks(edit, text);
  } else {
    // Text beyond ASCII arrives the way an input method commits it.
    QInputMethodEvent commit;
    // The commit replaces the selection made above, just as the first typed key does. One "é"
    // (0xE9, not below 0x80) sends the whole text this way.
    commit.setCommitString(text);
    QCoreApplication::sendEvent(edit, &commit);
  }
}

void Click(QAbstractButton* button) {
  // A page just brought forward lays itself out first, so that the click lands
  // on the button and not where it was before.
  QCoreApplication::processEvents();
  // A check box or radio button reacts on its indicator and text only, not on
  // the whole width its layout gives it.
  if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
  else
    QTest::mouseClick(button, Qt::LeftButton);
}

// A page taller than the sheet scrolls: `w` is brought into view first, as a
// user would scroll to it.
void ScrollIntoView(QWidget* w) {
  // Goes on past the first scroll area, so nested ones are scrolled too, innermost first.
  for (QWidget* up = w->parentWidget(); up; up = up->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(up)) area->ensureWidgetVisible(w, 0, 0);
}

void DoubleClickRow(QListWidget* list, int row) {
  ScrollIntoView(list);
  QCoreApplication::processEvents();
  QWidget* top = list->window();
  // The rectangle is in viewport coordinates and is read only after scrolling has settled; the
  // click needs window coordinates, hence the mapping. The row must exist and the window must
  // already have a native handle.
  const QRect rect = list->visualItemRect(list->item(row));
  const QPoint at = list->viewport()->mapTo(top, rect.center());
  QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, {}, at);
}

void DoubleClickBelowRows(QListWidget* list) {
  ScrollIntoView(list);
  QCoreApplication::processEvents();
  QWidget* top = list->window();
  const QRect viewport = list->viewport()->rect();
  // Four pixels above the last viewport line: with a height of 100, bottom() is 99 and y is 95.
  const QPoint spot(viewport.center().x(), viewport.bottom() - 4);
  // If rows reach down to the spot, this fails the test and leaves only this helper, without
  // clicking; the caller carries on.
  QVERIFY(list->itemAt(spot) == nullptr);
  QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, {}, list->viewport()->mapTo(top, spot));
}

}  // namespace korvane
