/*
 * Checks how log text travels from the show and dump calls to the one attached view: formatted,
 * with passwords and cookies hidden and stray control bytes escaped, then handed over as whole
 * appends. The fixture attaches a recording view before each test, and the tests compare the
 * appends it recorded. The attached view, its lock and the lock waits are shared by the whole
 * process, so a test that changes them must leave them fit for the next.
 */
#include "log/LogView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace korvane;

namespace {

using namespace std::chrono_literals;

// Keeps each append as its own entry, so tests can count calls as well as compare text. The mutex
// lets appends arrive from several threads.
class RecordingView : public LogView {
 public:
  void AppendText(std::string_view text) override {
    std::lock_guard<std::mutex> hold(mutex);
    texts.emplace_back(text);
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> hold(mutex);
    return texts;
  }
  std::mutex mutex;
  std::vector<std::string> texts;
};

class LogViewTest : public ::testing::Test {
 protected:
  void SetUp() override { AttachLogView(&view); }
  // Detaching comes before the fixture destroys the view, or a later line could reach a dead
  // object. The waits are set again because one test shortens them for the whole process.
  void TearDown() override {
    DetachLogView(&view);
    SetLogViewLockWaits(2000ms, 1000ms);
  }
  RecordingView view;
};

TEST_F(LogViewTest, ShowLineFormatsAndMasks) {
  ShowLine("-- Connect to %s:%d\r\n", "example.test", 80);
  ShowLine("-- URL [%s]\r\n", "http://u:pw@h/");
  ShowLine("%s", "");  // an empty text is still one append
  EXPECT_EQ((std::vector<std::string>{"-- Connect to example.test:80\r\n",
                                      "-- URL [http://u:***@h/]\r\n", ""}),
            view.Texts());
}

TEST_F(LogViewTest, TextsOfTheLimitOrLongerAreDroppedWhole) {
  // The limit counts bytes: 2047 is the longest text shown, and 2048 is dropped rather than cut.
  // Each case goes through both ShowLine and ShowText, so a shown length gives two appends.
  const struct {
    std::size_t length;
    bool shown;
  } kCases[] = {{2046, true}, {2047, true}, {2048, false}, {5000, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.length);
    view.texts.clear();
    std::string text(c.length, 'x');
    ShowLine("%s", text.c_str());
    ShowText(text);
    EXPECT_EQ(c.shown ? 2u : 0u, view.Texts().size());
  }
}

TEST_F(LogViewTest, DumpHeaderShowsTitleAndMaskedBlock) {
  std::string block = "GET http://h/ HTTP/1.1\r\nHost: h\r\nCookie: sid=abc\r\n\r\n";
  DumpHeader("-- Original request header [%ld Bytes]\r\n", block.data(),
             static_cast<long>(block.size()));
  EXPECT_EQ((std::vector<std::string>{
                "-- Original request header [52 Bytes]\r\n",
                "GET http://h/ HTTP/1.1\r\nHost: h\r\nCookie: <hidden, 7 bytes>\r\n\r\n"}),
            view.Texts());
}

TEST_F(LogViewTest, DumpHeaderOfAnOverlongBlockShowsOnlyTheTitle) {
  // Title and block are measured separately: 3000 bytes is over the limit, yet the short title
  // still goes out.
  std::string block(3000, 'h');
  DumpHeader("-- Original response header. [%ld Bytes]\r\n", block.data(), 3000);
  EXPECT_EQ(std::vector<std::string>{"-- Original response header. [3000 Bytes]\r\n"},
            view.Texts());
}

TEST_F(LogViewTest, TitleAndBlockStayTogetherUnderConcurrentLines) {
  constexpr int kRounds = 200;
  std::atomic<bool> go{false};
  std::thread dumper([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) DumpHeader("T[%ld]\r\n", "BLOCK\r\n", 7);
  });
  std::thread liner([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) ShowLine("-- line\r\n");
  });
  go = true;
  dumper.join();
  liner.join();
  auto texts = view.Texts();
  // Each round adds a title, a block and a line, so 3 * 200 = 600 appends show that nothing was
  // dropped.
  ASSERT_EQ(static_cast<std::size_t>(3 * kRounds), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == "T[7]\r\n") {
      ASSERT_LT(i + 1, texts.size());
      EXPECT_EQ("BLOCK\r\n", texts[i + 1]) << "at " << i;
    }
  }
}

