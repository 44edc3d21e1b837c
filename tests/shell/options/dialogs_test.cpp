// The three small dialogs the pages open: path, address and field.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "OptionsTestKit.h"
#include "shell/options/CAddressDialog.h"
#include "shell/options/CFieldDialog.h"
#include "shell/options/CPathDialog.h"

using namespace korvane;

// Checks three dialogs on their own, without the pages that open them. Because run() blocks in a
// modal loop, a test first registers an action with WhenModal, which then types, browses and
// closes from inside that loop, and afterwards examines the value run() returned: the text on OK,
// or nothing on cancel. Two data-driven tests use a kind number to send the path, address and
// field dialogs through the same steps.
class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { CancelWhenModal(); }

  // "参照" puts the chosen folder into the field as it is; cancelling keeps the text.
  void pathDialogBrowse() {
    FakePlatform platform;
    CPathDialog dialog;
    QCOMPARE(dialog.windowTitle(), QString("パス設定"));
    QCOMPARE(dialog.label()->text(), QString("パスの設定"));
    dialog.setCaption(QString());  // an empty caption keeps the title
    QCOMPARE(dialog.windowTitle(), QString("パス設定"));
    dialog.setPath("/typed");
    std::optional<QString> result;
    // Handed over before run(), which does not return until the action has closed the dialog. The
    // first Browse is cancelled and the second answered, which gives the two recorded titles.
    WhenModal("dialog138", [&](QDialog* d) {
      platform.folderAnswer = std::nullopt;
      Click(dialog.browseButton());
      platform.folderAnswer = "/chosen/folder";
      Click(dialog.browseButton());
      d->accept();
    });
    result = dialog.run();
    QCOMPARE(platform.folderTitles, (QStringList{"ディレクトリの指定", "ディレクトリの指定"}));
    QVERIFY(result.has_value());
    // The folder comes back exactly as chosen; the dialog adds no separator of its own.
    QCOMPARE(*result, QString("/chosen/folder"));
  }

  void cancelGivesNothing() {
    CAddressDialog dialog;
    // A preset is in the field, so an empty result shows that cancel discards the text instead of
    // handing the preset back.
    dialog.setValue("10.0.0.1");
    WhenModal("dialog137", [](QDialog* d) { d->reject(); });
    QVERIFY(!dialog.run().has_value());
  }

  // The focus starts in the one field, and the field takes at most its limit.
  void fieldsAndTheirLimits_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("limit");
    QTest::newRow("path") << 0 << 260;
    QTest::newRow("address") << 1 << 255;
    QTest::newRow("field name") << 2 << 255;
  }

  void fieldsAndTheirLimits() {
    QFETCH(int, kind);
    QFETCH(int, limit);
    CPathDialog path;
    CAddressDialog address;
    CFieldDialog field;
    // The casts give the branches of the conditional one common type, since the dialog classes are
    // otherwise unrelated pointers. The last one converts by itself.
    QDialog* dialog = kind == 0 ? static_cast<QDialog*>(&path) : kind == 1 ? static_cast<QDialog*>(&address) : &field;
    QLineEdit* edit = kind == 0 ? path.pathEdit() : kind == 1 ? address.valueEdit() : field.nameBox()->lineEdit();
    std::optional<QString> result;
    QWidget* focused = nullptr;
    WhenModal(dialog->objectName(), [&](QDialog* d) {
      focused = d->focusWidget();
      // Types 40 characters too many, so a path of 300 has to stop at 260. Typing past the limit
      // is simply cut off, without a message.
      TypeInto(edit, QString(limit + 40, 'x'));
      d->accept();
    });
    result = kind == 0 ? path.run() : kind == 1 ? address.run() : field.run();
    // An editable combo box takes the focus on behalf of its inner line edit, so for the field
    // dialog either of the two is right.
    QVERIFY(focused == edit || (kind == 2 && focused == field.nameBox()));
    QVERIFY(result.has_value());
    QCOMPARE(result->size(), limit);
  }

  // A preset or chosen text beyond the limit is shown whole, and OK refuses
  // it with a message naming the limit instead of cutting it; a shortened
  // text then goes through.
  void overLongTextIsRefusedNotCut_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("limit");
    QTest::newRow("path preset") << 0 << 260;
    QTest::newRow("path chosen with 参照") << 3 << 260;
    QTest::newRow("address preset") << 1 << 255;
    QTest::newRow("field name preset") << 2 << 255;
  }

  void overLongTextIsRefusedNotCut() {
    QFETCH(int, kind);
    QFETCH(int, limit);
    FakePlatform platform;
    CPathDialog path;
    CAddressDialog address;
    CFieldDialog field;
    // One slash and limit + 20 letters, so 281 characters for a path. It is put in by code and not
    // typed, which is how it can exceed the limit at all.
    const QString longText = "/" + QString(limit + 20, 'x');
    QDialog* dialog = kind == 0 || kind == 3 ? static_cast<QDialog*>(&path)
                      : kind == 1            ? static_cast<QDialog*>(&address)
                                             : &field;
    QLineEdit* edit = kind == 0 || kind == 3 ? path.pathEdit() : kind == 1 ? address.valueEdit() : field.nameBox()->lineEdit();
    if (kind == 0) path.setPath(longText);
    if (kind == 1) address.setValue(longText);
    if (kind == 2) field.setName(longText);
    // Set for each kind but asked for only when Browse is clicked, which is kind 3. That kind
    // starts with an empty field.
    platform.folderAnswer = longText;
    struct {
      QString shown;
      bool openAfterOk = false;
      QWidget* focused = nullptr;
    } seen;
    WhenModal(dialog->objectName(), [&](QDialog* d) {
      if (kind == 3) Click(path.browseButton());
      seen.shown = edit->text();
      // The first OK must be refused: the dialog is still visible afterwards and its field has the
      // focus. Only the second, after the short text, ends run().
      d->accept();
      seen.openAfterOk = d->isVisible();
      seen.focused = d->focusWidget();
      TypeInto(edit, "/short");
      d->accept();
    });
    const std::optional<QString> result = kind == 0 || kind == 3 ? path.run() : kind == 1 ? address.run() : field.run();
    QCOMPARE(seen.shown, longText);
    QVERIFY(seen.openAfterOk);
    QVERIFY(seen.focused == edit || (kind == 2 && seen.focused == field.nameBox()));
    // Exactly one message, from the first OK, and it names the dialog's own limit.
    QCOMPARE(platform.texts(), QStringList{QString("%1 文字以内で入力してください。").arg(limit)});
    QVERIFY(result.has_value());
    QCOMPARE(*result, QString("/short"));
  }

  void fieldDialogTakesAChoiceFromTheList() {
    CFieldDialog dialog;
    WhenModal("dialog143", [&](QDialog* d) {
      dialog.nameBox()->setFocus();
      // The box starts without a choice, so one step down lands on the first item and puts its
      // text into the field.
      QTest::keyClick(dialog.nameBox(), Qt::Key_Down);  // the first offered name
      d->accept();
    });
    const std::optional<QString> name = dialog.run();
    QVERIFY(name.has_value());
    QCOMPARE(*name, QString("Accept-Range"));
  }
};

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
