// The desktop program in both of its languages: Japanese, the source texts
// and the default, and English when the locale asks for it. Every text a user
// can see (widget texts, actions, tool tips, window titles, the options
// sheet's tabs and description texts, the help page, the service's message
// texts) is walked; under English none may be left in Japanese. Also the
// keyboard accelerators of each options page, which must not collide with
// each other or with the sheet's buttons, in either language.

#include <memory>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>

#include "FakeTrayBackend.h"
#include "RecordingMessageSink.h"
#include "ShellTestKit.h"
#include "shell/ApplicationSetup.h"
#include "shell/CAboutDlg.h"
#include "shell/CMainFrame.h"
#include "shell/CommandId.h"
#include "shell/HelpPage.h"
#include "shell/MessageBoxSink.h"
#include "shell/options/CAddressDialog.h"
#include "shell/options/CFieldDialog.h"
#include "shell/options/CPalisorCtrlSheet.h"
#include "shell/options/CPathDialog.h"
#include "shell/options/CServerSettingPage.h"

using namespace korvane;

namespace {

// Kana, CJK punctuation and ideographs, and the full- and half-width forms.
bool HasJapanese(const QString& text) {
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= 0x3000 && u <= 0x30FF) || (u >= 0x3400 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF))
      return true;
  }
  return false;
}

// Every text of `root` and its children a user can see, each with where it is.
struct Texts {
  QList<QPair<QString, QString>> items;  // where, text

  void Add(const QString& where, const QString& text) {
    if (!text.isEmpty()) items.append({where, text});
  }
  void AddAction(const QString& where, QAction* a) {
    const QString at = where + "/action:" + a->text();
    Add(at + " text", a->text());
    Add(at + " tip", a->toolTip());
    Add(at + " status", a->statusTip());
    if (QMenu* menu = a->menu()) AddMenu(at, menu);
  }
  void AddMenu(const QString& where, QMenu* menu) {
    Add(where + "/menu title", menu->title());
    for (QAction* a : menu->actions()) AddAction(where + "/" + menu->title(), a);
  }
  void AddWidget(QWidget* root) {
    QList<QWidget*> all = root->findChildren<QWidget*>();
    all.prepend(root);
    for (QWidget* w : all) {
      const QString where = QString::fromLatin1(w->metaObject()->className()) + ":" + w->objectName();
      if (w->isWindow()) Add(where + " title", w->windowTitle());
      Add(where + " tip", w->toolTip());
      Add(where + " status", w->statusTip());
      Add(where + " what's this", w->whatsThis());
      if (auto* l = qobject_cast<QLabel*>(w)) Add(where + " label", l->text());
      if (auto* b = qobject_cast<QAbstractButton*>(w)) Add(where + " button", b->text());
      if (auto* g = qobject_cast<QGroupBox*>(w)) Add(where + " group", g->title());
      if (auto* e = qobject_cast<QLineEdit*>(w)) Add(where + " placeholder", e->placeholderText());
      if (auto* t = qobject_cast<QTabWidget*>(w))
        for (int i = 0; i < t->count(); ++i) Add(where + " tab", t->tabText(i));
      if (auto* m = qobject_cast<QMenu*>(w)) AddMenu(where, m);
      for (QAction* a : w->actions()) AddAction(where, a);
    }
  }
  // The description texts of every control of every page.
  void AddHelpTexts(CPalisorCtrlSheet& sheet) {
    for (int i = 0; i < CPalisorCtrlSheet::kPageCount; ++i) {
      CPalisorPropertyPage* page = sheet.page(i);
      for (QWidget* w : page->findChildren<QWidget*>()) {
        const QVariant id = w->property("controlId");
        if (id.isValid()) Add(sheet.tabs()->tabText(i) + " help of " + id.toString(), page->helpText(id.toInt()));
      }
    }
  }
};

// A frame with its options sheet, about box and help window, and the small
// dialogs of the sheet, made after the language was chosen.
struct Desktop {
  explicit Desktop(bool english, std::function<void(ProxySettings&)> prepare = {}) : setup(english) {
    if (prepare) prepare(settings);
    auto backend = std::make_unique<FakeTrayBackend>(true);
    frame = std::make_unique<CMainFrame>(settings, service, messages, std::move(backend));
    frame->SetUrlOpener([](const QUrl&) { return false; });
    frame->SetHelpDirectory(QString());
    frame->Create([this](CMainFrame* f) -> QDialog* { return new CPalisorCtrlSheet(settings, f); });
    frame->SyncMenuChecks();
    frame->SyncToolBar();
    frame->UpdateCommandUI();
    frame->SendCommand(kCmdHelp);  // no browser: the program's own window
  }
  CPalisorCtrlSheet& Sheet() { return *qobject_cast<CPalisorCtrlSheet*>(frame->OptionsSheet()); }

