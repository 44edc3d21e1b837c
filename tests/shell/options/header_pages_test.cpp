// The request header page (host and URL conversion, the Referer switch) and
// the response header page (the response-field filter list).
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "OptionsTestKit.h"
#include "config/ProxySettings.h"
#include "shell/options/CFieldDialog.h"
#include "shell/options/CPalisorCtrlSheet.h"
#include "shell/options/CReqEasySettingPage.h"
#include "shell/options/CResponseSettingPage.h"

using namespace korvane;

namespace {

using R = CReqEasySettingPage;
using S = CResponseSettingPage;

// Covers the options pages for request and response headers, mostly by loading a page from a local
// ProxySettings, working its controls and comparing what apply stored. Both pages ask a classifier
// whether a header may be filtered; the functions here with fixed answers force its rare results
// on the request page, while the response tests search for real names that the classifier refuses.
// The request page rewrites its filter list from a single switch, whereas the response page edits
// a list of entries whose names are checked when entered and again when applied.
FieldClass AnswerRestricted(const char*) { return FieldClass::FieldRestricted; }
FieldClass AnswerRequired(const char*) { return FieldClass::FieldRequired; }
// Gives the page an answer outside the classes it acts on, for the row that expects apply to carry
// on.
FieldClass AnswerUnknown(const char*) { return static_cast<FieldClass>(7); }

// A field name the response classifier answers `answer` for.
QString ResponseNameAnswering(FieldClass answer) {
  // The names are tried one after another, so the tests do not fix which header belongs to which
  // class. If none fits, the result is empty and the callers check for that before using it.
  const char* candidates[] = {"Content-Length", "Transfer-Encoding", "Connection", "Content-Range",
                              "ETag", "Last-Modified", "Expires", "Content-Location", "Date", "Location",
                              "Content-Type", "Set-Cookie", "Proxy-Authenticate", "WWW-Authenticate", "Vary"};
  for (const char* name : candidates)
    if (ProxySettings::ClassifyResponseField(name) == answer) return name;
  return {};
}

std::vector<HeaderFilterEntry> Stored(const ProxySettings& s, bool request) {
  std::vector<HeaderFilterEntry> out;
  HeaderFilterEntry e;
  const int n = request ? s.ReqFilterCount() : s.ResFilterCount();
  // Reads through the store's count and skips an index whose read fails, so a result shorter than
  // the count would point to an unreadable record.
  for (int i = 0; i < n; ++i)
    if (request ? s.GetReqFilter(i, e) : s.GetResFilter(i, e)) out.push_back(e);
  return out;
}

QStringList Names(const std::vector<HeaderFilterEntry>& entries) {
  QStringList out;
  for (const auto& e : entries) out << QString::fromStdString(e.name);
  return out;
}

void ClearResponseFilters(ProxySettings& s) {
  // Deletes the first record until the store refuses, which it does when the list is empty.
  while (s.SetResFilter(0, std::nullopt, {}, 0)) {
  }
}

}  // namespace

// Has no shared settings or page: each test builds its own, so nothing has to be reset between
// tests except a dialog action that is still waiting.
class HeaderPagesTest : public QObject {
  Q_OBJECT

  template <typename Page>
  std::unique_ptr<Page> Open(ProxySettings& settings) {
    // Reports failure with a null pointer because the QtTest check macros leave with a plain
    // return, which a function with a result cannot use. Each caller therefore verifies the
    // pointer before touching the page.
    auto page = std::make_unique<Page>();
    if (page->load(settings) != 1) return nullptr;
    page->show();
    if (!QTest::qWaitForWindowActive(page.get())) return nullptr;
    return page;
  }

 private slots:
  void cleanup() { CancelWhenModal(); }

  // ---- request header page ----

