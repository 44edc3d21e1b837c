// The settings store's single settings, its profile load and save, and the
// cache directory check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>

#include "ConfigTempDir.h"
#include "config/ProxySettings.h"

using namespace korvane;

namespace {

// The exact text Save writes for a store loaded from no profile. It is compared as a whole, so the
// order of sections and keys, the blank line between sections and its absence after the last one
// all count. A new key or a changed default must be entered here at the place where Save writes
// it.
constexpr std::string_view kDefaultProfile =
    "[ProxyServer]\n"
    "ProxyActive=1\n"
    "ListenPort=8080\n"
    "ParallelProcess=8\n"
    "UseProxy=0\n"
    "ProxyAddr=\n"
    "ProxyPort=8080\n"
    "ResumeDownload=1\n"
    "HttpRetry=1\n"
    "Timeout=120\n"
    "Retry=10\n"
    "ClickAction=0\n"
    "TunnelPorts=443;\n"
    "TunnelIdle=600\n"
    "MaxTunnels=256\n"
    "KeepAlive=0\n"
    "KeepAliveIdle=15\n"
    "\n"
    "[Cache]\n"
    "CacheActive=1\n"
    "OfflineMode=0\n"
    "ForceCacheExt=jpg;gif;jpeg;\n"
    "NoCacheExt=cgi;\n"
    "AlwaysSendCache=1\n"
    "FreshAgeRate=20\n"
    "CacheDir=\n"
    "ReadCacheDirNum=0\n"
    "Conditional=0\n"
    "CacheLimitMB=0\n"
    "ServeStaleOnError=0\n"
    "QueryCopies=0\n"
    "FetchQueue=0\n"
    "SearchIndex=0\n"
    "\n"
    "[Logfile]\n"
    "LogActive=1\n"
    "LogfileName=Palisor.log\n"
    "AccessLogName=\n"
    "AccessLogQueries=0\n"
    "\n"
    "[Client]\n"
    "ClientAddrNum=0\n"
    "\n"
    "[DenyAddr]\n"
    "DenyUrlNum=0\n"
    "\n"
    "[HttpReqFilter]\n"
    "ConvertHost=0\n"
    "ConvertURL=0\n"
    "ReqConvNum=0\n"
    "\n"
    "[HttpResFilter]\n"
    "ResConvNum=0\n"
    "\n"
    "[Window]\n"
    "InTaskTray=0\n"
    "Left=0\n"
    "Top=0\n"
    "Width=0\n"
    "Height=0\n"
    "\n"
    "[Https]\n"
    "Intercept=0\n"
    "PassHosts=\n"
    "ExtraRootsFile=\n";

// A store whose own address is fixed, so no test looks up the host name.
class SettingsTest : public ::testing::Test {
 protected:
  // Both calls come before a test's first Load: Load() and Save() without an argument then work in
  // the temporary directory, not on the default profile beside the test program.
  SettingsTest() {
    settings.SetLocalAddressSource([] { return std::string("10.1.2.3"); });
    settings.SetProfilePath(dir / "korvane.ini");
  }
  // Must stay the path the constructor gives the store, since tests write the file before a load
  // and read it after a save.
  std::filesystem::path profile() const { return dir / "korvane.ini"; }
  // Replaces the whole file, then loads it into the store the test already uses. A failing
  // ASSERT_TRUE leaves only this helper: the failure is recorded, but the calling test goes on.
  void LoadFrom(std::string_view text) {
    WriteTextFile(profile(), text);
    ASSERT_TRUE(settings.Load());
  }

