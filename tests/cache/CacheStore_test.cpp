#include "cache/CacheStore.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CacheTestTree.h"
#include "cache/CacheEntry.h"
#include "cache/CacheFile.h"
#include "config/ProxySettings.h"
#include "http/HttpRequest.h"

using namespace korvane;

namespace {

const std::string kHeader = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\n";

class CacheStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.MakeDir("main");
    ASSERT_TRUE(entry.ResolveUrl(tree.Path("main"), "http://h.test/img/logo.gif", ""));
  }

  std::string DataFile() const { return tree.Path("main/h.test/img/logo.gif"); }
  std::string HeaderFile() const { return tree.Path("main/h.test/img/logo.gif.Hhd"); }
  std::string TempData() const { return DataFile() + kStoreTempDataSuffix; }
  std::string TempHeader() const { return DataFile() + kStoreTempHeaderSuffix; }

  // One whole transfer: header, body in blocks, finish.
  bool Store(const std::string& header, const std::vector<std::string>& blocks, bool complete) {
    CacheEntry e(settings);
    EXPECT_TRUE(e.ResolveUrl(tree.Path("main"), "http://h.test/img/logo.gif", ""));
    CacheFile f;
    if (!StartStoring(header.data(), header.size(), e, f)) return false;
    for (const std::string& b : blocks) EXPECT_TRUE(f.OpenedFile()->WriteBlock(b.data(), b.size()));
    return FinishStoring(f, complete);
  }

  void ExpectCopy(const std::string& header, const std::string& body) {
    EXPECT_EQ(header, CacheTestTree::Read(HeaderFile()));
    EXPECT_EQ(body, CacheTestTree::Read(DataFile()));
    EXPECT_FALSE(CacheTestTree::Exists(TempData()));
    EXPECT_FALSE(CacheTestTree::Exists(TempHeader()));
  }

  CacheTestTree tree;
  ProxySettings settings;
  CacheEntry entry{settings};
  CacheFile file;
};

TEST_F(CacheStoreTest, CompleteTransferPublishesHeaderAndBodyByteForByte) {
  ASSERT_TRUE(StartStoring(kHeader.data(), kHeader.size(), entry, file));
  EXPECT_TRUE(file.IsStoring());
  // While the transfer runs nothing is visible as a stored copy.
  EXPECT_FALSE(CacheTestTree::Exists(DataFile()));
  EXPECT_FALSE(CacheTestTree::Exists(HeaderFile()));
  EXPECT_EQ(-1, entry.FindStoredCopy());

  ASSERT_NE(nullptr, file.OpenedFile());
  EXPECT_TRUE(file.OpenedFile()->WriteBlock("he", 2));
  EXPECT_TRUE(file.OpenedFile()->WriteBlock("llo", 3));
  EXPECT_TRUE(FinishStoring(file, true));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.IsStoring());

  ExpectCopy(kHeader, "hello");
  EXPECT_EQ(0, entry.FindStoredCopy());
  EXPECT_EQ(DataFile(), entry.lastDataPath);
  EXPECT_FALSE(FinishStoring(file, true));  // nothing left to finish
}

TEST_F(CacheStoreTest, SecondCompleteVisitReplacesBothFiles) {
  ASSERT_TRUE(Store(kHeader, {"first"}, true));
  const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n";
  ASSERT_TRUE(Store(second, {"second ", "body"}, true));
  ExpectCopy(second, "second body");
}

TEST_F(CacheStoreTest, InterruptedTransferKeepsThePreviousCopy) {
  ASSERT_TRUE(Store(kHeader, {"first"}, true));
  EXPECT_FALSE(Store("HTTP/1.1 200 OK\r\n\r\n", {"partial"}, false));
  ExpectCopy(kHeader, "first");
}

TEST_F(CacheStoreTest, InterruptedFirstTransferLeavesNoCopy) {
  EXPECT_FALSE(Store(kHeader, {"par"}, false));
  EXPECT_FALSE(CacheTestTree::Exists(DataFile()));
  EXPECT_FALSE(CacheTestTree::Exists(HeaderFile()));
  EXPECT_FALSE(CacheTestTree::Exists(TempData()));
  EXPECT_FALSE(CacheTestTree::Exists(TempHeader()));
  EXPECT_EQ(-1, entry.FindStoredCopy());
}