  // Checked, applied and reopened it shows checked; cleared and applied no
  // request-field filter is left, and reopening shows it clear.
  void refererSwitchRoundTrip() {
    // A precondition of the whole test: if the real classifier refused this name, apply would take
    // one of the refusal paths and store nothing.
    QCOMPARE(ProxySettings::ClassifyRequestField("Referer"), FieldClass::FieldFilterable);
    FakePlatform platform;
    ProxySettings settings;
    settings.SetReqFilter(0, "Cookie", "", 1);  // a record the switch does not own
    auto page = Open<R>(settings);
    QVERIFY(page);
    QVERIFY(!page->control<QCheckBox>(R::kRemoveReferer)->isChecked());
    Click(page->control<QCheckBox>(R::kRemoveReferer));
    QVERIFY(page->isModified());
    QCOMPARE(page->apply(settings), 1);
    const auto stored = Stored(settings, true);
    // One record and not two: apply replaces the entire request list with what the switch says, so
    // the Cookie record is gone as well.
    QCOMPARE(stored.size(), size_t(1));
    QCOMPARE(stored[0].name, std::string("Referer"));
    QCOMPARE(stored[0].deleteField, 1);
    QCOMPARE(stored[0].value, std::string());

    auto reopened = Open<R>(settings);
    QVERIFY(reopened);
    QVERIFY(reopened->control<QCheckBox>(R::kRemoveReferer)->isChecked());
    Click(reopened->control<QCheckBox>(R::kRemoveReferer));
    QCOMPARE(reopened->apply(settings), 1);
    // Clearing the switch leaves an empty list, not a Referer record with its delete flag off.
    QCOMPARE(settings.ReqFilterCount(), 0);
    auto again = Open<R>(settings);
    QVERIFY(again);
    QVERIFY(!again->control<QCheckBox>(R::kRemoveReferer)->isChecked());
    QVERIFY(platform.messages.isEmpty());
  }