  // Members are destroyed in reverse order, so the store goes before the directory that holds its
  // profile.
  ConfigTempDir dir;
  // New for each TEST_F, but shared by the rows of a loop inside one test: what an earlier row
  // stored stays until a setter or a load replaces it.
  ProxySettings settings;
};

// Takes each setter through four inputs: a plain text, no text, the empty text and a multi-byte
// text. The getter is read after each of them, so a refused call is also shown to leave the old
// value in place.
TEST_F(SettingsTest, TextSettersRefuseNoTextAndSomeRefuseTheEmptyText) {
  using Getter = std::string (ProxySettings::*)() const;
  using Setter = bool (ProxySettings::*)(TextArg);
  // Pairs of member function pointers let one loop body test all rows. The extension lists and the
  // cache directory may be cleared; ports, the proxy address and the log file name may not.
  const struct {
    std::string_view name;
    Getter get;
    Setter set;
    bool emptyAccepted;
  } kCases[] = {
      {"ListenPort", &ProxySettings::GetListenPort, &ProxySettings::SetListenPort, false},
      {"ProxyAddr", &ProxySettings::GetProxyAddr, &ProxySettings::SetProxyAddr, false},
      {"ProxyPort", &ProxySettings::GetProxyPort, &ProxySettings::SetProxyPort, false},
      {"LogfileName", &ProxySettings::GetLogfileName, &ProxySettings::SetLogfileName, false},
      {"ForceCacheExt", &ProxySettings::GetForceCacheExt, &ProxySettings::SetForceCacheExt, true},
      {"NoCacheExt", &ProxySettings::GetNoCacheExt, &ProxySettings::SetNoCacheExt, true},
      {"CacheDir", &ProxySettings::GetCacheDir, &ProxySettings::SetCacheDir, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE((settings.*c.set)("before"));
    EXPECT_EQ("before", (settings.*c.get)());

    EXPECT_FALSE((settings.*c.set)(std::nullopt));
    // A variable, so that the argument has the type const char* and not nullptr_t. A null pointer
    // of that type must count as no text, just like std::nullopt.
    const char* none = nullptr;
    EXPECT_FALSE((settings.*c.set)(none));
    EXPECT_EQ("before", (settings.*c.get)());

    // A refusal keeps the text of the first step: ListenPort returns false and still reads
    // "before", while CacheDir returns true and reads empty.
    EXPECT_EQ(c.emptyAccepted, (settings.*c.set)(""));
    EXPECT_EQ(c.emptyAccepted ? "" : "before", (settings.*c.get)());

    EXPECT_TRUE((settings.*c.set)(std::string("日本語のテキスト")));
    EXPECT_EQ("日本語のテキスト", (settings.*c.get)());
  }
}

// Limits are applied by Load, not by the setters. ParallelProcess keeps 100 here, while a profile
// that says 65 is loaded as 64, so code that reads a setting cannot rely on the load limits alone.
TEST_F(SettingsTest, NumberSettersStoreWithoutRangeChecks) {
  EXPECT_TRUE(settings.SetTimeout(5));
  EXPECT_EQ(5, settings.GetTimeout());
  EXPECT_TRUE(settings.SetParallelProcess(100));
  EXPECT_EQ(100, settings.GetParallelProcess());
  EXPECT_TRUE(settings.SetFreshAgeRate(-7));
  EXPECT_EQ(-7, settings.GetFreshAgeRate());
  EXPECT_TRUE(settings.SetProxyActive(0));
  EXPECT_EQ(0, settings.GetProxyActive());
  settings.SetLeft(-30);
  EXPECT_EQ(-30, settings.GetLeft());
}

// A profile that does not exist is no error: Load returns true, fills in the defaults and marks
// the store as loaded. That mark is what lets the Save at the end create the file on a first
// start.
TEST_F(SettingsTest, MissingProfileGivesDefaultsAndSaveWritesTheWholeTableInOrder) {
  ASSERT_FALSE(std::filesystem::exists(profile()));
  ASSERT_TRUE(settings.Load());
  EXPECT_TRUE(settings.IsLoaded());
  // The address comes from the source set in the fixture's constructor, which Load asks even when
  // there is no file to read.
  EXPECT_EQ(std::vector<std::string>{"10.1.2.3"}, settings.GetLocalAddresses());

  // The getters are checked one by one before the text comparison, so a changed default fails on
  // the line of its own setting.
  EXPECT_EQ(1, settings.GetProxyActive());
  EXPECT_EQ("8080", settings.GetListenPort());
  EXPECT_EQ(8, settings.GetParallelProcess());
  EXPECT_EQ(0, settings.GetUseProxy());
  EXPECT_EQ("", settings.GetProxyAddr());
  EXPECT_EQ("8080", settings.GetProxyPort());
  EXPECT_EQ(1, settings.GetResumeDownload());
  EXPECT_EQ(1, settings.GetHttpRetry());
  EXPECT_EQ(120, settings.GetTimeout());
  EXPECT_EQ(10, settings.GetRetry());
  EXPECT_EQ(0, settings.GetClickAction());
  EXPECT_EQ(1, settings.GetCacheActive());
  EXPECT_EQ(0, settings.GetOfflineMode());
  EXPECT_EQ("jpg;gif;jpeg;", settings.GetForceCacheExt());
  EXPECT_EQ("cgi;", settings.GetNoCacheExt());
  EXPECT_EQ(1, settings.GetAlwaysSendCache());
  EXPECT_EQ(20, settings.GetFreshAgeRate());
  EXPECT_EQ("", settings.GetCacheDir());
  EXPECT_EQ(1, settings.GetLogActive());
  EXPECT_EQ("Palisor.log", settings.GetLogfileName());
  EXPECT_EQ(0, settings.GetConvertHost());
  EXPECT_EQ(0, settings.GetConvertURL());
  EXPECT_EQ(0, settings.GetInTaskTray());
  EXPECT_EQ(0, settings.GetLeft());
  EXPECT_EQ(0, settings.GetTop());
  EXPECT_EQ(0, settings.GetWidth());
  EXPECT_EQ(0, settings.GetHeight());
  EXPECT_EQ(0, settings.ReadCacheDirCount());
  EXPECT_EQ(0, settings.ClientAddrCount());
  EXPECT_EQ(0, settings.DenyEntryCount());
  EXPECT_EQ(0, settings.ReqFilterCount());
  EXPECT_EQ(0, settings.ResFilterCount());

  ASSERT_TRUE(settings.Save());
  // There was no earlier file whose lines had to be kept, so the result is the plain table, with
  // keys still at their defaults written out too.
  EXPECT_EQ(kDefaultProfile, ReadTextFile(profile()));
}

// A store that has not loaded yet (the options pages of a first start read
// one) holds the same values a load from no profile gives.
TEST_F(SettingsTest, AFreshStoreHoldsTheDefaultsALoadGives) {
  // Stays without a load. The store it is compared with reads the file saved from the fixture's
  // defaults, so the two agree only if the initial values, the defaults of a load and the saved
  // text all agree.
  ProxySettings fresh;
  ASSERT_TRUE(settings.Load());
  ASSERT_TRUE(settings.Save());
  ProxySettings loaded;
  loaded.SetLocalAddressSource([] { return std::string(); });
  ASSERT_TRUE(loaded.Load(profile()));
  using Number = int (ProxySettings::*)() const;
  // All of these but GetLeft have a default other than 0, so a member that merely starts at zero
  // is noticed.
  for (Number get : {&ProxySettings::GetProxyActive, &ProxySettings::GetParallelProcess,
                     &ProxySettings::GetResumeDownload, &ProxySettings::GetHttpRetry,
                     &ProxySettings::GetTimeout, &ProxySettings::GetRetry,
                     &ProxySettings::GetCacheActive, &ProxySettings::GetAlwaysSendCache,
                     &ProxySettings::GetFreshAgeRate, &ProxySettings::GetLogActive,
                     &ProxySettings::GetTunnelIdle, &ProxySettings::GetMaxTunnels,
                     &ProxySettings::GetKeepAliveIdle, &ProxySettings::GetLeft}) {
    EXPECT_EQ((loaded.*get)(), (fresh.*get)());
  }
  using Text = std::string (ProxySettings::*)() const;
  // The defaults of these texts are not empty, so a member left as an empty string is noticed as
  // well.
  for (Text get : {&ProxySettings::GetListenPort, &ProxySettings::GetProxyPort,
                   &ProxySettings::GetForceCacheExt, &ProxySettings::GetNoCacheExt,
                   &ProxySettings::GetLogfileName, &ProxySettings::GetTunnelPorts}) {
    EXPECT_EQ((loaded.*get)(), (fresh.*get)());
  }
}

// A store that was never loaded holds nothing but defaults, and writing them would put 8080 over
// the user's 3128. Save refuses both for the set path and for a path passed in, and in the second
// case creates no file.
TEST_F(SettingsTest, SaveRefusesAStoreThatWasNeverLoaded) {
  WriteTextFile(profile(), "[ProxyServer]\nListenPort=3128\n");
  EXPECT_FALSE(settings.IsLoaded());
  EXPECT_FALSE(settings.Save());
  EXPECT_FALSE(settings.Save(dir / "other.ini"));
  EXPECT_EQ("[ProxyServer]\nListenPort=3128\n", ReadTextFile(profile()));
  EXPECT_FALSE(std::filesystem::exists(dir / "other.ini"));
}

TEST_F(SettingsTest, LoadBringsNumbersIntoTheirLimits) {
  // Each value is the raw text of the file. ParallelProcess=-1 gives 64 and not 1, because a
  // negative count is taken as a very large one and lowered to the upper limit. Left and Top have
  // only an upper limit, Width and Height keep -5 and 1200, and a text that is no number, such as
  // "off", reads as 0.
  const struct {
    std::string_view section, key, value;
    int (ProxySettings::*get)() const;
    int want;
  } kCases[] = {
      {"ProxyServer", "ParallelProcess", "0", &ProxySettings::GetParallelProcess, 1},
      {"ProxyServer", "ParallelProcess", "1", &ProxySettings::GetParallelProcess, 1},
      {"ProxyServer", "ParallelProcess", "64", &ProxySettings::GetParallelProcess, 64},
      {"ProxyServer", "ParallelProcess", "65", &ProxySettings::GetParallelProcess, 64},
      {"ProxyServer", "ParallelProcess", "-1", &ProxySettings::GetParallelProcess, 64},
      {"ProxyServer", "ParallelProcess", "17", &ProxySettings::GetParallelProcess, 17},
      {"ProxyServer", "Timeout", "9", &ProxySettings::GetTimeout, 10},
      {"ProxyServer", "Timeout", "901", &ProxySettings::GetTimeout, 900},
      {"ProxyServer", "Timeout", "300", &ProxySettings::GetTimeout, 300},
      {"ProxyServer", "Retry", "0", &ProxySettings::GetRetry, 1},
      {"ProxyServer", "Retry", "256", &ProxySettings::GetRetry, 255},
      {"ProxyServer", "ClickAction", "7", &ProxySettings::GetClickAction, 3},
      {"ProxyServer", "ClickAction", "-2", &ProxySettings::GetClickAction, 3},
      {"ProxyServer", "ClickAction", "2", &ProxySettings::GetClickAction, 2},
      {"Cache", "FreshAgeRate", "250", &ProxySettings::GetFreshAgeRate, 250},
      {"Window", "Width", "-5", &ProxySettings::GetWidth, -5},
      {"Window", "Height", "1200", &ProxySettings::GetHeight, 1200},
      {"Window", "Left", "5000", &ProxySettings::GetLeft, 2048},
      {"Window", "Top", "2049", &ProxySettings::GetTop, 2048},
      // Windows on a screen left of or above the primary one keep their place.
      {"Window", "Left", "-1280", &ProxySettings::GetLeft, -1280},
      {"Window", "Top", "-8", &ProxySettings::GetTop, -8},
      // Switches are 1 for any number but 0.
      {"ProxyServer", "UseProxy", "5", &ProxySettings::GetUseProxy, 1},
      {"ProxyServer", "ProxyActive", "0", &ProxySettings::GetProxyActive, 0},
      {"Cache", "OfflineMode", "-1", &ProxySettings::GetOfflineMode, 1},
      {"Logfile", "LogActive", "off", &ProxySettings::GetLogActive, 0},
      {"Window", "InTaskTray", "2", &ProxySettings::GetInTaskTray, 1},
      {"ProxyServer", "TunnelIdle", "9", &ProxySettings::GetTunnelIdle, 10},
      {"ProxyServer", "TunnelIdle", "86401", &ProxySettings::GetTunnelIdle, 86400},
      {"ProxyServer", "MaxTunnels", "0", &ProxySettings::GetMaxTunnels, 1},
      {"ProxyServer", "MaxTunnels", "5000", &ProxySettings::GetMaxTunnels, 4096},
      {"ProxyServer", "KeepAlive", "3", &ProxySettings::GetKeepAlive, 1},
      {"ProxyServer", "KeepAliveIdle", "0", &ProxySettings::GetKeepAliveIdle, 1},
      {"ProxyServer", "KeepAliveIdle", "3601", &ProxySettings::GetKeepAliveIdle, 3600},
      {"Cache", "Conditional", "2", &ProxySettings::GetConditional, 1},
      {"Cache", "CacheLimitMB", "1048577", &ProxySettings::GetCacheLimitMB, 1048576},
      {"Cache", "CacheLimitMB", "2048", &ProxySettings::GetCacheLimitMB, 2048},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.key) + "=" + std::string(c.value));
    // Load, unlike Reload, accepts a file with a single section and key. The other settings fall
    // back to their defaults, so rows do not influence each other.
    LoadFrom("[" + std::string(c.section) + "]\n" + std::string(c.key) + "=" +
             std::string(c.value) + "\n");
    EXPECT_EQ(c.want, (settings.*c.get)());
  }
}

