#include "config/StarterProfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "ConfigTempDir.h"
#include "config/ProfileFile.h"
#include "config/ProxySettings.h"

using namespace korvane;

namespace {

namespace fs = std::filesystem;

class StarterProfileTest : public ::testing::Test {
 protected:
  ConfigTempDir temp;
};

// A first start: the folders are made, every key is written in the profile's
// order, the starter values replace their defaults and CacheDir is absolute.
TEST_F(StarterProfileTest, WritesEveryKeyTheStarterValuesAndTheCacheDir) {
  const fs::path profile = temp.path() / "config" / "korvane" / "korvane.ini";
  const fs::path cache = temp.path() / "cache" / "korvane";
  ASSERT_EQ(StarterProfile::Result::kWritten, StarterProfile::Write(profile, cache));
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_EQ(fs::perms::owner_all, fs::status(cache).permissions());  // the user's alone

  ProfileFile ini;
  ASSERT_TRUE(ini.Read(profile));
  EXPECT_EQ(cache.string(), ini.GetString("Cache", "CacheDir", "?"));
  for (const auto& v : StarterProfile::Values()) {
    SCOPED_TRACE(std::string(v.section) + "/" + std::string(v.key));
    EXPECT_EQ(std::string(v.value), ini.GetString(v.section, v.key, "?"));
  }
  // Every key the settings save is there: a load and save adds nothing.
  const std::string written = ReadTextFile(profile);
  ProxySettings settings;
  settings.SetLocalAddressSource([] { return std::string(); });
  settings.Load(profile);
  EXPECT_TRUE(settings.CheckCacheDir());
  // A new user's proxy asks the server about expired copies.
  EXPECT_EQ(1, settings.GetConditional());
  ASSERT_TRUE(settings.Save());
  EXPECT_EQ(written, ReadTextFile(profile));
  // In the profile's order.
  std::size_t last = 0;
  for (const char* section : {"[ProxyServer]", "[Cache]", "[Logfile]", "[Client]", "[DenyAddr]",
                              "[HttpReqFilter]", "[HttpResFilter]", "[Window]"}) {
    const std::size_t at = written.find(section);
    ASSERT_NE(std::string::npos, at) << section;
    EXPECT_GE(at, last) << section;
    last = at;
  }
}

TEST_F(StarterProfileTest, AnExistingProfileIsNeverTouched) {
  const fs::path profile = temp.path() / "korvane.ini";
  WriteTextFile(profile, "[ProxyServer]\nListenPort=9\n");
  EXPECT_EQ(StarterProfile::Result::kExists, StarterProfile::Write(profile, temp.path() / "c"));
  EXPECT_EQ("[ProxyServer]\nListenPort=9\n", ReadTextFile(profile));
  EXPECT_FALSE(fs::exists(temp.path() / "c"));
}

TEST_F(StarterProfileTest, FailuresWriteNoProfile) {
  // The cache directory's place is taken by a plain file.
  const fs::path profile = temp.path() / "korvane.ini";
  WriteTextFile(temp.path() / "file", "x");
  EXPECT_EQ(StarterProfile::Result::kCacheDirFailed,
            StarterProfile::Write(profile, temp.path() / "file"));
  EXPECT_FALSE(fs::exists(profile));

  // The profile's folder cannot be written (root may write anywhere).
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const fs::path locked = temp.path() / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(StarterProfile::Result::kProfileWriteFailed,
            StarterProfile::Write(locked / "korvane.ini", temp.path() / "cache"));
  EXPECT_FALSE(fs::exists(locked / "korvane.ini"));
}

TEST_F(StarterProfileTest, ARelativeCacheDirIsWrittenAbsolute) {
  EXPECT_EQ(fs::current_path() / "x" / "cache", StarterProfile::CacheDirValue("x/./cache"));
  EXPECT_EQ(fs::path("/a/c"), StarterProfile::CacheDirValue("/a/b/../c"));
}

}  // namespace