  Texts All() {
    Texts t;
    t.AddWidget(frame.get());
    t.Add("tray tip", frame->StateTip());
    t.AddMenu("tray", frame->TrayMenu());
    t.AddAction("tool bar", frame->ToolBar()->toggleViewAction());
    t.AddWidget(&Sheet());
    t.AddHelpTexts(Sheet());
    if (frame->HelpWindow()) t.AddWidget(frame->HelpWindow());
    CAboutDlg about;
    t.AddWidget(&about);
    CAddressDialog address;
    CPathDialog path;
    CFieldDialog field;
    for (QWidget* w : std::initializer_list<QWidget*>{&address, &path, &field}) t.AddWidget(w);
    return t;
  }

  ApplicationSetup setup;
  ProxySettings settings;
  FakeService service{settings};
  RecordingMessageSink messages;
  std::unique_ptr<CMainFrame> frame;
};

// The accelerator letters of the texts, lower case.
QStringList Mnemonics(const QStringList& texts) {
  QStringList letters;
  static const QRegularExpression kAmp(QStringLiteral("&([^&])"));
  for (const QString& t : texts) {
    const QRegularExpressionMatch m = kAmp.match(QString(t).replace("&&", ""));
    if (m.hasMatch()) letters << m.captured(1).toLower();
  }
  return letters;
}

QString Duplicates(const QStringList& letters) {
  QStringList twice;
  for (const QString& l : letters)
    if (letters.count(l) > 1 && !twice.contains(l)) twice << l;
  return twice.join(",");
}

const char kServiceText[] =
    "ログファイル(/tmp/x.log)が開けないため、ログ出力をOFFに設定します。\r\n"
    "正しいパスを設定した後、ログ出力を手動でONに再設定してください。";

}  // namespace

class LanguageTest : public QObject {
  Q_OBJECT

 private slots:
  void EnglishLeavesNoJapaneseVisible() {
    Desktop desktop(true);
    QVERIFY(desktop.setup.English());
    const Texts texts = desktop.All();
    QVERIFY(texts.items.size() > 150);
    QStringList left;
    for (const auto& [where, text] : texts.items)
      if (HasJapanese(text)) left << where + ": " + text;
    QVERIFY2(left.isEmpty(), qPrintable(left.join("\n")));

    QCOMPARE(desktop.frame->menuBar()->actions().first()->text(), QStringLiteral("&Proxy"));
    QCOMPARE(desktop.Sheet().tabs()->tabText(0), QStringLiteral("Server 1"));
    QCOMPARE(desktop.frame->ToolBar()->toggleViewAction()->text(), QStringLiteral("Toolbar"));
    QCOMPARE(desktop.frame->StateTip(), QStringLiteral("Korvane : cache on"));
    QVERIFY(!HasJapanese(QString::fromUtf8(HelpPage::Content())));
    QVERIFY(HelpPage::Content().contains("Getting started"));
    QCOMPARE(MessageBoxSink::ShownText(kServiceText),
             QStringLiteral("The log file (/tmp/x.log) cannot be opened, so logging is switched off.\r\n"
                            "Set a correct path, then switch logging on again by hand."));
  }