// A value beyond the limits is saved as it stands and limited only when it is read again: Timeout
// 5 is written as 5 and comes back as 10, ParallelProcess 100 comes back as 64. A setting may
// therefore change at the next start.
TEST_F(SettingsTest, ValuesOutsideTheLoadLimitsRoundTripToTheLimit) {
  ASSERT_TRUE(settings.Load());
  settings.SetTimeout(5);
  settings.SetParallelProcess(100);
  EXPECT_EQ(5, settings.GetTimeout());  // the store keeps what it was given
  ASSERT_TRUE(settings.Save());
  // The line breaks on both sides tie the match to a whole line, so neither a longer key ending in
  // Timeout nor a value such as 50 would pass.
  EXPECT_NE(std::string::npos, ReadTextFile(profile()).find("\nTimeout=5\n"));

  // A second store can know these values only from the file. Its source returns an empty text,
  // which means no own address and spares the test a lookup.
  ProxySettings again;
  again.SetLocalAddressSource([] { return std::string(); });
  ASSERT_TRUE(again.Load(profile()));
  EXPECT_EQ(10, again.GetTimeout());
  EXPECT_EQ(64, again.GetParallelProcess());
}

// The count key sets how many indices are read, and empty values among them are skipped without
// leaving a gap. With a count of 3 and index 1 empty, two addresses remain and the one of index 2
// moves to index 1.
TEST_F(SettingsTest, LoadSkipsEmptyListEntriesAndReadsOnlyCountedKeys) {
  std::string text =
      "[Client]\nClientAddrNum=3\nClientAddr0=192.168.0.2\nClientAddr1=\n"
      "ClientAddr2=192.168.0.4\nClientAddr3=never read\n"
      "[Cache]\nReadCacheDirNum=150\n";
  // All 150 directories have a value, so the 100 found later result from the limit of the list and
  // not from missing keys.
  for (int i = 0; i < 150; ++i) text += "ReadCacheDir" + std::to_string(i) + "=/ro/" + std::to_string(i) + "\n";
  LoadFrom(text);

  EXPECT_EQ(2, settings.ClientAddrCount());
  std::string got;
  ASSERT_TRUE(settings.GetClientAddr(0, got));
  EXPECT_EQ("192.168.0.2", got);
  ASSERT_TRUE(settings.GetClientAddr(1, got));
  EXPECT_EQ("192.168.0.4", got);
  EXPECT_FALSE(settings.GetClientAddr(2, got));

  // The count of 150 is lowered to 100, so indices 0 to 99 are read and /ro/99 is the last one
  // kept.
  ASSERT_EQ(100, settings.ReadCacheDirCount());
  ASSERT_TRUE(settings.GetReadCacheDir(99, got));
  EXPECT_EQ("/ro/99", got);

  // Save writes the new count and indices; the old line of index 2 stays.
  ASSERT_TRUE(settings.Save());
  const std::string saved = ReadTextFile(profile());
  // The new counts are what retires the leftover lines: the next load reads two addresses and 100
  // directories and does not reach ClientAddr2 or ReadCacheDir149, though both are still in the
  // file.
  EXPECT_NE(std::string::npos, saved.find("ClientAddrNum=2\n"));
  EXPECT_NE(std::string::npos, saved.find("ClientAddr1=192.168.0.4\n"));
  EXPECT_NE(std::string::npos, saved.find("ClientAddr2=192.168.0.4\n"));
  EXPECT_NE(std::string::npos, saved.find("ClientAddr3=never read\n"));
  EXPECT_NE(std::string::npos, saved.find("ReadCacheDirNum=100\n"));
  EXPECT_NE(std::string::npos, saved.find("ReadCacheDir149=/ro/149\n"));
}

