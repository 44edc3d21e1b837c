// The fetch queue's list and its file.
#include "cache/FetchQueue.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "CacheTestTree.h"

using namespace korvane;

namespace {

// Takes one queue through adding, removing and picking inside an inner scope, then reads the file
// it left behind and opens a second queue on a version edited by hand. The file is examined after
// the first queue has been destroyed, and it is overwritten before the second one opens it.
TEST(FetchQueueTest, EachUrlOnceKeptInAPrivateFileAcrossRuns) {
  CacheTestTree tree;
  const std::filesystem::path file = FetchQueue::FileFor(tree.Path("korvane.ini"));
  EXPECT_EQ(tree.Path("korvane.queue"), file.string());
  {
    FetchQueue queue;
    EXPECT_EQ(FetchQueue::AddResult::kRefused, queue.Add("http://h.test/"));  // not open
    queue.Open(file);
    const struct {
      std::string_view url;
      FetchQueue::AddResult want;
    } kCases[] = {
        {"http://h.test/a", FetchQueue::AddResult::kAdded},
        {"http://h.test/b?q=1", FetchQueue::AddResult::kAdded},
        {"http://h.test/a", FetchQueue::AddResult::kPresent},
        {"https://h.test/c", FetchQueue::AddResult::kAdded},
        {"ftp://h.test/c", FetchQueue::AddResult::kRefused},
        {"https://", FetchQueue::AddResult::kRefused},
        {"http://h.test/with space", FetchQueue::AddResult::kRefused},
        {"http://h.test/line\nhttp://evil.test/", FetchQueue::AddResult::kRefused},
        {"http://", FetchQueue::AddResult::kRefused},
    };
    for (const auto& c : kCases) EXPECT_EQ(c.want, queue.Add(c.url)) << c.url;
    EXPECT_TRUE(queue.Remove("https://h.test/c"));
    EXPECT_TRUE(queue.Remove("http://h.test/a"));
    EXPECT_FALSE(queue.Remove("http://h.test/a"));
    // A removed URL that is added again goes to the end: a, b, c shrinks to b, then becomes b, a.
    // The file below must show that order.
    EXPECT_TRUE(queue.Add("http://h.test/a") == FetchQueue::AddResult::kAdded);
    EXPECT_EQ("http://h.test/a", queue.NextExcept({"http://h.test/b?q=1"}));
    // With both remaining URLs excluded there is nothing to pick, and the result is an empty
    // string.
    EXPECT_EQ("", queue.NextExcept({"http://h.test/b?q=1", "http://h.test/a"}));
  }
  EXPECT_EQ("http://h.test/b?q=1\nhttp://h.test/a\n", CacheTestTree::Read(file.string()));
  struct stat info {};
  ASSERT_EQ(0, ::stat(file.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  // The temporary name must not outlive the queue, whatever was written through it.
  EXPECT_FALSE(CacheTestTree::Exists(file.string() + ".tmp"));
  // A file edited by hand: blank, foreign and repeated lines are dropped.
  tree.Write("korvane.queue", "http://h.test/x\r\n\nftp://h.test/y\nhttp://h.test/x\nhttp://h.test/z\n");
  FetchQueue again;
  again.Open(file);
  EXPECT_EQ((std::vector<std::string>{"http://h.test/x", "http://h.test/z"}), again.Urls());
}

}  // namespace