  void refererSwitchReadsTheStoredList_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("deletes");
    QTest::addColumn<bool>("checked");
    // The rows settle what counts as a match: case is ignored, the delete flag must be 1, the
    // record may stand at a later position, and the name must agree as a whole, so the spelling
    // with a double r does not count.
    QTest::newRow("capitals, delete") << QStringList{"REFERER"} << QList<int>{1} << true;
    QTest::newRow("set, not delete") << QStringList{"Referer"} << QList<int>{0} << false;
    QTest::newRow("second record") << QStringList{"Cookie", "referer"} << QList<int>{1, 1} << true;
    QTest::newRow("other field") << QStringList{"Referrer"} << QList<int>{1} << false;
    QTest::newRow("empty") << QStringList{} << QList<int>{} << false;
  }

  void refererSwitchReadsTheStoredList() {
    QFETCH(QStringList, names);
    QFETCH(QList<int>, deletes);
    QFETCH(bool, checked);
    ProxySettings settings;
    // Here i equals the number of records stored so far, so each call appends the next one.
    for (int i = 0; i < names.size(); ++i) QVERIFY(settings.SetReqFilter(i, names[i].toStdString(), "", deletes[i]));
    // Never shown, since load alone sets the check box and no input is simulated.
    R page;
    QCOMPARE(page.load(settings), 1);
    QCOMPARE(page.control<QCheckBox>(R::kRemoveReferer)->isChecked(), checked);
  }

  // What the page does with each answer of the classifier about "Referer".
  void classifierAnswersAtApply_data() {
    // The function pointers travel through the data table as void*, a type Qt's meta-type system
    // already knows. They are cast back to the page's own classifier type before use.
    QTest::addColumn<void*>("classifier");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("stored");
    QTest::newRow("restricted: warned, nothing stored")
        << reinterpret_cast<void*>(&AnswerRestricted) << 1
        << QStringList{"HTTPにおける制限により Referer はフィルタリングできません"} << QStringList{};
    // This answer makes apply return 0 and gives no message, unlike the restricted one, which
    // warns the user and still counts as a success.
    QTest::newRow("required: the apply fails")
        << reinterpret_cast<void*>(&AnswerRequired) << 0 << QStringList{} << QStringList{};
    QTest::newRow("unknown answer: carries on")
        << reinterpret_cast<void*>(&AnswerUnknown) << 1 << QStringList{} << QStringList{};
  }

  void classifierAnswersAtApply() {
    QFETCH(void*, classifier);
    QFETCH(int, result);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, stored);
    FakePlatform platform;
    ProxySettings settings;
    auto page = Open<R>(settings);
    QVERIFY(page);
    // Installed after the page is open but before apply, which is the point where the answer is
    // used.
    page->setClassifier(reinterpret_cast<R::Classifier>(classifier));
    Click(page->control<QCheckBox>(R::kRemoveReferer));
    Click(page->control<QCheckBox>(R::kConvertHost));
    QCOMPARE(page->apply(settings), result);
    QCOMPARE(platform.texts(), messages);
    // Empty in all three rows, since none of these answers allows the field to be stored.
    QCOMPARE(Names(Stored(settings, true)), stored);
    QCOMPARE(settings.GetConvertHost(), 1);  // written before the switch is looked at
  }

  void conversionSwitchesGoBothWays() {
    ProxySettings settings;
    // The two switches start with opposite values and are both flipped, so a page that mixed them
    // up would be noticed.
    settings.SetConvertURL(1);
    auto page = Open<R>(settings);
    QVERIFY(page);
    QVERIFY(!page->control<QCheckBox>(R::kConvertHost)->isChecked());
    QVERIFY(page->control<QCheckBox>(R::kConvertUrl)->isChecked());
    Click(page->control<QCheckBox>(R::kConvertHost));
    Click(page->control<QCheckBox>(R::kConvertUrl));
    QCOMPARE(page->apply(settings), 1);
    QCOMPARE(settings.GetConvertHost(), 1);
    QCOMPARE(settings.GetConvertURL(), 0);
  }

  // ---- response header page ----

  // A new entry deletes its field; the value field opens only with "set".
  void newEntryStartsWithDelete() {
    FakePlatform platform;
    ProxySettings settings;
    auto page = Open<S>(settings);
    QVERIFY(page);
    const DialogSeen seen = AnswerFieldDialog(page->control<QPushButton>(S::kNewField), "X-Powered-By");
    QVERIFY(seen.shown);
    QCOMPARE(seen.caption, QString("レスポンスヘッダ設定"));
    QCOMPARE(seen.label, QString("追加するフィルタ対象レスポンスヘッダ"));
    auto* value = page->control<QLineEdit>(S::kValue);
    // The new entry is selected right away, which is why the radios below already show its state.
    QCOMPARE(page->control<QListWidget>(S::kFieldList)->currentRow(), 0);
    QVERIFY(page->control<QRadioButton>(S::kRemove)->isChecked());
    QVERIFY(!page->control<QRadioButton>(S::kSetValue)->isChecked());
    QVERIFY(!value->isEnabled());
    QCOMPARE(page->entries().at(0).deleteField, 1);

    // Choosing "set" turns the entry's delete flag off and opens the value field, so the text
    // typed next belongs to this entry.
    Click(page->control<QRadioButton>(S::kSetValue));
    QVERIFY(value->isEnabled());
    QVERIFY(!page->control<QRadioButton>(S::kRemove)->isChecked());
    TypeInto(value, "none");
    QCOMPARE(page->apply(settings), 1);
    const auto stored = Stored(settings, false);
    QCOMPARE(stored.size(), size_t(1));
    QCOMPARE(stored[0].name, std::string("X-Powered-By"));
    QCOMPARE(stored[0].deleteField, 0);
    QCOMPARE(stored[0].value, std::string("none"));
    QVERIFY(platform.messages.isEmpty());
  }

  // Names are compared whole and without regard to case.
  void duplicateNames() {
    FakePlatform platform;
    ProxySettings settings;
    settings.SetResFilter(0, "Server", "", 1);
    settings.SetResFilter(1, "X-Cache", "", 1);
    auto page = Open<S>(settings);
    QVERIFY(page);
    // Begins with a name that is already listed but is a different header, so it has to be
    // accepted.
    QVERIFY(AnswerFieldDialog(page->control<QPushButton>(S::kNewField), "X-Cache-Lookup").shown);
    QVERIFY(AnswerFieldDialog(page->control<QPushButton>(S::kNewField), "x-cache").shown);
    QCOMPARE(platform.texts(), QStringList{"既に同じヘッダオプションが登録されています"});
    // The refused name leads to the entry already present, which is row 1, not to the row added
    // just before.
    QCOMPARE(page->control<QListWidget>(S::kFieldList)->currentRow(), 1);
    QVERIFY(AnswerFieldDialog(page->control<QPushButton>(S::kNewField), "").shown);  // nothing
    QCOMPARE(Names(page->entries()), (QStringList{"Server", "X-Cache", "X-Cache-Lookup"}));
  }

  void classifierRefusalsInTheDialogs() {
    const QString required = ResponseNameAnswering(FieldClass::FieldRequired);
    const QString restricted = ResponseNameAnswering(FieldClass::FieldRestricted);
    // Without this check an empty name would reach the dialog, where it adds nothing and gives no
    // message, and the failure below would be hard to understand.
    QVERIFY2(!required.isEmpty() && !restricted.isEmpty(), "no candidate name is refused by the classifier");
    FakePlatform platform;
    ProxySettings settings;
    settings.SetResFilter(0, "Server", "", 1);
    auto page = Open<S>(settings);
    QVERIFY(page);
    auto* newButton = page->control<QPushButton>(S::kNewField);
    QVERIFY(AnswerFieldDialog(newButton, required).shown);
    // Blanks around the name and other letter case must not get a refused header past the check.
    QVERIFY(AnswerFieldDialog(newButton, "  " + restricted.toLower() + " ").shown);
    QCOMPARE(platform.texts(), (QStringList{"HTTPプロトコルの通信に必要なヘッダは操作できません",
                                            "HTTPプロトコル上の制約のため、このヘッダは操作できません"}));
    // Drops the two messages from adding, so the next comparison covers the change dialog alone.
    platform.messages.clear();
    page->control<QListWidget>(S::kFieldList)->setCurrentRow(0);
    auto* changeButton = page->control<QPushButton>(S::kChangeField);
    const DialogSeen seen = AnswerFieldDialog(changeButton, required);
    QCOMPARE(seen.caption, QString("レスポンスヘッダ変更"));
    QCOMPARE(seen.label, QString("フィルタ対象レスポンスヘッダ(Server)の変更"));
    QCOMPARE(seen.preset, QString("Server"));
    QVERIFY(AnswerFieldDialog(changeButton, restricted).shown);
    // The wording for a restricted name differs slightly between adding and changing, so the two
    // expectations cannot share one string.
    QCOMPARE(platform.texts(), (QStringList{"HTTPプロトコルの通信に必要なヘッダは操作できません",
                                            "HTTPプロトコルの制約のため、このヘッダは操作できません"}));
    QCOMPARE(Names(page->entries()), QStringList{"Server"});
    // Four refused attempts have left the page without an edit. The accepted name that follows
    // replaces the entry in its place.
    QVERIFY(!page->isModified());

    QVERIFY(AnswerFieldDialog(changeButton, "Via").shown);
    QCOMPARE(Names(page->entries()), QStringList{"Via"});
    QCOMPARE(page->control<QListWidget>(S::kFieldList)->item(0)->text(), QString("Via"));
  }

  void fieldDialogOffersCommonNames() {
    CFieldDialog dialog;
    QCOMPARE(dialog.windowTitle(), QString("レスポンスヘッダオプション設定"));
    QComboBox* box = dialog.nameBox();
    QVERIFY(box->isEditable());
    QCOMPARE(box->count(), 20);
    QCOMPARE(box->itemText(0), QString("Accept-Range"));
    QCOMPARE(box->itemText(19), QString("Warning"));
    // A combo box normally makes its first item current once it is filled, so the dialog has to
    // clear the text for the user to start with an empty field.
    QCOMPARE(box->currentText(), QString());
  }

  // A name refused at apply time is reported once per apply and not stored;
  // the others are stored without gaps. OK applies once, so it reports once.
  void refusedAtApplyIsReportedOnceAndSkipped() {
    const QString required = ResponseNameAnswering(FieldClass::FieldRequired);
    const QString restricted = ResponseNameAnswering(FieldClass::FieldRestricted);
    QVERIFY(!required.isEmpty() && !restricted.isEmpty());
    FakePlatform platform;
    ProxySettings settings;
    // The store takes any name through its set operation; only the page and
    // the profile load ask the classifier.
    settings.SetResFilter(0, "Server", "", 1);
    // Puts a refused name between two allowed ones, so that leaving it out would open a gap if the
    // page kept the old positions.
    settings.SetResFilter(1, required.toStdString(), "", 1);
    settings.SetResFilter(2, "X-Cache", "HIT", 0);
    settings.SetResFilter(3, restricted.toStdString(), "", 1);
    CPalisorCtrlSheet sheet(settings);
    // exec() blocks until the sheet closes, so the click on OK has to come from an action that
    // runs inside it.
    WhenModal("CPalisorCtrlSheet", [&](QDialog*) { Click(sheet.okButton()); });
    // Refused names do not keep the sheet open: it closes as accepted and the messages are all the
    // user sees.
    QCOMPARE(sheet.exec(), int(QDialog::Accepted));
    const QStringList want{QString("HTTPによる通信が不可能になるため %1 はフィルタリングできません").arg(required),
                           QString("HTTPにおける制限のため %1 はフィルタリングできません").arg(restricted)};
    // The messages follow the order of the list, required at index 1 before restricted at index 3.
    // A second apply would repeat the pair and make four.
    QCOMPARE(platform.texts(), want);
    const auto stored = Stored(settings, false);
    // X-Cache moves up from index 2 to index 1, and its value and flag, checked next, have to move
    // with it.
    QCOMPARE(Names(stored), (QStringList{"Server", "X-Cache"}));
    QCOMPARE(stored[1].value, std::string("HIT"));
    QCOMPARE(stored[1].deleteField, 0);
  }

  void selectionShowsTheEntry() {
    ProxySettings settings;
    // Has a value although its delete flag is on. The page must show that text in a disabled field
    // and write it back unchanged.
    settings.SetResFilter(0, "Server", "kept", 1);
    settings.SetResFilter(1, "X-Cache", "no-cache", 0);
    auto page = Open<S>(settings);
    QVERIFY(page);
    auto* list = page->control<QListWidget>(S::kFieldList);
    auto* value = page->control<QLineEdit>(S::kValue);
    auto* setValue = page->control<QRadioButton>(S::kSetValue);
    auto* remove = page->control<QRadioButton>(S::kRemove);
    // Loading selects nothing, so both radios are clear and the field is closed until a row is
    // chosen.
    QVERIFY(!value->isEnabled());
    QVERIFY(!setValue->isChecked() && !remove->isChecked());
    list->setCurrentRow(0);
    QCOMPARE(value->text(), QString("kept"));
    QVERIFY(remove->isChecked() && !setValue->isChecked() && !value->isEnabled());
    list->setCurrentRow(1);
    QCOMPARE(value->text(), QString("no-cache"));
    QVERIFY(setValue->isChecked() && !remove->isChecked() && value->isEnabled());
    // Moving between the two rows changes the radios and the field from code, and none of that may
    // count as an edit.
    QVERIFY(!page->isModified());
    TypeInto(value, "no-store");
    // The typed text is already in the entry before apply, so it survives the clearing of the
    // selection below.
    QCOMPARE(page->entries().at(1).value, std::string("no-store"));
    list->clearSelection();
    QVERIFY(!setValue->isChecked() && !remove->isChecked() && !value->isEnabled());
    Click(setValue);  // without a selection nothing is chosen
    QVERIFY(!setValue->isChecked());
    // Applied without a selection, which shows that the values come from the entries and not from
    // whatever the field displays.
    QCOMPARE(page->apply(settings), 1);
    QCOMPARE(Stored(settings, false).at(1).value, std::string("no-store"));
    QCOMPARE(Stored(settings, false).at(0).value, std::string("kept"));  // kept with delete on
  }

  void removingEveryEntryEmptiesTheStore() {
    ProxySettings settings;
    // Starts from an empty list whatever a new settings object holds, so the names below are the
    // only ones.
    ClearResponseFilters(settings);
    // Index 99 is past the end, so the three names are appended in this order.
    for (const char* name : {"Server", "Via", "X-Cache"}) settings.SetResFilter(99, name, "", 1);
    auto page = Open<S>(settings);
    QVERIFY(page);
    auto* list = page->control<QListWidget>(S::kFieldList);
    list->setCurrentRow(1);
    // Deletes the middle entry first, which tells removal of the selected row apart from removal
    // of the first or last.
    Click(page->control<QPushButton>(S::kDeleteField));
    QCOMPARE(Names(page->entries()), (QStringList{"Server", "X-Cache"}));
    while (list->count() > 0) {
      // Selected anew in each round, because the button acts on the selection and the row it
      // referred to has just been removed.
      list->setCurrentRow(0);
      Click(page->control<QPushButton>(S::kDeleteField));
    }
    QVERIFY(page->entries().empty());
    // With no entries left apply still has to clear the three stored records; merely writing the
    // entries it has would leave them in place.
    QCOMPARE(page->apply(settings), 1);
    QCOMPARE(settings.ResFilterCount(), 0);
  }
};

QTEST_MAIN(HeaderPagesTest)
#include "header_pages_test.moc"
