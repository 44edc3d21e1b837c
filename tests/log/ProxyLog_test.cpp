#include "log/ProxyLog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/FakeClock.h"

using namespace korvane;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ProxyLogTest : public ::testing::Test {
 protected:
  // The expected stamps are in UTC, so the zone is fixed before a log is opened; tzset makes the C
  // library take up the new TZ.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    dir = temp.path();
    file = dir / "proxy.log";
  }
  TempDir temp{"korvane-log"};
  fs::path dir, file;
  FakeClock clock{1767225600};  // 2026-01-01 00:00:00 UTC
};

TEST_F(ProxyLogTest, LinesAreStampedAndAppendedToExistingContent) {
  { std::ofstream(file, std::ios::binary) << "old line\r\n"; }
  ProxyLog log;
  ASSERT_TRUE(log.OpenLog(file.string()));
  EXPECT_TRUE(log.IsOpen());
  log.WriteLine("AplEvent,起動");
  clock.Advance(3661);
  const struct {
    TransferSource kind;
    const char* letter;
  } kKinds[] = {{TransferSource::kNetwork, "N"},
                {TransferSource::kCache, "R"},
                {TransferSource::kStored, "W"},
                {static_cast<TransferSource>(7), "W"},
                {static_cast<TransferSource>(-1), "W"}};
  for (const auto& k : kKinds) log.WriteTransfer("GET", "http://h/a,b", "200", k.kind);
  log.CloseLog();
  EXPECT_FALSE(log.IsOpen());
  log.WriteLine("after close");  // nothing: the file is not open

  std::string want =
      "old line\r\n"
      "2026/01/01,00:00:00,AplEvent,起動\r\n";
  for (const auto& k : kKinds) {
    want += std::string("2026/01/01,01:01:01,GET,http://h/a,b,200,") + k.letter + "\r\n";
  }
  EXPECT_EQ(want, ReadTextFile(file));
}

TEST_F(ProxyLogTest, UrlPasswordNeverReachesTheFile) {
  ProxyLog log;
  ASSERT_TRUE(log.OpenLog(file.string()));
  log.WriteTransfer("GET", "http://me:hunter2@h/", "-", TransferSource::kCache);
  log.CloseLog();
  EXPECT_EQ("2026/01/01,00:00:00,GET,http://me:***@h/,-,R\r\n", ReadTextFile(file));
}

TEST_F(ProxyLogTest, ControlBytesOfAPeerNeverStartALine) {
  ProxyLog log;
  ASSERT_TRUE(log.OpenLog(file.string()));
  log.WriteTransfer("GET", "http://h/a\r\n2026/01/01,00:00:00,GET,http://forged/,200,W", "200",
                    TransferSource::kNetwork);
  log.WriteLine("ProxyEvent,Request from unregisterd addr,1.2.3.4\n,80");
  log.CloseLog();
  EXPECT_EQ(
      "2026/01/01,00:00:00,GET,http://h/a%0D%0A2026/01/01,00:00:00,GET,http://forged/,200,W,200,N\r\n"
      "2026/01/01,00:00:00,ProxyEvent,Request from unregisterd addr,1.2.3.4%0A,80\r\n",
      ReadTextFile(file));
}

TEST_F(ProxyLogTest, APasswordHoldingAQuoteOrBracketNeverReachesTheFile) {
  ProxyLog log;
  ASSERT_TRUE(log.OpenLog(file.string()));
  log.WriteTransfer("GET", "http://me:hun<ter\"2@h/", "-", TransferSource::kCache);
  log.CloseLog();
  EXPECT_EQ("2026/01/01,00:00:00,GET,http://me:***@h/,-,R\r\n", ReadTextFile(file));
}

TEST_F(ProxyLogTest, OpenFailsInAMissingDirectory) {
  ProxyLog log;
  EXPECT_FALSE(log.OpenLog((dir / "missing" / "x.log").string()));
  EXPECT_FALSE(log.IsOpen());
  EXPECT_FALSE(log.OpenLog(""));
  log.WriteLine("dropped");  // harmless
}

TEST_F(ProxyLogTest, ALineIsDroppedWhenTheLockIsNotObtained) {
  ProxyLog log;
  ASSERT_TRUE(log.OpenLog(file.string()));
  log.SetLockWait(30ms);
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    std::lock_guard<std::recursive_timed_mutex> hold(log.lineLock());
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  // The holder keeps the lock until release is set below, so this call can return only by giving
  // up after its 30 ms wait.
  log.WriteLine("lost");
  release = true;
  holder.join();
  log.WriteLine("kept");
  log.CloseLog();
  EXPECT_EQ("2026/01/01,00:00:00,kept\r\n", ReadTextFile(file));
}

TEST_F(ProxyLogTest, ConcurrentWritersNeverInterleave) {
  ProxyLog log;
  ASSERT_TRUE(log.OpenLog(file.string()));
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      std::string text = "T" + std::to_string(t) + "," + std::string(300, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) log.WriteLine(text);
    });
  }
  for (auto& w : writers) w.join();
  log.CloseLog();
  std::istringstream in(ReadTextFile(file));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ASSERT_EQ(20u + 3 + 300 + 1, line.size()) << line;  // stamp, "Tn,", text, CR
    // The stamp takes 20 characters, so the thread digit is at 21 and the text starts at 23; digit
    // 2, for example, must be followed by 300 times c.
    char c = line[21];
    EXPECT_EQ(std::string(300, static_cast<char>('a' + (c - '0'))), line.substr(23, 300));
    ++count;
  }
  EXPECT_EQ(kThreads * kLines, count);
}

}  // namespace
