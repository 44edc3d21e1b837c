/*
 * Checks where the profile, the cache and the log file are placed. XdgHomes::From turns three
 * environment values into base folders, ProfileLocation::Choose picks the profile and cache folder
 * from those and the executable's directory, and ResolveAgainstProfile places a log name relative
 * to a profile. The environment values are passed as arguments, so the process's own variables
 * play no part.
 */
#include "config/ProfileLocation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ConfigTempDir.h"

using namespace korvane;

namespace {

namespace fs = std::filesystem;

// Each folder is decided by itself: with only config set and no home, config is used and cache
// stays empty. A home that is not absolute counts as none, so both results are empty rather than
// relative.
TEST(XdgHomesTest, VariablesThatAreUnsetEmptyOrRelativeFallBackToHome) {
  const struct {
    const char* config;
    const char* cache;
    const char* home;
    const char* wantConfig;
    const char* wantCache;
  } kCases[] = {
      {"/x/conf", "/x/cache", "/home/u", "/x/conf", "/x/cache"},
      {nullptr, nullptr, "/home/u", "/home/u/.config", "/home/u/.cache"},
      {"", "", "/home/u", "/home/u/.config", "/home/u/.cache"},
      {"rel/conf", "./cache", "/home/u", "/home/u/.config", "/home/u/.cache"},
      {"/x/conf", nullptr, nullptr, "/x/conf", ""},
      {nullptr, nullptr, nullptr, "", ""},
      {nullptr, nullptr, "relative-home", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.config ? c.config : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    const XdgHomes homes = XdgHomes::From(c.config, c.cache, c.home);
    EXPECT_EQ(fs::path(c.wantConfig), homes.config);
    EXPECT_EQ(fs::path(c.wantCache), homes.cache);
  }
}

class ProfileLocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exeDir = temp.path() / "bin";
    fs::create_directories(exeDir);
    // Only names are set here; neither folder exists until a test creates it.
    homes = {temp.path() / "config", temp.path() / "cache"};
  }
  ConfigTempDir temp;
  fs::path exeDir;
  XdgHomes homes;
};

// The profile beside the executable wins only while it exists; otherwise the
// user's folder, written at the first start and only then.
TEST_F(ProfileLocationTest, BesideTheExecutableWhenThereElseTheUsersFolder) {
  const fs::path userProfile = temp.path() / "config" / "korvane" / "korvane.ini";
  ProfileLocation::Choice choice = ProfileLocation::Choose(exeDir, homes);
  EXPECT_EQ(userProfile, choice.profile);
  EXPECT_EQ(temp.path() / "cache" / "korvane", choice.cacheDir);
  EXPECT_TRUE(choice.mustCreate);

  fs::create_directories(userProfile.parent_path());
  WriteTextFile(userProfile, "[ProxyServer]\n");
  choice = ProfileLocation::Choose(exeDir, homes);
  EXPECT_EQ(userProfile, choice.profile);
  EXPECT_FALSE(choice.mustCreate);

  // The user's profile still exists at this point, so this shows precedence and not merely a
  // fallback.
  WriteTextFile(exeDir / "korvane.ini", "[ProxyServer]\n");
  choice = ProfileLocation::Choose(exeDir, homes);
  EXPECT_EQ(exeDir / "korvane.ini", choice.profile);
  EXPECT_FALSE(choice.mustCreate);

  // No executable directory and no home: no place at all.
  choice = ProfileLocation::Choose({}, XdgHomes{});
  EXPECT_TRUE(choice.profile.empty());
  EXPECT_FALSE(choice.mustCreate);
}

// The result is normalised: ../a.log with /p/q/korvane.ini gives /p/a.log. An absolute or empty
// name comes back unchanged, and a profile given by bare file name counts as lying in the current
// directory.
TEST(ProfileLocationResolveTest, LogNamesAreTakenInTheProfilesFolder) {
  const fs::path cwd = fs::current_path();
  const struct {
    const char* name;
    const char* profile;
    std::string want;
  } kCases[] = {
      {"Palisor.log", "/home/u/.config/korvane/korvane.ini", "/home/u/.config/korvane/Palisor.log"},
      {"logs/a.log", "/p/korvane.ini", "/p/logs/a.log"},
      {"../a.log", "/p/q/korvane.ini", "/p/a.log"},
      {"/var/log/k.log", "/p/korvane.ini", "/var/log/k.log"},
      {"", "/p/korvane.ini", ""},
      {"a.log", "", "a.log"},  // no profile: as given
      {"a.log", "korvane.ini", (cwd / "a.log").string()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " | " + c.profile);
    EXPECT_EQ(c.want, ProfileLocation::ResolveAgainstProfile(c.name, c.profile));
  }
}

}  // namespace
