// The tray entry's state machine and its tip limit.

#include <memory>

#include <QTest>
#include <QWidget>

#include "FakeTrayBackend.h"
#include "shell/TrayIcon.h"

using namespace korvane;

// Runs TrayIcon against a fake backend whose answers the test controls, so each call's result and
// the added flag can be checked step by step. The slots ending in _data fill a table, and Qt Test
// runs the slot of the same name once for each row. The other slots build their own icon for what
// the scripts cannot show: a null window, a refresh without a tip, destruction and mouse events.
// Ownership of the fake moves into the icon, so tests that still need it keep a raw pointer.
class TrayIconTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row runs a script of operations from construction; every step
  // gives the expected answer and the added flag afterwards.
  // A: attach, S: show, R: refresh, X: remove; lower case with the tray
  // refusing (add) or failing (delete) at that step.
  void Operations_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("answers");  // 1 true, 0 false
    QTest::addColumn<QString>("added");    // flag after each step

    // X answers false here but true in the "AX" row: removal needs an attached window, not an
    // added entry.
    QTest::newRow("nothing works before attaching") << "SRX" << "000" << "000";
    QTest::newRow("attach twice") << "AA" << "10" << "00";
    QTest::newRow("remove when not added is fine") << "AX" << "11" << "00";
    QTest::newRow("refresh needs the entry") << "AR" << "10" << "00";
    QTest::newRow("show, refresh, remove") << "ASRX" << "1111" << "0110";
    QTest::newRow("show twice") << "ASS" << "110" << "011";
    // The refused s leaves the flag at 0, so R fails too; the last S shows that a refusal does not
    // block a later try.
    QTest::newRow("refused show leaves it out") << "AsRS" << "1001" << "0001";
    // The failed x answers false and the flag stays 1, which lets the following X try again and
    // clear it.
    QTest::newRow("failed delete keeps it added") << "ASxX" << "1101" << "0110";
  }
  void Operations() {
    QFETCH(QString, script);
    QFETCH(QString, answers);
    QFETCH(QString, added);

    auto backend = std::make_unique<FakeTrayBackend>();
    // Taken before the move below gives the fake away; usable only as long as the icon keeps its
    // backend.
    FakeTrayBackend* fake = backend.get();
    TrayIcon tray(std::move(backend));
    QWidget window;
    const QString tip = QStringLiteral("Korvane : キャッシュ有効");
    for (int i = 0; i < script.size(); ++i) {
      const QChar op = script[i];
      // Both switches are set anew at every step, so a refusal lasts for one operation only.
      fake->SetAccepts(op != QChar('s'));
      fake->SetDeletes(op != QChar('x'));
      bool answer = false;
      switch (op.toUpper().toLatin1()) {
        case 'A': answer = tray.AttachWindow(&window, [](TrayBackend::Mouse, QPoint) {}); break;
        case 'S': answer = tray.ShowInTray(QIcon(), tip); break;
        case 'R': answer = tray.RefreshTray(QIcon(), &tip); break;
        case 'X': answer = tray.RemoveFromTray(); break;
      }
      // The three columns are read at the same index, so a row needs as many answers and flags as
      // script letters.
      QCOMPARE(answer ? '1' : '0', answers[i].toLatin1());
      QCOMPARE(tray.IsAdded() ? '1' : '0', added[i].toLatin1());
    }
  }

  void AttachNeedsAWindow() {
    TrayIcon tray(std::make_unique<FakeTrayBackend>());
    QVERIFY(!tray.AttachWindow(nullptr, [](TrayBackend::Mouse, QPoint) {}));
    QWidget window;
    // The rejected null window must not count as attached, or this call would fail like the second
    // A in "AA".
    QVERIFY(tray.AttachWindow(&window, [](TrayBackend::Mouse, QPoint) {}));
  }

  void RefreshWithoutTipKeepsTheTip() {
    auto backend = std::make_unique<FakeTrayBackend>();
    FakeTrayBackend* fake = backend.get();
    TrayIcon tray(std::move(backend));
    QWidget window;
    tray.AttachWindow(&window, [](TrayBackend::Mouse, QPoint) {});
    QVERIFY(tray.ShowInTray(QIcon(), QStringLiteral("first")));
    QVERIFY(tray.RefreshTray(QIcon(), nullptr));
    QCOMPARE(fake->tip, QStringLiteral("first"));
  }

  void DestructionLeavesTheTray() {
    QStringList journal;
    // The journal and the window sit outside the inner block because the icon's destructor still
    // has to write "Delete" to the journal.
    QWidget window;
    {
      auto backend = std::make_unique<FakeTrayBackend>();
      backend->journal = &journal;
      TrayIcon tray(std::move(backend));
      tray.AttachWindow(&window, [](TrayBackend::Mouse, QPoint) {});
      tray.ShowInTray(QIcon(), QStringLiteral("tip"));
    }
    QCOMPARE(journal, QStringList({"Add", "Delete"}));
  }

  // Mouse events reach the attached window's handler, and only once attached.
  void EventsGoToTheAttachedHandler() {
    auto backend = std::make_unique<FakeTrayBackend>();
    FakeTrayBackend* fake = backend.get();
    TrayIcon tray(std::move(backend));
    int seen = 0;
    // Nothing is attached yet, so this press must be lost; if it were delivered later, the
    // handler's RightDown check would fail.
    fake->Press(TrayBackend::Mouse::LeftDown);
    QWidget window;
    tray.AttachWindow(&window, [&](TrayBackend::Mouse mouse, QPoint at) {
      // A failed QCOMPARE returns from the lambda only; seen then stays 0 and the comparison after
      // the press fails as well.
      QCOMPARE(mouse, TrayBackend::Mouse::RightDown);
      QCOMPARE(at, QPoint(7, 9));
      ++seen;
    });
    fake->Press(TrayBackend::Mouse::RightDown, QPoint(7, 9));
    QCOMPARE(seen, 1);
  }

  void TipIsCutAtACharacterBoundary_data() {
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QString>("want");
    const QString a63(63, QChar('a'));
    QTest::newRow("fits") << QStringLiteral("Korvane : 停止中") << QStringLiteral("Korvane : 停止中");
    QTest::newRow("63 bytes stay") << a63 << a63;
    QTest::newRow("64 bytes lose one") << a63 + "b" << a63;
    // 61 ASCII bytes and a three-byte character end at 64: the character goes whole.
    QTest::newRow("no half character") << QString(61, QChar('a')) + QStringLiteral("中")
                                       << QString(61, QChar('a'));
    // 60 + 3 bytes make exactly 63, so only the x, byte 64, is dropped.
    QTest::newRow("a character that ends at 63 stays")
        << QString(60, QChar('a')) + QStringLiteral("中x") << QString(60, QChar('a')) + QStringLiteral("中");
    // Each line of a longer tip is held to the limit by itself.
    QTest::newRow("lines each cut") << a63 + "b\n" + a63 + "\nshort" << a63 + "\n" + a63 + "\nshort";
  }
  void TipIsCutAtACharacterBoundary() {
    QFETCH(QString, tip);
    QFETCH(QString, want);
    QCOMPARE(TrayIcon::CutTip(tip), want);
    // Measured in UTF-8 because QString::size() counts UTF-16 units: 中 is one unit but three
    // bytes.
    for (const QString& line : TrayIcon::CutTip(tip).split('\n'))
      QVERIFY(line.toUtf8().size() <= TrayIcon::kMaxTipBytes);
  }
};

// The generated main creates the application object, which must exist before any QWidget is built.
QTEST_MAIN(TrayIconTest)
#include "tray_icon_test.moc"