// The count asks for 1500 and the file holds 1200, so the limit of 1000 is reached before either
// runs out. Index 999 still holds h999, which shows that the order of the file is kept.
TEST_F(SettingsTest, DenyListLoadStopsAtAThousandRecords) {
  std::string text = "[DenyAddr]\nDenyUrlNum=1500\n";
  for (int i = 0; i < 1200; ++i) {
    text += "DenyUrl" + std::to_string(i) + "=http://h" + std::to_string(i) + ".example/\n";
  }
  LoadFrom(text);
  EXPECT_EQ(1000, settings.DenyEntryCount());
  DenyEntry entry;
  ASSERT_TRUE(settings.GetDenyEntry(999, entry));
  EXPECT_EQ("http://h999.example/", entry.url);

  // Here 1000 indices are tried, but only DenyUrl0 has a text and the empty ones are dropped, so
  // one record is left. The load also replaces the thousand records of the one before instead of
  // adding to them.
  LoadFrom("[DenyAddr]\nDenyUrlNum=-1\nDenyUrl0=http://a.example/\n");
  EXPECT_EQ(1, settings.DenyEntryCount());  // -1 is the largest count, limited to 1000
}

// The name is compared without regard to case or surrounding blanks, and any other name adds
// nothing. A match gives one fixed record, spelled Referer, with the delete flag set and no value,
// even though ReqConvNum asks for five.
TEST_F(SettingsTest, RequestFilterLoadKnowsOnlyTheRefererSwitch) {
  const struct {
    std::string_view header;
    int wantCount;
  } kCases[] = {
      {"REFERER", 1},
      {"  referer  ", 1},
      {"Cookie", 0},
      {"", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.header);
    // ReqDel0 and ReqVal0 differ from the record expected below, which shows that neither is taken
    // over by the load.
    LoadFrom("[HttpReqFilter]\nReqConvNum=5\nReqHeader00=" + std::string(c.header) +
             "\nReqDel0=0\nReqVal0=something\n");
    ASSERT_EQ(c.wantCount, settings.ReqFilterCount());
    if (c.wantCount == 1) {
      HeaderFilterEntry entry;
      ASSERT_TRUE(settings.GetReqFilter(0, entry));
      EXPECT_EQ("Referer", entry.name);
      EXPECT_EQ(1, entry.deleteField);
      EXPECT_EQ("", entry.value);
    }
  }
}

// The name is stored under ReqHeader00 with two digits, while its flag and value use the single
// digit of ReqDel0 and ReqVal0. Load looks for the same spelling, so a change on one side alone
// would lose the switch at the next start.
TEST_F(SettingsTest, RequestFilterSaveUsesTheFixedNameKey) {
  ASSERT_TRUE(settings.Load());
  ASSERT_TRUE(settings.SetReqFilter(0, "Referer", "", 1));
  ASSERT_TRUE(settings.Save());
  const std::string saved = ReadTextFile(profile());
  EXPECT_NE(std::string::npos,
            saved.find("ReqConvNum=1\nReqHeader00=Referer\nReqDel0=1\nReqVal0=\n"));

  ProxySettings again;
  again.SetLocalAddressSource([] { return std::string(); });
  ASSERT_TRUE(again.Load(profile()));
  EXPECT_EQ(1, again.ReqFilterCount());

  // Switched off again, the filter must stay off after the next start.
  ASSERT_TRUE(again.SetReqFilter(0, std::nullopt, "", 0));
  ASSERT_TRUE(again.Save());
  ProxySettings third;
  third.SetLocalAddressSource([] { return std::string(); });
  ASSERT_TRUE(third.Load(profile()));
  EXPECT_EQ(0, third.ReqFilterCount());
  // Unlike the other lists, whose surplus lines stay in the file, the name key is emptied when the
  // filter is gone, so no Referer is left for a later load to find.
  EXPECT_NE(std::string::npos, ReadTextFile(profile()).find("ReqConvNum=0\nReqHeader00=\n"));
}

// Of five records two remain: 1 and 2 are dropped because of their field names, 3 because it has
// none. The others close up, so record 4 of the file is found at index 1.
TEST_F(SettingsTest, ResponseFilterLoadDropsNamesTheFiltersMayNotTouch) {
  LoadFrom(
      "[HttpResFilter]\nResConvNum=5\n"
      "ResHeader0=Set-Cookie\nResDel0=1\nResVal0=\n"
      "ResHeader1=Content-Length\nResDel1=1\n"   // needed to read the body
      "ResHeader2=ETag\nResDel2=0\nResVal2=x\n"  // a proxy must not change it
      "ResHeader3=\nResDel3=1\n"
      "ResHeader4=X-Powered-By\nResDel4=0\nResVal4=nobody\n");
  ASSERT_EQ(2, settings.ResFilterCount());
  std::string name, value;
  // No record of this profile holds -1, so the checks below can pass only if GetResFilter has
  // filled in the flag.
  int deleteField = -1;
  ASSERT_TRUE(settings.GetResFilter(0, name, value, deleteField));
  EXPECT_EQ("Set-Cookie", name);
  EXPECT_EQ(1, deleteField);
  ASSERT_TRUE(settings.GetResFilter(1, name, value, deleteField));
  EXPECT_EQ("X-Powered-By", name);
  EXPECT_EQ(0, deleteField);
  EXPECT_EQ("nobody", value);
}