TEST_F(LogViewTest, ALineWaitsForADumpInProgressThenFollowsIt) {
  std::atomic<bool> holding{false};
  std::thread dump([&] {
    // The lock is recursive, so this thread can go on calling ShowText while holding it, and the
    // other thread's line stays out.
    std::lock_guard<std::recursive_timed_mutex> hold(LogViewLock());
    holding = true;
    std::this_thread::sleep_for(50ms);  // a slow dump
    ShowText("title\r\n");
    ShowText("block\r\n");
  });
  while (!holding) std::this_thread::yield();
  ShowLine("-- after\r\n");
  dump.join();
  EXPECT_EQ((std::vector<std::string>{"title\r\n", "block\r\n", "-- after\r\n"}), view.Texts());
}

TEST_F(LogViewTest, LinesAreDroppedWhenTheLockStaysTaken) {
  SetLogViewLockWaits(20ms, 10ms);
  std::atomic<bool> holding{false}, release{false};
  std::thread holder([&] {
    std::lock_guard<std::recursive_timed_mutex> hold(LogViewLock());
    holding = true;
    while (!release) std::this_thread::yield();
  });
  while (!holding) std::this_thread::yield();
  // The holder lets go only after both calls return, so they can finish only by timing out.
  ShowLine("-- lost\r\n");
  DumpHeader("lost %ld\r\n", "x", 1);
  release = true;
  holder.join();
  EXPECT_TRUE(view.Texts().empty());
}

TEST_F(LogViewTest, NothingIsShownWithoutASinkAndDetachIsFinal) {
  DetachLogView(&view);
  ShowLine("-- nobody\r\n");
  DumpHeader("t %ld\r\n", "b", 1);
  EXPECT_TRUE(view.Texts().empty());
  RecordingView other;
  AttachLogView(&other);
  DetachLogView(&view);  // not the attached one: no effect
  ShowLine("-- other\r\n");
  EXPECT_EQ(std::vector<std::string>{"-- other\r\n"}, other.Texts());
  // This view is local and TearDown detaches only the fixture's, so it must be detached before the
  // scope ends.
  DetachLogView(&other);
}

TEST_F(LogViewTest, DumpHeaderShowsControlBytesEscapedAndKeepsLineBreaks) {
  using namespace std::string_literals;
  const std::string valid = "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n";
  DumpHeader("-- Original response header. [%ld Bytes]\r\n", valid.data(), static_cast<long>(valid.size()));
  // The s suffix keeps the bytes after the NUL, which a plain C string would lose. The NUL becomes
  // %00 and the lone CR %0D, while CR LF pairs stay as line breaks.
  const std::string forged = "HTTP/1.1 302 Found\r\nLocation: /next\0Set-Cookie: sid=attacker\r\nX: a\rY: b\r\n\r\n"s;
  DumpHeader("-- Original response header. [%ld Bytes]\r\n", forged.data(), static_cast<long>(forged.size()));
  EXPECT_EQ((std::vector<std::string>{
                "-- Original response header. [30 Bytes]\r\n", valid,
                "-- Original response header. [75 Bytes]\r\n",
                // the forged Set-Cookie is part of Location's value, not a field
                "HTTP/1.1 302 Found\r\nLocation: /next%00Set-Cookie: sid=attacker\r\nX: a%0DY: b\r\n\r\n"}),
            view.Texts());
}

}  // namespace
