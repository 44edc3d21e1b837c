/*
 * Runs a table of host and list pairs through PassHostMatch. The list is split at semicolons,
 * blanks and tabs around an item are dropped and letter case is ignored. An item with a leading
 * dot covers that domain and the names below it, one without a dot a single host.
 */
#include "config/PassHostMatch.h"

#include <gtest/gtest.h>

#include <string>

using namespace korvane;

TEST(PassHostMatchTest, NamesAHostOrADomainAndEverythingBelowIt) {
  const struct {
    std::string_view host, list;
    bool want;
  } kCases[] = {
      {"example.com", "example.com", true},
      {"EXAMPLE.com", "Example.COM", true},
      {"www.example.com", "example.com", false},  // no dot: that host alone
      {"example.com", ".example.com", true},
      {"www.example.com", ".example.com", true},
      {"a.b.example.com", ".EXAMPLE.com", true},
      {"badexample.com", ".example.com", false},
      {"example.com.evil", ".example.com", false},
      {"bank.example", "news.example; .bank.example ;mail.example", true},
      {"mail.example", "news.example;.bank.example;\tmail.example\t", true},
      {"other.example", "news.example;.bank.example;mail.example;", false},
      // Empty items and a lone dot name nothing; the empty host is never named.
      {"example.com", ";;", false},
      {"example.com", ".", false},
      {"", ";example.com", false},
      {"", "", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.10", "127.0.0.1", false},
  };
  // The trace gives both texts of a row, since the expectation itself prints only the wanted and
  // the returned bool.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.host) + " in " + std::string(c.list));
    EXPECT_EQ(c.want, PassHostMatch(c.host, c.list));
  }
}