// Record 1 has an extension but no url and is dropped; kept, its empty prefix would match every
// request. Record 2 then moves to index 1. Its DenyExcept of 7 is read as 1, since the field is a
// switch.
TEST_F(SettingsTest, DenyListRoundTripsAndDropsRecordsWithoutUrl) {
  LoadFrom(
      "[DenyAddr]\nDenyUrlNum=3\n"
      "DenyUrl0=http://ads.example/\nDenyExt0=\nDenyExcept0=1\n"
      "DenyUrl1=\nDenyExt1=gif\nDenyExcept1=0\n"
      "DenyUrl2=http://media.example/\nDenyExt2=html;htm\nDenyExcept2=7\n");
  ASSERT_EQ(2, settings.DenyEntryCount());
  DenyEntry entry;
  ASSERT_TRUE(settings.GetDenyEntry(0, entry));
  EXPECT_EQ("http://ads.example/", entry.url);
  EXPECT_EQ("", entry.extensions);
  EXPECT_EQ(1, entry.passListed);
  ASSERT_TRUE(settings.GetDenyEntry(1, entry));
  EXPECT_EQ("http://media.example/", entry.url);
  EXPECT_EQ("html;htm", entry.extensions);
  EXPECT_EQ(1, entry.passListed);

  // The two records are saved with a count of 2 and renumbered from 0, so the second store finds
  // both without a gap, although the original file counted three.
  ASSERT_TRUE(settings.Save());
  ProxySettings again;
  again.SetLocalAddressSource([] { return std::string(); });
  ASSERT_TRUE(again.Load(profile()));
  ASSERT_EQ(2, again.DenyEntryCount());
  ASSERT_TRUE(again.GetDenyEntry(0, entry));
  EXPECT_EQ("http://ads.example/", entry.url);
  EXPECT_EQ("", entry.extensions);
  EXPECT_EQ(1, entry.passListed);
}

// Each single setting gets a value that differs from its default, so a key that is not saved, or
// is read back from the wrong place, shows up as the default. The values also lie within the load
// limits and come back unchanged. A setting added here needs its line in both halves of the test.
TEST_F(SettingsTest, EverySettingSurvivesSaveAndLoad) {
  ASSERT_TRUE(settings.Load());
  settings.SetProxyActive(0);
  settings.SetListenPort("3128");
  settings.SetParallelProcess(3);
  settings.SetUseProxy(1);
  settings.SetProxyAddr("upstream.example");
  settings.SetProxyPort("8888");
  settings.SetResumeDownload(0);
  settings.SetHttpRetry(0);
  settings.SetTimeout(45);
  settings.SetRetry(4);
  settings.SetClickAction(2);
  settings.SetCacheActive(0);
  settings.SetOfflineMode(1);
  settings.SetForceCacheExt("png;");
  // An empty list must survive as a value of its own. If the load took the empty text for a
  // missing key, the default "cgi;" would return.
  settings.SetNoCacheExt("");
  settings.SetAlwaysSendCache(0);
  settings.SetFreshAgeRate(35);
  settings.SetCacheDir("/var/cache/キャッシュ");
  settings.SetReadCacheDir(0, "/ro/a");
  settings.SetLogActive(0);
  settings.SetLogfileName("/tmp/k.log");
  settings.SetClientAddr(0, "192.168.1.9");
  settings.SetDenyEntry(0, "http://x.example/", "gif", 0);
  settings.SetConvertHost(1);
  settings.SetConvertURL(1);
  settings.SetResFilter(0, "Server", "anon", 0);
  settings.SetInTaskTray(1);
  settings.SetLeft(-8);
  settings.SetTop(40);
  settings.SetWidth(800);
  settings.SetHeight(600);
  ASSERT_TRUE(settings.Save());

  // None of the setters above ran on this store, so whatever it returns has passed through the
  // file.
  ProxySettings b;
  b.SetLocalAddressSource([] { return std::string(); });
  ASSERT_TRUE(b.Load(profile()));
  EXPECT_EQ(0, b.GetProxyActive());
  EXPECT_EQ("3128", b.GetListenPort());
  EXPECT_EQ(3, b.GetParallelProcess());
  EXPECT_EQ(1, b.GetUseProxy());
  EXPECT_EQ("upstream.example", b.GetProxyAddr());
  EXPECT_EQ("8888", b.GetProxyPort());
  EXPECT_EQ(0, b.GetResumeDownload());
  EXPECT_EQ(0, b.GetHttpRetry());
  EXPECT_EQ(45, b.GetTimeout());
  EXPECT_EQ(4, b.GetRetry());
  EXPECT_EQ(2, b.GetClickAction());
  EXPECT_EQ(0, b.GetCacheActive());
  EXPECT_EQ(1, b.GetOfflineMode());
  EXPECT_EQ("png;", b.GetForceCacheExt());
  EXPECT_EQ("", b.GetNoCacheExt());
  EXPECT_EQ(0, b.GetAlwaysSendCache());
  EXPECT_EQ(35, b.GetFreshAgeRate());
  EXPECT_EQ("/var/cache/キャッシュ", b.GetCacheDir());
  EXPECT_EQ((std::vector<std::string>{"/ro/a"}), b.ReadCacheDirs());
  EXPECT_EQ(0, b.GetLogActive());
  EXPECT_EQ("/tmp/k.log", b.GetLogfileName());
  std::string addr;
  ASSERT_TRUE(b.GetClientAddr(0, addr));
  EXPECT_EQ("192.168.1.9", addr);
  DenyEntry deny;
  ASSERT_TRUE(b.GetDenyEntry(0, deny));
  EXPECT_EQ("http://x.example/", deny.url);
  EXPECT_EQ("gif", deny.extensions);
  EXPECT_EQ(0, deny.passListed);
  EXPECT_EQ(1, b.GetConvertHost());
  EXPECT_EQ(1, b.GetConvertURL());
  HeaderFilterEntry res;
  ASSERT_TRUE(b.GetResFilter(0, res));
  EXPECT_EQ("Server", res.name);
  EXPECT_EQ("anon", res.value);
  EXPECT_EQ(0, res.deleteField);
  EXPECT_EQ(1, b.GetInTaskTray());
  EXPECT_EQ(-8, b.GetLeft());
  EXPECT_EQ(40, b.GetTop());
  EXPECT_EQ(800, b.GetWidth());
  EXPECT_EQ(600, b.GetHeight());
}