// Closing or dropping the file without FinishStoring never publishes, and a
// RemoveFile afterwards (the old way of ending a store) touches no copy.
TEST_F(CacheStoreTest, CloseOrDestroyWithoutFinishDiscards) {
  ASSERT_TRUE(Store(kHeader, {"first"}, true));
  {
    ASSERT_TRUE(StartStoring(kHeader.data(), kHeader.size(), entry, file));
    EXPECT_TRUE(file.WriteBlock("xx", 2));
    file.CloseFile();
    EXPECT_FALSE(file.RemoveFile());
    EXPECT_FALSE(FinishStoring(file, true));
  }
  {
    CacheFile dropped;
    ASSERT_TRUE(StartStoring(kHeader.data(), kHeader.size(), entry, dropped));
    EXPECT_TRUE(dropped.WriteBlock("yy", 2));
  }
  ExpectCopy(kHeader, "first");
}

TEST_F(CacheStoreTest, EmptyBodyGivesAnEmptyDataFileThatIsNeverUsable) {
  ASSERT_TRUE(Store("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", {}, true));
  EXPECT_TRUE(CacheTestTree::Exists(DataFile()));
  EXPECT_EQ("", CacheTestTree::Read(DataFile()));
  EXPECT_EQ(-1, entry.FindStoredCopy());
}

TEST_F(CacheStoreTest, NotStoredWhenTheTreeRefuses) {
  struct Case {
    const char* name;
    const char* mainDir;  // below the tree
    void (*prepare)(const CacheTestTree&);
  };
  const Case kCases[] = {
      {"host level is a plain file", "main",
       [](const CacheTestTree& t) { t.Write("main/h.test", "file"); }},
      {"directory level is a plain file", "main",
       [](const CacheTestTree& t) { t.Write("main/h.test/img", "file"); }},
      {"main directory missing", "absent", [](const CacheTestTree&) {}},
      {"temporary data name taken by a directory", "main",
       [](const CacheTestTree& t) { t.MakeDir(std::string("main/h.test/img/logo.gif") + kStoreTempDataSuffix); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CacheTestTree t;
    t.MakeDir("main");
    c.prepare(t);
    CacheEntry e(settings);
    ASSERT_TRUE(e.ResolveUrl(t.Path(c.mainDir), "http://h.test/img/logo.gif", ""));
    CacheFile f;
    EXPECT_FALSE(StartStoring(kHeader.data(), kHeader.size(), e, f));
    EXPECT_FALSE(f.IsOpen());
    EXPECT_FALSE(f.IsStoring());
    EXPECT_FALSE(CacheTestTree::Exists(e.DataPath(0)));
    EXPECT_FALSE(CacheTestTree::Exists(e.HeaderPath(0)));
  }
  CacheEntry unresolved(settings);
  CacheFile f;
  EXPECT_FALSE(StartStoring(kHeader.data(), kHeader.size(), unresolved, f));
}

TEST_F(CacheStoreTest, FailedStartLeavesTheOldCopy) {
  ASSERT_TRUE(Store(kHeader, {"first"}, true));
  tree.MakeDir(std::string("main/h.test/img/logo.gif") + kStoreTempDataSuffix);
  EXPECT_FALSE(StartStoring(kHeader.data(), kHeader.size(), entry, file));
  EXPECT_FALSE(file.IsStoring());
  EXPECT_EQ(kHeader, CacheTestTree::Read(HeaderFile()));
  EXPECT_EQ("first", CacheTestTree::Read(DataFile()));
}

// The header is written only when the store ends; a header that cannot be
// written then fails the store as a publish failure does.
TEST_F(CacheStoreTest, HeaderThatCannotBeWrittenAtTheEndLeavesTheOldCopyAndNoTemporaries) {
  ASSERT_TRUE(Store(kHeader, {"first"}, true));
  const std::string newHeader = "HTTP/1.1 200 OK\r\nX-New: 1\r\n\r\n";
  ASSERT_TRUE(StartStoring(newHeader.data(), newHeader.size(), entry, file));
  EXPECT_FALSE(CacheTestTree::Exists(TempHeader()));  // not before the end
  EXPECT_TRUE(file.WriteBlock("new!!", 5));
  // Neither way of writing the header works: its temporary name is taken
  // (a file system without unnamed files writes it there), and no file may
  // grow past 10 bytes any more (the unnamed header file).
  tree.MakeDir(std::string("main/h.test/img/logo.gif") + kStoreTempHeaderSuffix);
  struct rlimit before {};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &before));
  const struct rlimit tiny = {10, before.rlim_max};
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &tiny));
  const bool published = FinishStoring(file, true);
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(published);
  EXPECT_FALSE(CacheTestTree::Exists(TempData()));
  EXPECT_EQ(kHeader, CacheTestTree::Read(HeaderFile()));
  EXPECT_EQ("first", CacheTestTree::Read(DataFile()));
}