  // English counts take their singular and plural, the menu item that opens
  // a dialog ends in an ellipsis, and the port-in-use message keeps its last
  // sentence on one line. Japanese keeps the pane text as it always was.
  void EnglishWording() {
    {
      Desktop desktop(true, [](ProxySettings& s) { s.SetParallelProcess(1); });
      desktop.service.tunnels = 1;
      desktop.frame->UpdateCommandUI();
      QCOMPARE(desktop.frame->Pane(1)->text(), QStringLiteral("Max 1 connection, 1 tunnel"));
      QCOMPARE(desktop.frame->StateTip(), QStringLiteral("Korvane : cache on, 1 tunnel"));
      desktop.service.tunnels = 2;
      desktop.frame->UpdateCommandUI();
      QCOMPARE(desktop.frame->Pane(1)->text(), QStringLiteral("Max 1 connection, 2 tunnels"));
      QCOMPARE(desktop.frame->MenuAction(kCmdOptions)->text(), QString::fromUtf8("&Options…"));
      QCOMPARE(desktop.frame->TrayAction(kCmdOptions)->text(), QString::fromUtf8("&Options…"));
      const QString port = MessageBoxSink::ShownText(
          "プロキシサーバを開始できません。（既に別のアプリケーションがTCP/IPポート(%s)を使用しています。）\n\n"
          "同じ設定でこのソフトを複数起動できません。\n"
          "また、Iniファイルの[%s]セクションの ListenPort= に設定したTCP/IPポート番号を、他のソフトが\n"
          "使用していないか確認してください。");
      QVERIFY2(port.split('\n').last().startsWith("Also check") && port.endsWith("of the ini file."),
               qPrintable(port));
    }
    {
      Desktop desktop(true);
      QCOMPARE(desktop.frame->Pane(1)->text(), QStringLiteral("Max 8 connections"));
    }
    Desktop desktop(false, [](ProxySettings& s) { s.SetParallelProcess(1); });
    desktop.service.tunnels = 1;
    desktop.frame->UpdateCommandUI();
    QCOMPARE(desktop.frame->Pane(1)->text(), QStringLiteral("Max 1 connections, 1 tunnels"));
    QCOMPARE(desktop.frame->StateTip(), QString::fromUtf8("Korvane : キャッシュ有効、トンネル 1 本"));
  }

  void JapaneseKeepsTheSourceTexts() {
    Desktop desktop(false);
    QVERIFY(!desktop.setup.English());
    QCOMPARE(desktop.frame->menuBar()->actions().first()->text(), QString::fromUtf8("ﾌﾟﾛｷｼ(&P)"));
    QCOMPARE(desktop.frame->MenuAction(kCmdPaste)->text(), QString::fromUtf8("貼り付け(&P)\tCtrl+V"));
    QCOMPARE(desktop.Sheet().windowTitle(), QString::fromUtf8("Korvaneの設定"));
    QCOMPARE(desktop.Sheet().tabs()->tabText(1), QString::fromUtf8("サーバ設定２"));
    QCOMPARE(desktop.frame->ToolBar()->toggleViewAction()->text(), QString::fromUtf8("ﾂｰﾙ ﾊﾞｰ"));
    QVERIFY(QString::fromUtf8(HelpPage::Content()).contains(QString::fromUtf8("目次")));
    QCOMPARE(desktop.frame->StateTip(), QString::fromUtf8("Korvane : キャッシュ有効"));
    QCOMPARE(MessageBoxSink::ShownText(kServiceText), QString::fromUtf8(kServiceText));
    // No English leaks into the Japanese program.
    for (const auto& [where, text] : desktop.All().items)
      QVERIFY2(!text.contains(QStringLiteral("&Proxy")) && text != QStringLiteral("Server 1"),
               qPrintable(where));
  }

