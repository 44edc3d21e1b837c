/*
 * Checks how an ini profile is parsed, edited and saved. The tests that need no file give text to
 * Parse, then ask GetString or GetInt, or change a line with WriteString and compare the whole of
 * Text. The others work in a ConfigTempDir and go through Read, WriteString and Write to see what
 * saving does to contents, mode, owner, symbolic links and neighbouring files. Read and Write
 * report success by their return value.
 */
#include "config/ProfileFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ConfigTempDir.h"

using namespace korvane;

namespace {

ProfileFile Parsed(std::string_view text) {
  ProfileFile ini;
  ini.Parse(text);
  return ini;
}

// Reads the profile at `path`, sets x=2 in [A] and saves it through the same
// path.
void RewriteX(const std::filesystem::path& path) {
  // ASSERT leaves only this helper, not the test that called it, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  ProfileFile ini;
  ASSERT_TRUE(ini.Read(path));
  ini.WriteString("A", "x", "2");
  ASSERT_TRUE(ini.Write(path));
}

// One document is asked many questions. Blanks around a key and its value are trimmed, a bracket
// left open still starts a section, and lines that are comments or lack an equals sign yield no
// key, even when asked for with their comment sign.
TEST(ProfileFileTest, FindsValuesByTheReadingRules) {
  const ProfileFile ini = Parsed(
      "stray=before any section\n"
      "[Alpha]\n"
      "Plain=one\n"
      "  Spaced  =   two words  \t\n"
      "Equals=a=b=c\n"
      "; Commented=no\n"
      "#Hashed=no\n"
      "no equals sign here\n"
      "Plain=second occurrence\n"
      "Empty=\n"
      "Japanese=キャッシュ\n"
      "[ alpha ]\n"
      "Late=in a second Alpha section\n"
      "[Beta\n"
      "Open=bracket never closed\n");
  const struct {
    std::string_view section, key;
    std::optional<std::string> want;
  } kCases[] = {
      {"Alpha", "Plain", "one"},  // the first occurrence counts
      {"ALPHA", "pLaIn", "one"},  // names compare without regard to case
      {"Alpha", "Spaced", "two words"},
      {"Alpha", "Equals", "a=b=c"},  // split at the first '='
      {"Alpha", "Empty", ""},
      {"Alpha", "Japanese", "キャッシュ"},
      {"Alpha", "; Commented", std::nullopt},
      {"Alpha", "Commented", std::nullopt},
      {"Alpha", "#Hashed", std::nullopt},
      {"Alpha", "stray", std::nullopt},  // lines before any section hold no keys
      {"Alpha", "Late", std::nullopt},   // only the first section of a name is read
      {"Beta", "Open", "bracket never closed"},
      {"Gamma", "Plain", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.section) + "/" + std::string(c.key));
    EXPECT_EQ(c.want, ini.GetString(c.section, c.key));
  }
  // The default stands in only for a missing key; a key with an empty value returns the empty
  // string.
  EXPECT_EQ("fallback", ini.GetString("Alpha", "Missing", "fallback"));
  EXPECT_EQ("", ini.GetString("Alpha", "Empty", "fallback"));
}

// A minus sign wraps modulo 2 to the 32nd, so -1 becomes 4294967295, while too large a number
// stops at 4294967295 instead of wrapping. Digits are read up to the first other character: 12abc
// gives 12, and abc gives 0, not the default. Unlike GetString, GetInt also uses the default for
// an empty value.
TEST(ProfileFileTest, ReadsIntegersAsUnsigned32Bits) {
  const struct {
    std::string_view line;
    std::uint32_t want;
  } kCases[] = {
      {"N=42", 42},
      {"N=  7  ", 7},
      {"N=-1", 0xFFFFFFFFu},
      {"N=-2147483648", 0x80000000u},
      {"N=+5", 5},
      {"N=4294967295", 4294967295u},
      {"N=4294967296", 0xFFFFFFFFu},  // beyond 32 bits: as large as it gets
      {"N=99999999999999999999999", 0xFFFFFFFFu},
      {"N=12abc", 12},
      {"N=abc", 0},
      {"N=-", 0},
      {"N=", 99},  // an empty value counts as missing
      {"Other=1", 99},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    const ProfileFile ini = Parsed("[S]\n" + std::string(c.line) + "\n");
    EXPECT_EQ(c.want, ini.GetInt("S", "N", 99));
  }
}

