/*
 * Checks the file object the cache reads and writes copies through, each test working in a
 * CacheTestTree of its own. A CacheFile takes a name and a mode in OpenFile, moves bytes with
 * ReadBlock and WriteBlock, and keeps the name after a failed open or a CloseFile. Opening a
 * header file also takes hold of the data file beside it, so the order of opens matters: header
 * first, then data. The later tests change the tree between those two opens and check which body
 * comes out.
 */
#include "cache/CacheFile.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "CacheTestTree.h"
#include "cache/StoredCopy.h"

using namespace korvane;

namespace {

// Collects the rest of an open file; block must not exceed the 16 bytes of buffer. The default of
// 3 forces several reads: "hello world" arrives as 3, 3, 3 and 2 bytes, then 0 ends the loop. A
// result of -1 also ends it, but fails the expectation first.
std::string ReadAll(CacheFile& file, std::size_t block = 3) {
  std::string out;
  char buffer[16];
  for (;;) {
    long n = file.ReadBlock(buffer, block);
    if (n <= 0) {
      EXPECT_EQ(0, n);
      return out;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

TEST(CacheFileTest, NothingOpen) {
  CacheFile file;
  char buffer[4];
  EXPECT_EQ(-1, file.ReadBlock(buffer, sizeof buffer));
  EXPECT_FALSE(file.WriteBlock("x", 1));
  EXPECT_EQ(-1, file.FileLength());
  EXPECT_EQ(nullptr, file.OpenedFile());
  EXPECT_FALSE(file.RemoveFile());  // no name yet
  file.CloseFile();                 // harmless
}

TEST(CacheFileTest, EmptyNameChangesNothing) {
  CacheTestTree tree;
  tree.Write("a", "abc");
  CacheFile file;
  ASSERT_TRUE(file.OpenFile(tree.Path("a"), CacheFile::OpenMode::kRead));
  // An empty name is refused before the current state is touched, so the earlier file stays open
  // and still reads from its first byte.
  EXPECT_FALSE(file.OpenFile("", CacheFile::OpenMode::kRead));
  EXPECT_EQ(tree.Path("a"), file.Path());
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ("abc", ReadAll(file));
}

TEST(CacheFileTest, FailedOpenStillRemembersTheName) {
  CacheTestTree tree;
  tree.MakeDir("dir");
  CacheFile file;
  // Three different reasons to fail: no such file, a directory, and a missing parent directory.
  // Only the last is opened with kCreate, since creating "missing" would succeed.
  for (const std::string& name : {tree.Path("missing"), tree.Path("dir"),
                                  tree.Path("missing-dir/x")}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(file.OpenFile(name, name == tree.Path("missing-dir/x") ? CacheFile::OpenMode::kCreate
                                                                         : CacheFile::OpenMode::kRead));
    EXPECT_EQ(name, file.Path());
    EXPECT_FALSE(file.IsOpen());
  }
}

TEST(CacheFileTest, CreateWriteReadRemove) {
  CacheTestTree tree;
  const std::string name = tree.Path("f");
  tree.Write("f", "old contents that are longer");
  CacheFile file;
  ASSERT_TRUE(file.OpenFile(name, CacheFile::OpenMode::kCreate));  // truncates
  EXPECT_EQ(0, file.FileLength());
  ASSERT_NE(nullptr, file.OpenedFile());
  // Writes through OpenedFile() and through the CacheFile itself continue one another: 6 + 5 + 0
  // bytes give the length 11 below.
  EXPECT_TRUE(file.OpenedFile()->WriteBlock("hello ", 6));
  EXPECT_TRUE(file.WriteBlock("world", 5));
  EXPECT_TRUE(file.WriteBlock("", 0));
  EXPECT_EQ(11, file.FileLength());
  char buffer[4];
  EXPECT_EQ(-1, file.ReadBlock(buffer, sizeof buffer));  // write-only
  file.CloseFile();
  EXPECT_EQ("hello world", CacheTestTree::Read(name));

  ASSERT_TRUE(file.OpenFile(name, CacheFile::OpenMode::kRead));
  EXPECT_EQ(11, file.FileLength());
  EXPECT_FALSE(file.WriteBlock("x", 1));  // read-only
  EXPECT_EQ("hello world", ReadAll(file));
  file.CloseFile();
  EXPECT_FALSE(file.IsOpen());

  // Removal works on the remembered name, so it succeeds after CloseFile; the second call fails
  // because the file is gone.
  EXPECT_TRUE(file.RemoveFile());
  EXPECT_FALSE(CacheTestTree::Exists(name));
  EXPECT_FALSE(file.RemoveFile());
}

TEST(CacheFileTest, ReadBlockReturnsTheCountAndZeroAtTheEnd) {
  CacheTestTree tree;
  tree.Write("f", "0123456789");
  CacheFile file;
  ASSERT_TRUE(file.OpenFile(tree.Path("f"), CacheFile::OpenMode::kRead));
  char buffer[8];
  EXPECT_EQ(8, file.ReadBlock(buffer, 8));
  EXPECT_EQ(2, file.ReadBlock(buffer, 8));
  // The second read put '8' and '9' at the front of buffer, leaving the older bytes behind them.
  EXPECT_EQ('9', buffer[1]);
  EXPECT_EQ(0, file.ReadBlock(buffer, 8));
}

TEST(CacheFileTest, DestructorClosesTheFile) {
  CacheTestTree tree;
  tree.Write("f", "x");
  // Listing the directory opens a descriptor of its own, which is counted both before and after
  // and so cancels out.
  long long before = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                   std::filesystem::directory_iterator());
  {
    // The inner scope ends without a CloseFile, leaving the destructor alone to release the
    // descriptor.
    CacheFile file;
    ASSERT_TRUE(file.OpenFile(tree.Path("f"), CacheFile::OpenMode::kRead));
  }
  long long after = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                  std::filesystem::directory_iterator());
  EXPECT_EQ(before, after);
}

// A reader opens the header file, then the data file; a newer copy published
// in between (by renames, as the store does) must not give it a body of a
// different transfer.
TEST(CacheFileTest, HeaderAndDataOfOneCopyStayTogetherForAReader) {
  CacheTestTree tree;
  tree.Write("x.gif", "old body");
  tree.Write("x.gif.Hhd", "old header");
  CacheFile file;
  ASSERT_TRUE(file.OpenFile(tree.Path("x.gif.Hhd"), CacheFile::OpenMode::kRead));
  EXPECT_EQ("old header", ReadAll(file));
  file.CloseFile();

  tree.Write("new", "new body");
  tree.Write("new.Hhd", "new header");
  // A rename gives the name to another file, while one already open under that name keeps its
  // bytes.
  ASSERT_EQ(0, std::rename(tree.Path("new").c_str(), tree.Path("x.gif").c_str()));
  ASSERT_EQ(0, std::rename(tree.Path("new.Hhd").c_str(), tree.Path("x.gif.Hhd").c_str()));

  ASSERT_TRUE(file.OpenFile(tree.Path("x.gif"), CacheFile::OpenMode::kRead));
  // The name now leads to "new body", so these bytes can only come from the data file held since
  // the header was opened.
  EXPECT_EQ("old body", ReadAll(file));
  file.CloseFile();

  // The kept file is used once; the next open sees the new copy.
  ASSERT_TRUE(file.OpenFile(tree.Path("x.gif"), CacheFile::OpenMode::kRead));
  EXPECT_EQ("new body", ReadAll(file));
}

TEST(CacheFileTest, KeptDataFileIsDroppedByAnyOtherOpen) {
  CacheTestTree tree;
  tree.Write("x.gif", "old body");
  tree.Write("x.gif.Hhd", "header");
  tree.Write("other", "other");
  CacheFile file;
  ASSERT_TRUE(file.OpenFile(tree.Path("x.gif.Hhd"), CacheFile::OpenMode::kRead));
  // There is no CloseFile in between: opening an unrelated name is enough to give up the held data
  // file.
  ASSERT_TRUE(file.OpenFile(tree.Path("other"), CacheFile::OpenMode::kRead));
  tree.Write("x.gif", "rewritten");
  ASSERT_TRUE(file.OpenFile(tree.Path("x.gif"), CacheFile::OpenMode::kRead));
  EXPECT_EQ("rewritten", ReadAll(file));
}

// The header's bytes come whole from its open, and the Vary record beside
// the copy is read with them only when the header names Vary.
TEST(CacheFileTest, TheVaryRecordIsReadWhenTheHeaderNamesVary) {
  // The field name matches in any case, with blanks before the colon and with bare LF line ends,
  // but only as a whole: neither Varyx nor X-Vary counts.
  const struct {
    const char* header;
    bool varies;
  } kCases[] = {
      {"HTTP/1.1 200 OK\r\nVary: Accept-Language\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nvary :accept\r\n\r\n", true},
      {"HTTP/1.1 200 OK\nX-A: 1\nVARY:\ta\n\n", true},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nVaryx: no\r\nX-Vary: no\r\n\r\n", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.header);
    CacheTestTree tree;
    tree.Write("x.gif", "body");
    tree.Write("x.gif.Hhd", c.header);
    // The record is written in every case, so a missing StoredVary() can only be due to the
    // header.
    tree.Write(std::string("x.gif") + kVarySideSuffix, "accept-language: ja\n");
    CacheFile file;
    ASSERT_TRUE(file.OpenFile(tree.Path("x.gif.Hhd"), CacheFile::OpenMode::kRead));
    EXPECT_EQ(c.header, ReadAll(file));
    EXPECT_EQ(c.varies, file.StoredVary().has_value());
  }
}

TEST(CacheFileTest, HeaderWithoutDataFileStillOpens) {
  CacheTestTree tree;
  tree.Write("x.gif.Hhd", "header");
  CacheFile file;
  ASSERT_TRUE(file.OpenFile(tree.Path("x.gif.Hhd"), CacheFile::OpenMode::kRead));
  EXPECT_EQ("header", ReadAll(file));
  // With no data file to hold, the header open still succeeds, and the failure shows only when the
  // data itself is asked for.
  EXPECT_FALSE(file.OpenFile(tree.Path("x.gif"), CacheFile::OpenMode::kRead));
}

}  // namespace