  // Every text in the translation file has its finished translation, so a
  // text added later without one is caught here.
  void TheTranslationFileIsComplete() {
    QFile ts(QStringLiteral(KORVANE_TS_FILE));
    QVERIFY(ts.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(ts.readAll());
    QVERIFY(text.count(QStringLiteral("<message>")) > 200);
    QVERIFY2(!text.contains(QStringLiteral("type=\"unfinished\"")), "unfinished translations");
    QVERIFY2(!text.contains(QStringLiteral("<translation></translation>")), "empty translations");
    // A text whose class lupdate could not tell lands in an unnamed context
    // and is never found at run time.
    QVERIFY2(!text.contains(QStringLiteral("<name></name>")), "texts without a context");
  }

  void PageAcceleratorsAreUnique_data() {
    QTest::addColumn<bool>("english");
    QTest::newRow("Japanese") << false;
    QTest::newRow("English") << true;
  }
  void PageAcceleratorsAreUnique() {
    QFETCH(bool, english);
    Desktop desktop(english);
    CPalisorCtrlSheet& sheet = desktop.Sheet();
    const QStringList buttons = {sheet.okButton()->text(), sheet.cancelButton()->text(),
                                 sheet.applyButton()->text()};
    QVERIFY(Mnemonics(buttons).contains("a"));
    for (int i = 0; i < CPalisorCtrlSheet::kPageCount; ++i) {
      QStringList texts = buttons;
      for (QWidget* w : sheet.page(i)->findChildren<QWidget*>()) {
        if (auto* b = qobject_cast<QAbstractButton*>(w)) texts << b->text();
        if (auto* l = qobject_cast<QLabel*>(w); l && l->buddy()) texts << l->text();
        if (auto* g = qobject_cast<QGroupBox*>(w)) texts << g->title();
      }
      QVERIFY2(Duplicates(Mnemonics(texts)).isEmpty(),
               qPrintable(sheet.tabs()->tabText(i) + ": " + Duplicates(Mnemonics(texts))));
    }
    // The menu bar, and each menu's items.
    QStringList titles;
    for (QAction* a : desktop.frame->menuBar()->actions()) {
      titles << a->text();
      QStringList items;
      for (QAction* item : a->menu()->actions()) items << item->text();
      QVERIFY2(Duplicates(Mnemonics(items)).isEmpty(), qPrintable(a->text()));
    }
    QVERIFY(Duplicates(Mnemonics(titles)).isEmpty());
  }

  // The options sheet fits a 1280x720 screen, and 1366x768 at scale 1.25
  // (1093x614 in the sheet's own pixels), with room for a title bar: every
  // page and its buttons can be reached with the mouse.
  void SheetFitsSmallScreens_data() { PageAcceleratorsAreUnique_data(); }
  void SheetFitsSmallScreens() {
    QFETCH(bool, english);
    Desktop desktop(english);
    CPalisorCtrlSheet& sheet = desktop.Sheet();
    QVERIFY(sheet.loadAll() == 1);
    const QSize hint = sheet.sizeHint();
    qInfo("sheet size hint %dx%d, minimum %dx%d", hint.width(), hint.height(),
          sheet.minimumSizeHint().width(), sheet.minimumSizeHint().height());
    for (int i = 0; i < CPalisorCtrlSheet::kPageCount; ++i)
      qInfo("page %d: %dx%d", i, sheet.page(i)->sizeHint().width(), sheet.page(i)->sizeHint().height());
    // Every tab shows whole, without scroll arrows, at the sheet's size.
    QVERIFY(!sheet.tabs()->usesScrollButtons());
    sheet.resize(hint);
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    QTabBar* bar = sheet.tabs()->tabBar();
    const QRect last = bar->tabRect(bar->count() - 1);
    QVERIFY2(last.right() < bar->width() && bar->width() <= sheet.tabs()->width(),
             qPrintable(QStringLiteral("last tab ends at %1 of %2").arg(last.right()).arg(bar->width())));
    sheet.hide();
    constexpr int kTitleBar = 40;
    for (const QSize screen : {QSize(1280, 720), QSize(1366 * 4 / 5, 768 * 4 / 5)}) {
      QVERIFY2(hint.width() <= screen.width() && hint.height() + kTitleBar <= screen.height(),
               qPrintable(QStringLiteral("%1x%2 on %3x%4").arg(hint.width()).arg(hint.height())
                              .arg(screen.width()).arg(screen.height())));
    }
  }

  // The edit fields of the server page's groups start at one x in each of its
  // two columns, whatever the lengths of their labels in either language.
  void ServerPageFieldsLineUp_data() { PageAcceleratorsAreUnique_data(); }
  void ServerPageFieldsLineUp() {
    QFETCH(bool, english);
    Desktop desktop(english);
    CPalisorCtrlSheet& sheet = desktop.Sheet();
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    CServerSettingPage* page = sheet.serverPage();
    using P = CServerSettingPage;
    const int left = page->control<QLineEdit>(P::kListenPort)->mapTo(page, QPoint()).x();
    for (int id : {P::kParallelProcess, P::kKeepAliveIdle, P::kProxyAddr, P::kProxyPort, P::kTunnelPorts,
                   P::kTunnelIdle, P::kMaxTunnels})
      QCOMPARE(page->control<QLineEdit>(id)->mapTo(page, QPoint()).x(), left);
    const int right = page->control<QLineEdit>(P::kTimeout)->mapTo(page, QPoint()).x();
    QVERIFY(right > left);
    for (int id : {P::kRetry, P::kPassHosts, P::kExtraRootsFile})
      QCOMPARE(page->control<QLineEdit>(id)->mapTo(page, QPoint()).x(), right);
    sheet.hide();
  }
};

QTEST_MAIN(LanguageTest)
#include "language_test.moc"
