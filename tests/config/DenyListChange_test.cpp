// The deny match keeps folded copies of the records; every change of the
// list must reach the next match.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ConfigTempDir.h"
#include "config/ProxySettings.h"

using namespace korvane;

namespace {

TEST(DenyListChangeTest, EveryChangeReachesTheNextMatch) {
  ProxySettings s;
  const std::string gif = "http://www.example.test/a.gif";
  EXPECT_FALSE(s.IsUrlDenied(gif, "gif"));

  s.SetDenyEntry(0, "HTTP://WWW.EXAMPLE.TEST/", "", 0);  // capitals within the first eight bytes
  EXPECT_TRUE(s.IsUrlDenied(gif, "gif"));

  s.SetDenyEntry(0, "http://www.example.test/b/", "", 0);  // replaced: a.gif is no longer under it
  EXPECT_FALSE(s.IsUrlDenied(gif, "gif"));
  EXPECT_TRUE(s.IsUrlDenied("http://www.example.test/b/c.png", "png"));

  s.SetDenyEntry(1, "http://", "gif", 0);  // shorter than eight bytes; only gifs
  EXPECT_TRUE(s.IsUrlDenied(gif, "gif"));
  EXPECT_FALSE(s.IsUrlDenied("http://www.example.test/a.png", "png"));

  s.SetDenyEntry(0, nullptr, "", 0);  // removed: the gif record moves up and still decides
  EXPECT_TRUE(s.IsUrlDenied(gif, "gif"));
  EXPECT_FALSE(s.IsUrlDenied("http://www.example.test/b/c.png", "png"));

  s.SetDenyEntry(0, nullptr, "", 0);
  EXPECT_FALSE(s.IsUrlDenied(gif, "gif"));
}

TEST(DenyListChangeTest, ALoadedProfileReplacesTheMatchedList) {
  ConfigTempDir dir;
  const auto profile = dir / "korvane.ini";
  {
    std::ofstream out(profile);
    out << "[DenyAddr]\nDenyUrlNum=1\nDenyUrl0=http://ads.example.test/\nDenyExt0=\nDenyExcept0=0\n";
  }
  ProxySettings s;
  s.SetLocalAddressSource([] { return std::string(); });
  s.SetDenyEntry(0, "http://www.example.test/", "", 0);
  EXPECT_TRUE(s.IsUrlDenied("http://www.example.test/", ""));
  ASSERT_TRUE(s.Load(profile));
  EXPECT_FALSE(s.IsUrlDenied("http://www.example.test/", ""));
  EXPECT_TRUE(s.IsUrlDenied("http://ads.example.test/banner.gif", "gif"));
}

}  // namespace