// The first copy of a URL goes in without the directory's lock; when its body
// cannot be put in place, its header does not stay behind either.
TEST_F(CacheStoreTest, FirstCopyWhoseBodyCannotBePutInPlaceLeavesNothing) {
  ASSERT_TRUE(StartStoring(kHeader.data(), kHeader.size(), entry, file));
  EXPECT_TRUE(file.WriteBlock("body!", 5));
  ASSERT_EQ(0, ::unlink(TempData().c_str()));  // the rename into place now fails
  EXPECT_FALSE(FinishStoring(file, true));
  EXPECT_FALSE(CacheTestTree::Exists(HeaderFile()));
  EXPECT_FALSE(CacheTestTree::Exists(DataFile()));
  EXPECT_FALSE(CacheTestTree::Exists(TempHeader()));
  EXPECT_EQ(-1, entry.FindStoredCopy());
  // The next store of the URL publishes normally.
  ASSERT_TRUE(Store(kHeader, {"fresh"}, true));
  ExpectCopy(kHeader, "fresh");
}

// A copy that cannot be put in place is not half published: the new header
// never stands beside a body of another transfer.
TEST_F(CacheStoreTest, PublishFailureLeavesNoMismatchedPair) {
  const std::string newHeader = "HTTP/1.1 200 OK\r\nX-New: 1\r\n\r\n";
  struct Case {
    const char* name;
    bool blockHeader;  // else the data file's name is blocked
  };
  for (const Case& c : {Case{"header name blocked", true}, Case{"data name blocked", false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Store(kHeader, {"first"}, true));
    ASSERT_TRUE(StartStoring(newHeader.data(), newHeader.size(), entry, file));
    EXPECT_TRUE(file.WriteBlock("new!!", 5));
    // A non-empty directory cannot be replaced by a rename.
    const std::string blocked = c.blockHeader ? HeaderFile() : DataFile();
    ASSERT_EQ(0, ::unlink(blocked.c_str()));
    tree.Write(blocked.substr(tree.Path().size() + 1) + "/blocker", "x");

    EXPECT_FALSE(FinishStoring(file, true));
    EXPECT_FALSE(CacheTestTree::Exists(TempData()));
    EXPECT_FALSE(CacheTestTree::Exists(TempHeader()));
    // The old copy went first (its data file is removed before anything new
    // is put in place), and no part of the new one stayed.
    if (c.blockHeader) {
      EXPECT_FALSE(CacheTestTree::Exists(DataFile()));
    } else {
      EXPECT_FALSE(CacheTestTree::Exists(HeaderFile()));
    }
    EXPECT_EQ(-1, entry.FindStoredCopy());
    std::filesystem::remove_all(blocked);
  }
}

TEST_F(CacheStoreTest, SecondStoreOfTheSameUrlIsRefusedWhileTheFirstRuns) {
  ASSERT_TRUE(StartStoring(kHeader.data(), kHeader.size(), entry, file));
  EXPECT_TRUE(file.WriteBlock("one", 3));

  CacheEntry other(settings);
  ASSERT_TRUE(other.ResolveUrl(tree.Path("main"), "http://h.test:80/img/logo.gif?x=1", ""));
  CacheFile second;
  EXPECT_FALSE(StartStoring("HTTP/1.1 200 OK\r\n\r\n", 19, other, second));
  EXPECT_FALSE(second.IsOpen());

  EXPECT_TRUE(file.WriteBlock("two", 3));
  ASSERT_TRUE(FinishStoring(file, true));
  ExpectCopy(kHeader, "onetwo");

  // Once it has finished the next store runs.
  ASSERT_TRUE(StartStoring("HTTP/1.1 200 OK\r\n\r\n", 19, other, second));
  EXPECT_TRUE(second.WriteBlock("three", 5));
  ASSERT_TRUE(FinishStoring(second, true));
  ExpectCopy("HTTP/1.1 200 OK\r\n\r\n", "three");
}

// Two proxy processes sharing one cache tree: the store lock holds across them.
TEST_F(CacheStoreTest, StoreInAnotherProcessIsRefusedWhileOneRuns) {
  ASSERT_TRUE(StartStoring(kHeader.data(), kHeader.size(), entry, file));
  auto storeInChild = [&]() -> int {
    pid_t pid = ::fork();
    if (pid == 0) {
      CacheEntry e(settings);
      CacheFile f;
      int started = e.ResolveUrl(tree.Path("main"), "http://h.test/img/logo.gif", "") &&
                    StartStoring("HTTP/1.1 200 OK\r\n\r\n", 19, e, f);
      bool ok = started && f.WriteBlock("child", 5) && FinishStoring(f, true);
      ::_exit(started ? (ok ? 1 : 2) : 0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  };
  EXPECT_EQ(0, storeInChild());
  EXPECT_TRUE(file.WriteBlock("hello", 5));
  ASSERT_TRUE(FinishStoring(file, true));
  ExpectCopy(kHeader, "hello");
  EXPECT_EQ(1, storeInChild());
  ExpectCopy("HTTP/1.1 200 OK\r\n\r\n", "child");
}

TEST_F(CacheStoreTest, ReaderOfTheOldCopyKeepsItsBytesWhileANewOneIsStored) {
  ASSERT_TRUE(Store(kHeader, {"old copy body"}, true));
  CacheFile reader;
  ASSERT_TRUE(reader.OpenFile(HeaderFile(), CacheFile::OpenMode::kRead));
  char buffer[256];
  long n = reader.ReadBlock(buffer, sizeof buffer);
  EXPECT_EQ(kHeader, std::string(buffer, static_cast<std::size_t>(std::max(n, 0L))));
  reader.CloseFile();
  ASSERT_TRUE(reader.OpenFile(DataFile(), CacheFile::OpenMode::kRead));
  EXPECT_EQ(4, reader.ReadBlock(buffer, 4));

  const std::string newHeader = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n";
  ASSERT_TRUE(Store(newHeader, {"new"}, true));

  n = reader.ReadBlock(buffer, sizeof buffer);
  EXPECT_EQ("copy body", std::string(buffer, static_cast<std::size_t>(std::max(n, 0L))));
  ExpectCopy(newHeader, "new");
}

// Several workers store one URL again and again while others read it: every
// copy a reader gets is a header and a body of the same transfer.
TEST_F(CacheStoreTest, ConcurrentStoresAndReadersAlwaysSeeAMatchingPair) {
  constexpr int kWriters = 4;
  constexpr int kRounds = 150;
  std::atomic<int> published{0};
  std::atomic<int> mismatches{0};
  std::atomic<int> pairsRead{0};
  std::atomic<bool> done{false};

  auto writer = [&](int id) {
    for (int round = 0; round < kRounds; ++round) {
      std::string tag = std::to_string(id) + "-" + std::to_string(round);
      std::string header = "HTTP/1.1 200 OK\r\nX-Tag: " + tag + "\r\n\r\n";
      CacheEntry e(settings);
      if (!e.ResolveUrl(tree.Path("main"), "http://h.test/img/logo.gif", "")) return;
      CacheFile f;
      if (!StartStoring(header.data(), header.size(), e, f)) continue;
      // The body is the tag, written in pieces as a relay would.
      for (char c : tag) {
        if (!f.WriteBlock(&c, 1)) break;
      }
      if (FinishStoring(f, true)) ++published;
    }
  };
  auto reader = [&] {
    // Until the writers are done, and then until at least one pair was read.
    while (!done.load() || (pairsRead.load() == 0 && published.load() > 0)) {
      CacheEntry e(settings);
      if (!e.ResolveUrl(tree.Path("main"), "http://h.test/img/logo.gif", "")) return;
      int k = e.FindStoredCopy();
      if (k < 0) continue;
      CacheFile f;
      if (!f.OpenFile(e.HeaderPath(k), CacheFile::OpenMode::kRead)) continue;
      char buffer[512];
      long n = f.ReadBlock(buffer, sizeof buffer);
      f.CloseFile();
      if (!f.OpenFile(e.DataPath(k), CacheFile::OpenMode::kRead) || n <= 0) continue;
      std::string header(buffer, static_cast<std::size_t>(n));
      n = f.ReadBlock(buffer, sizeof buffer);
      std::string body(buffer, static_cast<std::size_t>(std::max(n, 0L)));
      if (header != "HTTP/1.1 200 OK\r\nX-Tag: " + body + "\r\n\r\n") ++mismatches;
      ++pairsRead;
    }
  };

  std::vector<std::thread> threads;
  for (int r = 0; r < 2; ++r) threads.emplace_back(reader);
  std::vector<std::thread> writers;
  for (int id = 0; id < kWriters; ++id) writers.emplace_back(writer, id);
  for (std::thread& t : writers) t.join();
  done = true;
  for (std::thread& t : threads) t.join();

  EXPECT_GT(published.load(), 0);
  EXPECT_GT(pairsRead.load(), 0);
  EXPECT_EQ(0, mismatches.load());
  // The copy left on disk is a matching pair too, with no temporary files.
  std::string body = CacheTestTree::Read(DataFile());
  EXPECT_EQ("HTTP/1.1 200 OK\r\nX-Tag: " + body + "\r\n\r\n", CacheTestTree::Read(HeaderFile()));
  EXPECT_FALSE(CacheTestTree::Exists(TempData()));
  EXPECT_FALSE(CacheTestTree::Exists(TempHeader()));
}

TEST_F(CacheStoreTest, FilesLeftByACrashAreIgnoredThenReusedOrSwept) {
  // A store that died: both temporary files, no lock held.
  tree.Write(std::string("main/h.test/img/logo.gif") + kStoreTempDataSuffix, "stale partial body");
  tree.Write(std::string("main/h.test/img/logo.gif") + kStoreTempHeaderSuffix, kHeader);
  tree.Write(std::string("main/h.test/other.gif") + kStoreTempHeaderSuffix, kHeader);
  EXPECT_EQ(-1, entry.FindStoredCopy());

  // The next store of the URL takes the stale data file over and truncates it.
  ASSERT_TRUE(Store(kHeader, {"fresh"}, true));
  EXPECT_EQ(kHeader, CacheTestTree::Read(HeaderFile()));
  EXPECT_EQ("fresh", CacheTestTree::Read(DataFile()));
  EXPECT_FALSE(CacheTestTree::Exists(TempData()));

  // A sweep removes what is left and leaves a running store alone.
  tree.Write(std::string("main/h.test/img/logo.gif") + kStoreTempHeaderSuffix, kHeader);
  tree.Write(std::string("main/a.test/x") + kStoreTempDataSuffix, "stale");
  CacheEntry running(settings);
  ASSERT_TRUE(running.ResolveUrl(tree.Path("main"), "http://r.test/y.gif", ""));
  CacheFile runningFile;
  ASSERT_TRUE(StartStoring(kHeader.data(), kHeader.size(), running, runningFile));

  EXPECT_EQ(3, RemoveStaleStoreFiles(tree.Path("main")));
  EXPECT_FALSE(CacheTestTree::Exists(TempHeader()));
  EXPECT_FALSE(CacheTestTree::Exists(tree.Path("main/a.test/x") + kStoreTempDataSuffix));
  ExpectCopy(kHeader, "fresh");

  EXPECT_TRUE(runningFile.WriteBlock("body!", 5));
  ASSERT_TRUE(FinishStoring(runningFile, true));
  EXPECT_EQ("body!", CacheTestTree::Read(tree.Path("main/r.test/y.gif")));
  EXPECT_EQ(0, RemoveStaleStoreFiles(tree.Path("main")));
  EXPECT_EQ(0, RemoveStaleStoreFiles(tree.Path("absent")));
}

// A kill at any moment of a publish leaves either no copy or a whole one of
// a single transfer: each step is stopped in turn as a crash would stop it,
// and a fresh reader then looks at what the disk holds.
PublishStep g_stopAfter = PublishStep::kOldDataRemoved;
bool StopAtChosenStep(PublishStep step) { return step == g_stopAfter; }

TEST_F(CacheStoreTest, AKillAfterAnyPublishStepNeverPairsTwoVersions) {
  const std::string oldHeader = "HTTP/1.1 200 OK\r\nX-V: old\r\nVary: Accept\r\n\r\n";
  const std::string newHeader = "HTTP/1.1 200 OK\r\nX-V: new\r\nVary: Accept-Language\r\n\r\n";
  HttpRequest request;
  const std::string block = "GET / HTTP/1.1\r\nAccept: a\r\nAccept-Language: ja\r\n\r\n";
  ASSERT_TRUE(request.Parse(block.data(), static_cast<int>(block.size())));
  const PublishStep kSteps[] = {PublishStep::kOldDataRemoved, PublishStep::kOldSideFilesRemoved,
                                PublishStep::kHeaderInPlace, PublishStep::kSideFilesInPlace,
                                PublishStep::kDataInPlace};
  for (bool replacing : {true, false}) {
    for (PublishStep step : kSteps) {
      SCOPED_TRACE(std::string(replacing ? "replacing, " : "first copy, ") + "step " +
                   std::to_string(static_cast<int>(step)));
      std::filesystem::remove_all(tree.Path("main/h.test"));
      if (replacing) {
        CacheEntry e(settings);
        ASSERT_TRUE(e.ResolveUrl(tree.Path("main"), "http://h.test/img/logo.gif", ""));
        CacheFile f;
        ASSERT_TRUE(StartStoring(oldHeader.data(), oldHeader.size(), e, f, &request));
        ASSERT_TRUE(f.WriteBlock("old", 3));
        ASSERT_TRUE(FinishStoring(f, true));
      }
      // The first copy has no removal steps: stopping after one of those
      // stops nothing.
      const bool whole = step == PublishStep::kDataInPlace ||
                         (!replacing && (step == PublishStep::kOldDataRemoved ||
                                         step == PublishStep::kOldSideFilesRemoved));
      g_stopAfter = step;
      SetPublishStepHook(&StopAtChosenStep);
      {
        CacheEntry e(settings);
        ASSERT_TRUE(e.ResolveUrl(tree.Path("main"), "http://h.test/img/logo.gif", ""));
        CacheFile f;
        ASSERT_TRUE(StartStoring(newHeader.data(), newHeader.size(), e, f, &request));
        ASSERT_TRUE(f.WriteBlock("new", 3));
        EXPECT_EQ(whole && step != PublishStep::kDataInPlace, FinishStoring(f, true));
      }
      SetPublishStepHook(nullptr);

      CacheEntry reader(settings);
      ASSERT_TRUE(reader.ResolveUrl(tree.Path("main"), "http://h.test/img/logo.gif", ""));
      const int k = reader.FindStoredCopy();
      EXPECT_EQ(whole ? 0 : -1, k);
      if (k == 0) {
        CacheFile f;
        ASSERT_TRUE(f.OpenFile(reader.HeaderPath(0), CacheFile::OpenMode::kRead));
        EXPECT_EQ(newHeader, CacheTestTree::Read(HeaderFile()));
        EXPECT_EQ("new", CacheTestTree::Read(DataFile()));
        ASSERT_TRUE(f.StoredVary().has_value());
        EXPECT_EQ("accept-language: ja\n", *f.StoredVary());
      }

      // The next store of the URL finds what the killed one left (its
      // temporary files, a header without its body) and publishes whole.
      ASSERT_TRUE(Store("HTTP/1.1 200 OK\r\nX-V: next\r\n\r\n", {"next"}, true));
      ExpectCopy("HTTP/1.1 200 OK\r\nX-V: next\r\n\r\n", "next");
      EXPECT_FALSE(CacheTestTree::Exists(DataFile() + kVarySideSuffix));
    }
  }
}

TEST_F(CacheStoreTest, VaryAnswersAreStoredWithTheRequestValuesOrNotAtAll) {
  HttpRequest request;
  const std::string block = "GET / HTTP/1.1\r\nAccept-Encoding: gzip,  br\r\n\r\n";
  ASSERT_TRUE(request.Parse(block.data(), static_cast<int>(block.size())));
  const std::string varying = "HTTP/1.1 200 OK\r\nVary: Accept-Encoding, User-Agent\r\n\r\n";
  const std::string star = "HTTP/1.1 200 OK\r\nVary: *\r\n\r\n";

  // Without the request the values cannot be known; "*" names no value at all.
  EXPECT_FALSE(StartStoring(varying.data(), varying.size(), entry, file));
  EXPECT_FALSE(StartStoring(star.data(), star.size(), entry, file, &request));
  EXPECT_FALSE(file.IsStoring());
  EXPECT_FALSE(CacheTestTree::Exists(tree.Path("main/h.test")));

  ASSERT_TRUE(StartStoring(varying.data(), varying.size(), entry, file, &request));
  ASSERT_TRUE(file.WriteBlock("zipped", 6));
  ASSERT_TRUE(FinishStoring(file, true));
  ExpectCopy(varying, "zipped");  // the header file stays the server's bytes
  EXPECT_EQ("accept-encoding: gzip,br\nuser-agent\n",
            CacheTestTree::Read(DataFile() + kVarySideSuffix));

  CacheFile reader;
  ASSERT_EQ(0, entry.FindStoredCopy());
  ASSERT_TRUE(reader.OpenFile(entry.HeaderPath(0), CacheFile::OpenMode::kRead));
  ASSERT_TRUE(reader.StoredVary().has_value());
  EXPECT_EQ("accept-encoding: gzip,br\nuser-agent\n", *reader.StoredVary());

  // A copy without Vary replacing it takes the side file away with the old copy.
  ASSERT_TRUE(Store(kHeader, {"plain"}, true));
  ExpectCopy(kHeader, "plain");
  EXPECT_FALSE(CacheTestTree::Exists(DataFile() + kVarySideSuffix));
  ASSERT_TRUE(reader.OpenFile(entry.HeaderPath(0), CacheFile::OpenMode::kRead));
  EXPECT_FALSE(reader.StoredVary().has_value());
}

// A store of a URL whose last store died removes that store's temporary
// files before it begins; nobody else's are touched.
TEST_F(CacheStoreTest, AStoreRemovesTheTemporariesACrashedStoreOfItsUrlLeft) {
  tree.Write(std::string("main/h.test/img/logo.gif") + kStoreTempDataSuffix, "stale partial body");
  tree.Write(std::string("main/h.test/img/logo.gif") + kStoreTempHeaderSuffix, "stale header");
  tree.Write(std::string("main/h.test/img/other.gif") + kStoreTempHeaderSuffix, "not ours");
  ASSERT_TRUE(StartStoring(kHeader.data(), kHeader.size(), entry, file));
  EXPECT_FALSE(CacheTestTree::Exists(TempHeader()));
  EXPECT_EQ("", CacheTestTree::Read(TempData()));  // taken over, emptied
  EXPECT_TRUE(CacheTestTree::Exists(tree.Path("main/h.test/img/other.gif") + kStoreTempHeaderSuffix));
  // Discarded too, it leaves nothing behind.
  EXPECT_FALSE(FinishStoring(file, false));
  EXPECT_FALSE(CacheTestTree::Exists(TempData()));
  EXPECT_FALSE(CacheTestTree::Exists(TempHeader()));
}

TEST_F(CacheStoreTest, RefreshReplacesTheHeaderOfTheSameCopyOnly) {
  ASSERT_TRUE(Store(kHeader, {"hello"}, true));
  // The copy is a day old.
  struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 86400, 0}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, HeaderFile().c_str(), times, 0));
  CacheFile reader;
  ASSERT_EQ(0, entry.FindStoredCopy());
  EXPECT_GE(entry.StoredCopyAge(), 86400);
  ASSERT_TRUE(reader.OpenFile(entry.HeaderPath(0), CacheFile::OpenMode::kRead));
  ASSERT_TRUE(reader.HeldCopy().has_value());
  const CacheFile::CopyId copy = *reader.HeldCopy();

  const std::string refreshed = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nDate: now\r\n\r\n";
  ASSERT_TRUE(RefreshStoredHeader(entry, copy, refreshed));
  ExpectCopy(refreshed, "hello");
  ASSERT_EQ(0, entry.FindStoredCopy());
  EXPECT_LT(entry.StoredCopyAge(), 86400);  // the copy's age starts again

  // While a store of the URL runs, or once another copy has replaced this
  // one, the refresh leaves the disk alone.
  CacheFile storing;
  ASSERT_TRUE(StartStoring(kHeader.data(), kHeader.size(), entry, storing));
  EXPECT_FALSE(RefreshStoredHeader(entry, copy, "HTTP/1.1 200 OK\r\n\r\n"));
  ASSERT_TRUE(storing.WriteBlock("other", 5));
  ASSERT_TRUE(FinishStoring(storing, true));
  EXPECT_FALSE(RefreshStoredHeader(entry, copy, "HTTP/1.1 200 OK\r\n\r\n"));
  ExpectCopy(kHeader, "other");
  CacheEntry unresolved(settings);
  EXPECT_FALSE(RefreshStoredHeader(unresolved, copy, refreshed));
}