// The expected text is the whole document, so a changed blank line or line ending anywhere shows
// up. A replaced line is written as key=value without its old blanks: "  timeOut = 5" becomes
// "timeOut=120". CR and LF inside a value each turn into one blank, which is why the [Evil] case
// ends with two blanks before the bracket and one after it.
TEST(ProfileFileTest, WritesInPlaceAndLeavesOtherLinesAlone) {
  const struct {
    std::string_view name, before, section, key, value, after;
  } kCases[] = {
      {"replace keeps the file's spelling of the key", "; top\n[Main]\n  timeOut = 5\nOther=x\n",
       "main", "Timeout", "120", "; top\n[Main]\ntimeOut=120\nOther=x\n"},
      {"missing key goes after the section's last line, before blank lines",
       "[A]\nx=1\n\n\n[B]\ny=2\n", "A", "z", "3", "[A]\nx=1\nz=3\n\n\n[B]\ny=2\n"},
      {"missing key in the last section", "[A]\nx=1\n[B]\ny=2\n", "B", "z", "3",
       "[A]\nx=1\n[B]\ny=2\nz=3\n"},
      {"missing section at the end of the file", "[A]\nx=1\n", "New", "k", "v",
       "[A]\nx=1\n\n[New]\nk=v\n"},
      {"empty file", "", "New", "k", "v", "[New]\nk=v\n"},
      {"empty section", "[A]\n[B]\n", "A", "k", "v", "[A]\nk=v\n[B]\n"},
      {"only the first duplicate key changes", "[A]\nk=1\nk=2\n", "A", "K", "9",
       "[A]\nk=9\nk=2\n"},
      {"a repeated section: the first one is written", "[A]\nx=1\n[a]\ny=2\n", "A", "y", "3",
       "[A]\nx=1\ny=3\n[a]\ny=2\n"},
      {"a new key goes after comments and other keyless lines", "[A]\nx=1\n; note\n\n", "A", "y",
       "2", "[A]\nx=1\n; note\ny=2\n\n"},
      {"lines before the first section are no section", "x=1\n", "A", "x", "2",
       "x=1\n\n[A]\nx=2\n"},
      {"a value cannot break out of its line", "[A]\n", "A", "k", "one\r\n[Evil]\ntwo",
       "[A]\nk=one  [Evil] two\n"},
      {"CR LF endings stay CR LF", "[A]\r\nx=1\r\n", "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n"},
      {"a byte-order mark is kept", "\xEF\xBB\xBF[A]\nx=1\n", "A", "x", "2",
       "\xEF\xBB\xBF[A]\nx=2\n"},
      {"a last line without newline gets one", "[A]\nx=1", "A", "x", "2", "[A]\nx=2\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProfileFile ini = Parsed(c.before);
    ini.WriteString(c.section, c.key, c.value);
    EXPECT_EQ(c.after, ini.Text());
  }
}

// A mark taken as part of the first line would keep [A] from being recognised, and a CR taken as
// part of the value would leave more than "value" behind.
TEST(ProfileFileTest, BomAndCrLfDoNotHideTheFirstSection) {
  const ProfileFile ini = Parsed("\xEF\xBB\xBF[A]\r\nkey = value \r\n");
  EXPECT_EQ("value", ini.GetString("A", "key", ""));
}

TEST(ProfileFileTest, CutsOverlongValuesAtACharacterBoundary) {
  // Three-byte characters straddle the limit: the cut must not split one.
  std::string value;
  while (value.size() < ProfileFile::kMaxValueBytes + 10) value += "あ";
  const ProfileFile ini = Parsed("[A]\nk=" + value + "\n");
  const std::string got = ini.GetString("A", "k", "");
  EXPECT_LE(got.size(), ProfileFile::kMaxValueBytes);
  // With the size checks before and after it, this leaves one possible length: the largest
  // multiple of three that does not exceed the limit.
  EXPECT_GT(got.size(), ProfileFile::kMaxValueBytes - 3);
  EXPECT_EQ(0u, got.size() % 3);
  EXPECT_EQ(value.substr(0, got.size()), got);
}

TEST(ProfileFileTest, MissingFileIsAnEmptyProfile) {
  ConfigTempDir dir;
  ProfileFile ini;
  // These contents are there to show that reading an absent file clears them.
  ini.Parse("[Old]\nk=v\n");
  EXPECT_TRUE(ini.Read(dir / "absent.ini"));
  EXPECT_EQ("", ini.Text());
}

TEST(ProfileFileTest, WriteReplacesTheFileWholeAndKeepsItsMode) {
  ConfigTempDir dir;
  const auto file = dir / "p.ini";
  WriteTextFile(file, "[A]\nx=1\n");
  ASSERT_EQ(0, ::chmod(file.c_str(), 0600));

  ASSERT_NO_FATAL_FAILURE(RewriteX(file));
  EXPECT_EQ("[A]\nx=2\n", ReadTextFile(file));
  struct stat st {};
  ASSERT_EQ(0, ::stat(file.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // No temporary file is left beside it.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(1, entries);
}

TEST(ProfileFileTest, WriteKeepsTheOwnerOfAReplacedFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can save another user's file";
  ConfigTempDir dir;
  const auto file = dir / "p.ini";
  WriteTextFile(file, "[A]\nx=1\n");
  ASSERT_EQ(0, ::chown(file.c_str(), 4321, 4322));

  ASSERT_NO_FATAL_FAILURE(RewriteX(file));
  EXPECT_EQ("[A]\nx=2\n", ReadTextFile(file));
  struct stat st {};
  ASSERT_EQ(0, ::stat(file.c_str(), &st));
  EXPECT_EQ(4321u, st.st_uid);
  EXPECT_EQ(4322u, st.st_gid);
}

TEST(ProfileFileTest, WriteFollowsASymbolicLink) {
  ConfigTempDir dir;
  std::filesystem::create_directory(dir / "real");
  const auto target = dir / "real" / "p.ini";
  WriteTextFile(target, "[A]\nx=1\n");
  const auto link = dir / "link.ini";
  // The link and its target lie in different directories. A rename onto the link's own path would
  // put a plain file in its place and leave the target at x=1.
  std::filesystem::create_symlink(target, link);

  ASSERT_NO_FATAL_FAILURE(RewriteX(link));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ("[A]\nx=2\n", ReadTextFile(target));
}

TEST(ProfileFileTest, FailedWriteReportsFalseAndLeavesNothingHalfWritten) {
  ConfigTempDir dir;
  ProfileFile ini;
  ini.Parse("[A]\nx=1\n");
  EXPECT_FALSE(ini.Write(dir / "no-such-dir" / "p.ini"));

  // A directory in the way cannot be replaced by the rename.
  std::filesystem::create_directory(dir / "taken.ini");
  EXPECT_FALSE(ini.Write(dir / "taken.ini"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.ini"));
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(1, entries);  // the temporary file was removed again
}

TEST(ProfileFileTest, ReadOnlyFileIsNotReplaced) {
  // Whatever the mode, the rename would succeed; a profile the user made
  // read-only must keep its contents all the same (also for the superuser).
  for (const mode_t mode : {0444, 0400}) {
    // The trace prints the mode in decimal: 0444 shows as 292 and 0400 as 256.
    SCOPED_TRACE(mode);
    // Each mode gets a fresh directory, because an ordinary user could not open the read-only file
    // of the first round for writing again.
    ConfigTempDir dir;
    const auto file = dir / "p.ini";
    WriteTextFile(file, "[A]\nx=1\n");
    ASSERT_EQ(0, ::chmod(file.c_str(), mode));
    ProfileFile ini;
    ASSERT_TRUE(ini.Read(file));
    ini.WriteString("A", "x", "2");
    EXPECT_FALSE(ini.Write(file));
    EXPECT_EQ("[A]\nx=1\n", ReadTextFile(file));
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      (void)e;
      ++entries;
    }
    EXPECT_EQ(1, entries);
  }
}

}  // namespace