// The keys of the interception, offline and search features: each read from
// its own section and name, and written back the same way.
TEST_F(SettingsTest, FeatureKeysLoadFromTheirSectionsAndRoundTrip) {
  // QueryCopies=2 is a switch and reads as 1. The pass list keeps its blank after the semicolon as
  // written, since blanks are dropped only when a host is matched.
  LoadFrom(
      "[Https]\nIntercept=1\nPassHosts=.bank.example; mail.example\n"
      "ExtraRootsFile=/etc/korvane/roots.pem\n"
      "[Cache]\nServeStaleOnError=1\nQueryCopies=2\nFetchQueue=1\nSearchIndex=1\n"
      "[Logfile]\nAccessLogQueries=1\n");
  // Applied to the store that read the handwritten text and to one that read the saved file, so
  // both have to give the same answers.
  const auto expectRead = [](const ProxySettings& store) {
    EXPECT_EQ(1, store.GetIntercept());
    EXPECT_EQ(".bank.example; mail.example", store.GetPassHosts());
    EXPECT_EQ("/etc/korvane/roots.pem", store.GetExtraRootsFile());
    EXPECT_EQ(1, store.GetServeStaleOnError());
    EXPECT_EQ(1, store.GetQueryCopies());
    EXPECT_EQ(1, store.GetFetchQueue());
    EXPECT_EQ(1, store.GetSearchIndex());
    EXPECT_EQ(1, store.GetAccessLogQueries());
    EXPECT_TRUE(store.IsPassHost("WWW.Bank.Example"));
    EXPECT_TRUE(store.IsPassHost("mail.example"));
    EXPECT_FALSE(store.IsPassHost("www.mail.example"));
  };
  expectRead(settings);
  ASSERT_TRUE(settings.Save());
  ProxySettings again;
  again.SetLocalAddressSource([] { return std::string(); });
  ASSERT_TRUE(again.Load(profile()));
  expectRead(again);
}