// A header opened while its data file was missing (a store died between
// them, or a removal is under way) never gets a data file that appears later:
// that one belongs to another transfer.
TEST_F(CacheStoreTest, AHeaderWithoutItsDataNeverPairsWithALaterDataFile) {
  tree.Write("main/h.test/img/logo.gif.Hhd", kHeader);
  CacheFile reader;
  ASSERT_TRUE(reader.OpenFile(HeaderFile(), CacheFile::OpenMode::kRead));
  EXPECT_FALSE(reader.HeldCopy().has_value());
  reader.CloseFile();
  tree.Write("main/h.test/img/logo.gif", "later");
  EXPECT_FALSE(reader.OpenFile(DataFile(), CacheFile::OpenMode::kRead));
  // A fresh open of the pair is fine.
  ASSERT_TRUE(reader.OpenFile(HeaderFile(), CacheFile::OpenMode::kRead));
  reader.CloseFile();
  ASSERT_TRUE(reader.OpenFile(DataFile(), CacheFile::OpenMode::kRead));

  // A span of the data file: from an offset inside it, never beyond its end.
  ASSERT_TRUE(reader.SeekTo(2));
  char buffer[8];
  EXPECT_EQ(3, reader.ReadBlock(buffer, sizeof buffer));
  EXPECT_EQ("ter", std::string(buffer, 3));
  EXPECT_TRUE(reader.SeekTo(5));
  EXPECT_FALSE(reader.SeekTo(6));
  EXPECT_FALSE(reader.SeekTo(-1));
}

}  // namespace

