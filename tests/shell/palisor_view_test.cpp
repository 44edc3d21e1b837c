// The log view: appending at the end, the trimming rule, and appends from
// worker threads that never wait for the GUI thread.

#include <atomic>
#include <thread>
#include <vector>

#include <QTest>
#include <QClipboard>
#include <QGuiApplication>
#include <QTextCursor>

#include "log/LogView.h"
#include "shell/CPalisorView.h"

using namespace korvane;

namespace {

// Lets the queued appends reach the view.
void Drain() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

QString Chars(int n, char c = 'x') { return QString(n, QChar(c)); }

}  // namespace

class PalisorViewTest : public QObject {
  Q_OBJECT

 private slots:
  void DefaultLimitIsTheModernOne() {
    CPalisorView view;
    QCOMPARE(view.textLimit(), 60000);
    QCOMPARE(view.trimMark(), 0);
    QCOMPARE(view.TextLength(), 0);
    QCOMPARE(view.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(view.lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QVERIFY(!view.isReadOnly());
  }

  // Each row is a run of appends to a view limited to 100 characters; append
  // i is made of the letter 'a' + i. After each append the mark and the length
  // held are checked, at the end the text itself ("b10c40" is 10 b, 40 c).
  void TrimRule_data() {
    QTest::addColumn<QList<int>>("appends");
    QTest::addColumn<QList<int>>("marks");
    QTest::addColumn<QList<int>>("lengths");
    QTest::addColumn<QString>("text");

    QTest::newRow("exactly half is not past half")
        << QList<int>{50, 10} << QList<int>{0, 0} << QList<int>{50, 60} << "a50b10";
    QTest::newRow("one past half records the length")
        << QList<int>{51, 10, 10} << QList<int>{0, 51, 51} << QList<int>{51, 61, 71}
        << "a51b10c10";
    QTest::newRow("at the limit nothing is cut")
        << QList<int>{51, 10, 39, 5} << QList<int>{0, 51, 51, 51} << QList<int>{51, 61, 100, 105}
        << "a51b10c39d5";
    QTest::newRow("past the limit the text up to the mark goes, then a new mark")
        << QList<int>{51, 10, 40, 5, 5} << QList<int>{0, 51, 51, 0, 55}
        << QList<int>{51, 61, 101, 55, 60} << "b10c40d5e5";
    QTest::newRow("one append larger than the limit")
        << QList<int>{150, 1, 1} << QList<int>{0, 150, 0} << QList<int>{150, 151, 2} << "b1c1";
  }
  void TrimRule() {
    QFETCH(QList<int>, appends);
    QFETCH(QList<int>, marks);
    QFETCH(QList<int>, lengths);
    QFETCH(QString, text);

    CPalisorView view(nullptr, 100);
    for (int i = 0; i < appends.size(); ++i) {
      view.AppendOnGuiThread(Chars(appends[i], char('a' + i)));
      QCOMPARE(view.trimMark(), marks[i]);
      QCOMPARE(view.TextLength(), lengths[i]);
    }
    QString want;
    for (int i = 0; i < text.size();) {
      const QChar letter = text[i++];
      int n = 0;
      while (i < text.size() && text[i].isDigit()) n = n * 10 + text[i++].digitValue();
      want += QString(n, letter);
    }
    QCOMPARE(view.toPlainText(), want);
  }

  // The user deleted text after the mark was taken, so the mark lies past the
  // end: the cut takes what is there and the new text still arrives.
  void MarkPastTheEndOfAShortenedText() {
    CPalisorView view(nullptr, 100);
    view.AppendOnGuiThread(Chars(150, 'a'));
    view.AppendOnGuiThread(Chars(1, 'b'));
    QCOMPARE(view.trimMark(), 150);
    QTextCursor c(view.document());
    c.setPosition(0);
    c.setPosition(31, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    QCOMPARE(view.TextLength(), 120);
    view.AppendOnGuiThread(QStringLiteral("z"));
    QCOMPARE(view.toPlainText(), QStringLiteral("z"));
    QCOMPARE(view.trimMark(), 0);
  }

  // Texts that queued up while the GUI thread was busy are taken in one go,
  // with the same result as appending them one at a time.
  void BatchMatchesOneByOne() {
    CPalisorView single(nullptr, 300);
    CPalisorView batched(nullptr, 300);
    QStringList texts;
    unsigned seed = 7;
    for (int i = 0; i < 500; ++i) {
      seed = seed * 1103515245u + 12345u;
      texts << Chars(1 + int(seed >> 16) % 90, char('a' + i % 26));
    }
    for (int start = 0; start < texts.size();) {
      seed = seed * 1103515245u + 12345u;
      const int n = 1 + int(seed >> 16) % 40;
      const QStringList chunk = texts.mid(start, n);
      for (const QString& t : chunk) single.AppendOnGuiThread(t);
      batched.AppendBatch(chunk);
      QCOMPARE(batched.trimMark(), single.trimMark());
      QCOMPARE(batched.toPlainText(), single.toPlainText());
      start += n;
    }
  }

  // A long run: the text never grows past the limit plus one append, and what
  // is cut is always the oldest part.
  void LongRunStaysBoundedAndKeepsTheNewest() {
    CPalisorView view(nullptr, 2000);
    int maxSeen = 0;
    for (int i = 0; i < 400; ++i) {
      const QString line = QStringLiteral("-- line %1\n").arg(i, 5, 10, QChar('0'));
      view.AppendOnGuiThread(line);
      maxSeen = std::max(maxSeen, view.TextLength());
    }
    QVERIFY2(maxSeen <= 2000 + 12, qPrintable(QString::number(maxSeen)));
    const QString text = view.toPlainText();
    QVERIFY(text.endsWith(QStringLiteral("-- line 00399\n")));
    QVERIFY(!text.contains(QStringLiteral("-- line 00000\n")));
    // Nothing is cut inside the newest half.
    QVERIFY(text.contains(QStringLiteral("-- line 00350\n")));
  }

  void AppendMovesCaretToTheEndAndIsNotUndoable() {
    CPalisorView view(nullptr, 1000);
    view.AppendOnGuiThread(QStringLiteral("first\n"));
    // The user selects something and types.
    QTextCursor c = view.textCursor();
    c.setPosition(0);
    c.setPosition(3, QTextCursor::KeepAnchor);
    view.setTextCursor(c);
    view.document()->setModified(true);
    view.AppendOnGuiThread(QStringLiteral("second\n"));
    QCOMPARE(view.textCursor().position(), view.TextLength());
    QVERIFY(!view.textCursor().hasSelection());
    QVERIFY(!view.document()->isModified());
    QVERIFY(!view.document()->isUndoAvailable());
    QCOMPARE(view.toPlainText(), QStringLiteral("first\nsecond\n"));
  }

  void CrLfBecomesOneLineBreak() {
    CPalisorView view;
    view.AppendText("-- a\r\n-- b\r\n");
    Drain();
    QCOMPARE(view.toPlainText(), QStringLiteral("-- a\n-- b\n"));
    QCOMPARE(view.document()->blockCount(), 3);
  }

  // A worker appends while the GUI thread is not running its loop (it is
  // waiting for that worker, as Stop does): the append must not wait.
  void WorkerAppendNeverWaitsForTheGuiThread() {
    CPalisorView view;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
      view.AppendText("-- from a worker\r\n");
      returned = true;
    });
    worker.join();
    QVERIFY(returned);
    QCOMPARE(view.TextLength(), 0);  // not yet on the GUI thread
    Drain();
    QCOMPARE(view.toPlainText(), QStringLiteral("-- from a worker\n"));
  }

  // Texts from several workers all arrive, each whole, each worker's in order.
  void ManyWorkersKeepTheirOrder() {
    CPalisorView view;
    constexpr int kWorkers = 4, kLines = 200;
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
      workers.emplace_back([&view, w] {
        for (int i = 0; i < kLines; ++i) {
          const std::string line = "-- w" + std::to_string(w) + " " + std::to_string(i) + "\r\n";
          view.AppendText(line);
        }
      });
    for (auto& t : workers) t.join();
    Drain();
    const QStringList lines = view.toPlainText().split(QChar('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), kWorkers * kLines);
    int next[kWorkers] = {};
    for (const QString& line : lines) {
      const QStringList parts = line.split(QChar(' '));
      QCOMPARE(parts.size(), 3);
      const int w = parts[1].mid(1).toInt();
      QCOMPARE(parts[2].toInt(), next[w]);
      ++next[w];
    }
  }

  // What the user types or pastes stops at the control's capacity; what the
  // proxy appends is bounded by trimming instead.
  void UserInputStopsAtTheCapacity() {
    CPalisorView view;
    view.setPlainText(Chars(CPalisorView::kCapacity - 2));
    view.moveCursor(QTextCursor::End);
    QTest::keyClicks(&view, QStringLiteral("abc"));
    QCOMPARE(view.TextLength(), CPalisorView::kCapacity);
    QVERIFY(view.toPlainText().endsWith(QStringLiteral("xab")));
    // Backspace still works at the limit, and room made is room to type.
    QTest::keyClick(&view, Qt::Key_Backspace);
    QTest::keyClicks(&view, QStringLiteral("z"));
    QVERIFY(view.toPlainText().endsWith(QStringLiteral("xaz")));

    // Pasting over a selection counts the selection as room.
    QTextCursor c = view.textCursor();
    c.setPosition(0);
    c.setPosition(5, QTextCursor::KeepAnchor);
    view.setTextCursor(c);
    QGuiApplication::clipboard()->setText(QStringLiteral("1234567890"));
    view.paste();
    QCOMPARE(view.TextLength(), CPalisorView::kCapacity);
    QVERIFY(view.toPlainText().startsWith(QStringLiteral("12345x")));
  }

  // Through the log's own entry points: the title of a header dump arrives
  // with its block; a text of 2048 bytes or more is dropped, the title is not.
  void ShowLineReachesTheAttachedView() {
    CPalisorView view;
    view.AttachToLog();
    ShowLine("-- %s %d\r\n", "status", 200);
    const std::string block = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    DumpHeader("-- header (%ld bytes)\r\n", block.data(), static_cast<long>(block.size()));
    const std::string big(3000, 'h');
    DumpHeader("-- big header (%ld bytes)\r\n", big.data(), static_cast<long>(big.size()));
    view.DetachFromLog();
    ShowLine("-- after detach\r\n");
    Drain();
    const QString text = view.toPlainText();
    QVERIFY(text.startsWith(QStringLiteral("-- status 200\n")));
    QVERIFY(text.contains(QStringLiteral("-- header (27 bytes)\nGET / HTTP/1.1\nHost: a\n\n")));
    QVERIFY(text.contains(QStringLiteral("-- big header (3000 bytes)\n")));
    QVERIFY(!text.contains(QStringLiteral("hhhh")));
    QVERIFY(!text.contains(QStringLiteral("after detach")));
  }

};

QTEST_MAIN(PalisorViewTest)
#include "palisor_view_test.moc"