// A reload takes only a profile that holds every section the program
// writes: an emptied file, garbage or a file cut short by an editor keeps
// the running settings, and Save then leaves that file as the user left it.
// A profile without the newer [Https] section is still taken.
TEST_F(SettingsTest, ReloadRefusesAProfileThatIsNotWhole) {
  // Load accepts this single section, and the save then completes the file. The damaged texts
  // below are cut from that complete one.
  LoadFrom("[DenyAddr]\nDenyUrlNum=1\nDenyUrl0=http://blocked.example/\n");
  settings.SetCacheDir("/srv/cache");
  ASSERT_TRUE(settings.Save());
  const std::string whole = ReadTextFile(profile());
  // Guards the cut at 200 bytes: a shorter profile would come out of substr whole, and the reload
  // would rightly accept it.
  ASSERT_GT(whole.size(), 200u);
  // The section reported is the first one absent in the order the program writes them. The first
  // 200 bytes still reach [ProxyServer], so Cache is named, although later sections are gone too.
  const struct {
    std::string name, text, missing;
  } kCases[] = {
      {"empty", "", "ProxyServer"},
      {"100 NUL bytes", std::string(100, '\0'), "ProxyServer"},
      {"first 200 bytes", whole.substr(0, 200), "Cache"},
      {"all but the last section", whole.substr(0, whole.find("[Window]")), "Window"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteTextFile(profile(), c.text);
    const ProxySettings::ReloadResult result = settings.Reload();
    EXPECT_FALSE(result.applied);
    EXPECT_EQ(c.missing, result.missingSection);
    // The deny record and the directory stand for the settings in force: a reload that cleared or
    // replaced anything before it noticed the missing section would lose one of them.
    EXPECT_TRUE(settings.IsUrlDenied("http://blocked.example/a", ""));
    EXPECT_EQ("/srv/cache", settings.GetCacheDir());
    EXPECT_FALSE(settings.Save());
    EXPECT_EQ(c.text, ReadTextFile(profile()));
  }

  std::string withoutHttps = whole.substr(0, whole.find("[Https]"));
  // The 19 characters are the length of "CacheDir=/srv/cache". The new directory tells a reload
  // that took the file from one that kept the running settings.
  withoutHttps.replace(withoutHttps.find("CacheDir=/srv/cache"), 19, "CacheDir=/srv/other");
  WriteTextFile(profile(), withoutHttps);
  const ProxySettings::ReloadResult result = settings.Reload();
  EXPECT_TRUE(result.applied);
  EXPECT_EQ("", result.missingSection);
  EXPECT_EQ("/srv/other", settings.GetCacheDir());
  ASSERT_TRUE(settings.Save());  // the taken file is ours again
  // The section the reload did without is added by the save, with its default values.
  EXPECT_NE(std::string::npos, ReadTextFile(profile()).find("[Https]\nIntercept=0\n"));

  // A start keeps the old rule: missing keys and sections take their defaults.
  WriteTextFile(profile(), "");
  ASSERT_TRUE(settings.Load());
  // The same empty file that Reload turned away clears the deny list and the directory when Load
  // reads it.
  EXPECT_FALSE(settings.IsUrlDenied("http://blocked.example/a", ""));
  EXPECT_EQ("", settings.GetCacheDir());
  EXPECT_TRUE(settings.Save());
}

// The values a load could not take as written are kept for the programs to
// report: numbers beyond their limits and texts that are no number, with
// the value used. Values taken as written, missing or empty ones, switches
// and unlimited numbers are not reported.
TEST_F(SettingsTest, LoadKeepsTheValuesItCouldNotTakeAsWritten) {
  // Retry=0010 and KeepAliveIdle=+20 are unusual spellings of numbers within the limits and must
  // not be reported. FreshAgeRate=abc goes unreported because that number has no limits, and
  // Top=-40 because it is below the upper limit, the only one it has.
  LoadFrom(
      "[ProxyServer]\nParallelProcess=500\nTimeout=abc\nRetry=0010\nUseProxy=5\n"
      "ClickAction=\nKeepAliveIdle=+20\nMaxTunnels=-1\n"
      "[Cache]\nFreshAgeRate=abc\nReadCacheDirNum=150\n"
      "[Client]\nClientAddrNum=2\n"
      "[Window]\nLeft=5000\nTop=-40\n");
  // The order matters, as entries are compared index by index. Timeout=abc reads as 0 and is
  // raised to 10, MaxTunnels=-1 counts as very large and is lowered to 4096, and the directory
  // count is reported although the file lists no directory.
  const struct {
    std::string section, key, read;
    int used;
  } kWant[] = {
      {"ProxyServer", "ParallelProcess", "500", 64},
      {"ProxyServer", "Timeout", "abc", 10},
      {"ProxyServer", "MaxTunnels", "-1", 4096},
      {"Cache", "ReadCacheDirNum", "150", 100},
      {"Window", "Left", "5000", 2048},
  };
  const std::vector<ProxySettings::ClampedValue> found = settings.ClampedAtLoad();
  // Stops the test on a difference, because the loop runs to found.size() and would read past
  // kWant if more values had been reported.
  ASSERT_EQ(std::size(kWant), found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(kWant[i].key);
    EXPECT_EQ(kWant[i].section, found[i].section);
    EXPECT_EQ(kWant[i].key, found[i].key);
    EXPECT_EQ(kWant[i].read, found[i].read);
    EXPECT_EQ(kWant[i].used, found[i].used);
  }
  // The next load starts afresh.
  LoadFrom("[ProxyServer]\nTimeout=30\n");
  EXPECT_TRUE(settings.ClampedAtLoad().empty());
}

// A profile edited while the program runs keeps its text at the save: only
// the settings changed through the setters since the load are written, and
// later saves go on that way until the next load. With nothing edited
// outside, the save writes every key as before.
TEST_F(SettingsTest, SaveKeepsAProfileEditedOutsideAndWritesOnlyOwnChanges) {
  LoadFrom("[ProxyServer]\nTimeout=120\n[Cache]\nOfflineMode=0\n");
  // This save completes the file and leaves a text the store wrote itself. Later saves notice an
  // outside edit because the file no longer holds what the store last read or wrote.
  ASSERT_TRUE(settings.Save());
  EXPECT_FALSE(settings.LastSave().keptOutsideEdit);
  const std::string saved = ReadTextFile(profile());

  std::string edited = saved;
  // The edit changes a value the store also holds and, on the next line, adds a comment. Both have
  // to survive the saves that follow.
  edited.replace(edited.find("Timeout=120"), 11, "Timeout=300");
  edited = "; edited by hand\n" + edited;
  WriteTextFile(profile(), edited);
  EXPECT_FALSE(settings.Save());  // nothing changed here: the file stays as edited
  EXPECT_EQ(edited, ReadTextFile(profile()));
  // Save also returns false when the file cannot be written, so its result alone does not explain
  // what happened. The report does: an outside edit was kept and nothing was written.
  EXPECT_TRUE(settings.LastSave().keptOutsideEdit);
  EXPECT_FALSE(settings.LastSave().written);

  // One change touches a key the file already has; the other alters a count and needs a key the
  // file does not have yet.
  settings.SetOfflineMode(1);
  settings.SetReadCacheDir(0, "/ro/a");
  ASSERT_TRUE(settings.Save());
  // Built from the edited text, so the comment line and Timeout=300 are expected to stay, although
  // the store still holds 120.
  std::string want = edited;
  want.replace(want.find("OfflineMode=0"), 13, "OfflineMode=1");
  want.replace(want.find("ReadCacheDirNum=0"), 17, "ReadCacheDirNum=1");
  // A key new to its section goes after the section's last line.
  want.replace(want.find("SearchIndex=0\n"), 14, "SearchIndex=0\nReadCacheDir0=/ro/a\n");
  EXPECT_EQ(want, ReadTextFile(profile()));
  const ProxySettings::SaveReport report = settings.LastSave();
  EXPECT_TRUE(report.keptOutsideEdit);
  EXPECT_TRUE(report.written);
  // ReadCacheDir0 was written too but is not named in the report: of a changed list only the count
  // key appears.
  EXPECT_EQ((std::vector<std::string>{"[Cache] OfflineMode", "[Cache] ReadCacheDirNum"}),
            report.keysWritten);

  // The file now holds a Timeout this store never read: a later save still
  // writes only what changes here.
  settings.SetRetry(3);
  // The previous save does not make the file the store's own again. If it did, this one would
  // write every key and put Timeout=120 over the edited 300.
  ASSERT_TRUE(settings.Save());
  want.replace(want.find("Retry=10"), 8, "Retry=3");
  EXPECT_EQ(want, ReadTextFile(profile()));
  // Saving copies nothing from the file into the store; the edited 300 arrives only with the load
  // that follows.
  EXPECT_EQ(120, settings.GetTimeout());

  // A load takes the file as it is; the save after it writes every key.
  ASSERT_TRUE(settings.Load());
  EXPECT_EQ(300, settings.GetTimeout());
  settings.SetTimeout(45);
  ASSERT_TRUE(settings.Save());
  EXPECT_FALSE(settings.LastSave().keptOutsideEdit);
  EXPECT_NE(std::string::npos, ReadTextFile(profile()).find("\nTimeout=45\n"));
}

// An item counts only if all of it, apart from blanks around it, is the port: 4430 is not 443, "44
// 3" is not joined and "x443" is passed over without spoiling the item after it. Empty items are
// skipped, the last item needs no semicolon, and an empty list allows no port.
TEST_F(SettingsTest, TunnelPortsListsThePortsATunnelMayReach) {
  const struct {
    std::string_view list;
    int port;
    bool allowed;
  } kCases[] = {
      {"443;", 443, true},   {"443;", 80, false},      {"443; 8443 ;", 8443, true},
      {"", 443, false},      {"4430;", 443, false},    {"x443;443", 443, true},
      {"44 3;", 443, false}, {";;563;", 563, true},    {"443", 443, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.list) + " " + std::to_string(c.port));
    // The setter must accept the empty list as well, because that is how tunnels are switched off
    // for all ports.
    ASSERT_TRUE(settings.SetTunnelPorts(c.list));
    EXPECT_EQ(c.allowed, settings.IsTunnelPortAllowed(c.port));
  }
}

// "listenport = 3128" is recognised despite its case and blanks, and keeps its place and spelling
// while the blanks around the sign go. Keys missing from a section follow its last line, so
// ProxyActive comes after the user's MyNote.
TEST_F(SettingsTest, SaveKeepsTheUsersOtherLines) {
  LoadFrom(
      "; my proxy\n"
      "[ProxyServer]\n"
      "listenport = 3128\n"
      "MyNote=keep me\n"
      "\n"
      "[Elsewhere]\n"
      "x=1\n");
  ASSERT_TRUE(settings.Save());
  const std::string saved = ReadTextFile(profile());
  EXPECT_TRUE(saved.starts_with("; my proxy\n[ProxyServer]\nlistenport=3128\nMyNote=keep me\n"
                                "ProxyActive=1\n"))
      << saved;
  // Sections the file lacks are added after those it has, so [Cache] follows the user's
  // [Elsewhere] although the default table has it second.
  EXPECT_NE(std::string::npos, saved.find("\n[Elsewhere]\nx=1\n\n[Cache]\n"));
}