namespace {

// A body whole in memory is stored without a store lock as the URL's first
// copy; whatever else stands at the URL's names sends it the named way, and
// nothing it made is left beside another copy's files.
TEST_F(CacheStoreTest, AWholeBodyIsStoredAtOnceOnlyAsAFirstCopy) {
  const std::string kVaryHeader = "HTTP/1.1 200 OK\r\nVary: Accept\r\n\r\n";
  const std::string kAnyHeader = "HTTP/1.1 200 OK\r\nVary: *\r\n\r\n";
  const struct Case {
    const char* name;
    std::function<void()> prepare;
    const std::string& header;
    WholeStore want;
  } kCases[] = {
      {"first copy", [] {}, kHeader, WholeStore::kStored},
      {"a copy is there", [this] { ASSERT_TRUE(Store(kHeader, {"old"}, true)); },
       kHeader, WholeStore::kTakeNamedWay},
      {"a header without its data", [this] { tree.Write("main/h.test/img/logo.gif.Hhd", "left"); },
       kHeader, WholeStore::kTakeNamedWay},
      {"data without its header", [this] { tree.Write("main/h.test/img/logo.gif", "orphan"); },
       kHeader, WholeStore::kTakeNamedWay},
      {"varies on a field", [] {}, kVaryHeader, WholeStore::kTakeNamedWay},
      {"varies on everything", [] {}, kAnyHeader, WholeStore::kNotStored},
      {"a file where a directory level goes",
       [this] { tree.Write("main/h.test/img", "file"); }, kHeader,
       WholeStore::kNotStored},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tree.Path("main/h.test"));
    c.prepare();
    const std::string headerBefore = CacheTestTree::Read(HeaderFile());
    const std::string dataBefore = CacheTestTree::Read(DataFile());
    CacheEntry e(settings);
    ASSERT_TRUE(e.ResolveUrl(tree.Path("main"), "http://h.test/img/logo.gif", ""));
    EXPECT_EQ(c.want, StoreWholeCopy(c.header, "hello", e));
    if (c.want == WholeStore::kStored) {
      ExpectCopy(kHeader, "hello");
      EXPECT_EQ(static_cast<std::int64_t>(kHeader.size() + 5), e.publishedBytes);
      EXPECT_EQ(0, e.FindStoredCopy());
    } else {
      // The names hold what they held before.
      EXPECT_EQ(headerBefore, CacheTestTree::Read(HeaderFile()));
      EXPECT_EQ(dataBefore, CacheTestTree::Read(DataFile()));
      EXPECT_FALSE(CacheTestTree::Exists(TempData()));
    }
  }
}

// A kill between the header and the data of a whole copy leaves no copy,
// and the next store of the URL publishes a whole one.
TEST_F(CacheStoreTest, AKillInAWholeStoreLeavesNoCopyAndTheNextStoreMendsIt) {
  g_stopAfter = PublishStep::kHeaderInPlace;
  SetPublishStepHook(&StopAtChosenStep);
  EXPECT_EQ(WholeStore::kNotStored, StoreWholeCopy(kHeader, "hello", entry));
  SetPublishStepHook(nullptr);
  CacheEntry reader(settings);
  ASSERT_TRUE(reader.ResolveUrl(tree.Path("main"), "http://h.test/img/logo.gif", ""));
  EXPECT_EQ(-1, reader.FindStoredCopy());

  CacheEntry again(settings);
  ASSERT_TRUE(again.ResolveUrl(tree.Path("main"), "http://h.test/img/logo.gif", ""));
  ASSERT_EQ(WholeStore::kTakeNamedWay, StoreWholeCopy(kHeader, "fresh", again));
  ASSERT_TRUE(Store(kHeader, {"fresh"}, true));
  ExpectCopy(kHeader, "fresh");
}

}  // namespace