// The load succeeds, as for any missing profile, and its path becomes the one Save() uses. The
// false therefore comes from the write, which does not create the missing directory.
TEST_F(SettingsTest, SaveIntoAMissingDirectoryReportsFalse) {
  ASSERT_TRUE(settings.Load(dir / "gone" / "korvane.ini"));
  EXPECT_FALSE(settings.Save());
}

// Each load asks the source again and replaces the list. The second source returns an empty text,
// which leaves no own address at all, not the one found by the first load.
TEST_F(SettingsTest, LoadTakesTheLocalAddressFromItsSource) {
  ASSERT_TRUE(settings.Load());
  EXPECT_EQ(std::vector<std::string>{"10.1.2.3"}, settings.GetLocalAddresses());
  settings.SetLocalAddressSource([] { return std::string(); });
  ASSERT_TRUE(settings.Load());
  EXPECT_TRUE(settings.GetLocalAddresses().empty());
  // Every address of a source that knows several; texts that are no address
  // are dropped, a mapped IPv4 address is kept as IPv4.
  settings.SetLocalAddressSource([] {
    return std::vector<std::string>{"192.168.0.5", "fe80::1", "not an address", "::ffff:10.0.0.7"};
  });
  ASSERT_TRUE(settings.Load());
  EXPECT_EQ((std::vector<std::string>{"192.168.0.5", "fe80::1", "10.0.0.7"}),
            settings.GetLocalAddresses());
  // No client address is listed, so besides loopback only the own addresses are admitted. These
  // calls show that the loaded list is the one consulted, and that the mapped spelling matches the
  // address kept as plain IPv4.
  EXPECT_TRUE(settings.IsClientAllowed("fe80::1"));
  EXPECT_TRUE(settings.IsClientAllowed("::ffff:10.0.0.7"));
  EXPECT_FALSE(settings.IsClientAllowed("10.0.0.8"));
}

// An empty result passes too, since a machine may have no address to report.
TEST_F(SettingsTest, TheDefaultLocalAddressSourceFindsOnlyAddresses) {
  // What the machine has is not known here; every text must be an address.
  for (const auto& text : ProxySettings::FindLocalAddresses()) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(IpAddress::Parse(text).has_value());
  }
}

TEST_F(SettingsTest, DefaultProfileLivesBesideTheExecutable) {
  const auto path = ProxySettings::DefaultProfilePath();
  EXPECT_EQ("korvane.ini", path.filename());
  std::error_code ec;
  // Compares the directories themselves and not their spelling, so a different path to the same
  // place passes. With the error code argument a failed lookup gives false and does not throw.
  EXPECT_TRUE(std::filesystem::equivalent(
      path.parent_path(), std::filesystem::read_symlink("/proc/self/exe").parent_path(), ec));
  // A new store starts with this path, which is why the fixture sets its own before a test can
  // save.
  EXPECT_EQ(path, ProxySettings().GetProfilePath());
}

TEST_F(SettingsTest, CheckCacheDirFindsOnlyUsableDirectories) {
  std::filesystem::create_directory(dir / "cache");
  std::filesystem::create_directory(dir / "キャッシュ");
  WriteTextFile(dir / "plain-file", "x");
  const std::string base = dir.path().string();
  // A path must name a directory, so an existing plain file fails with and without a slash. The
  // root is refused by where the path leads, not by its text: enough ".." steps from the cache
  // directory end there as well. The length 11 covers "/cache", the NUL and "junk"; cut at the
  // NUL, the path would name the existing cache directory and be accepted.
  const struct {
    std::string path;
    bool want;
  } kCases[] = {
      {base + "/cache", true},
      {base + "/cache/", true},  // only the dot is appended
      {base + "/cache//", true},
      {base + "/キャッシュ", true},  // a multi-byte last character still gets its slash
      {base + "/missing", false},
      {base + "/plain-file", false},
      {base + "/plain-file/", false},
      {"", false},
      {"/", false},  // the root of the file system
      {"//", false},
      {base + "/cache/../../../../../../../../../../..", false},  // the root in disguise
      {base + std::string("/cache\0junk", 11), false},  // a NUL cuts no path short
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.want, settings.CheckCacheDir(c.path));
  }
}

// Without an argument the check takes the CacheDir setting as it is at the call. The setter
// accepts an empty, an existing and a missing directory alike, so finding out whether the cache
// can be used takes this separate call.
TEST_F(SettingsTest, CheckCacheDirWithoutPathTestsCacheDir) {
  std::filesystem::create_directory(dir / "cache");
  EXPECT_TRUE(settings.SetCacheDir(""));
  EXPECT_FALSE(settings.CheckCacheDir());
  EXPECT_TRUE(settings.SetCacheDir((dir / "cache").string()));
  EXPECT_TRUE(settings.CheckCacheDir());
  EXPECT_TRUE(settings.SetCacheDir((dir / "nope").string()));
  EXPECT_FALSE(settings.CheckCacheDir());
}

TEST_F(SettingsTest, ReadersSeeWholeOldOrWholeNewTexts) {
  // The texts have 300 and 509 characters and share no beginning, so a read that mixed them or
  // caught a wrong length would equal neither.
  const std::string a(300, 'a');
  const std::string b = "upstream-" + std::string(500, 'b');
  // Stored before the thread starts: a read that came ahead of the first write would otherwise
  // return the empty default and be counted as torn.
  ASSERT_TRUE(settings.SetProxyAddr(a));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000 && !stop; ++i) settings.SetProxyAddr((i % 2) ? a : b);
  });
  int torn = 0;
  for (int i = 0; i < 20000; ++i) {
    // One copy serves both comparisons. Two calls of the getter could return two different whole
    // texts and report a tear that never happened.
    const std::string seen = settings.GetProxyAddr();
    if (seen != a && seen != b) ++torn;
  }
  // Ends the writer early if the reads finish first. The join must come before the function
  // returns, because the thread uses the local texts and the flag by reference.
  stop = true;
  writer.join();
  EXPECT_EQ(0, torn);
}

}  // namespace
