// Browsers and servers that try to get something past the proxy: a second
// request hidden in a body, forged field lines, another host's answer or a
// query's answer stored as a URL's copy, header bytes dripped to hold a
// worker, a browser that leaves or only half-closes, broken status lines,
// secrets and forged lines in the log view.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/ProxyHarness.h"
#include "support/FakeClock.h"
#include "support/LoopbackClient.h"
#include "support/OriginServer.h"

namespace korvane::ktest {
namespace {

// An answer made of exactly `bytes`.
OriginServer::Script Raw(std::string bytes) {
  // The bytes are captured by value because the script is called after Raw has returned and its
  // parameter is gone.
  return [bytes](const OriginRequest&, int) {
    OriginReply r;
    r.bytes = bytes;
    return r;
  };
}

// Without a CRLF, find gives npos and the whole text is returned, so an empty answer compares as
// an empty status line and the check fails without throwing.
std::string StatusLine(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

TEST(HostilePeers, RequestsThatFrameTheirBodyTwiceAreNeverForwarded) {
  // Sent on unchanged, an origin that keeps its connection open would run
  // the hidden request after the body the proxy counted.
  const std::string hidden = "0\r\n\r\nGET /admin/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // hidden is 47 bytes: 5 for the last chunk "0\r\n\r\n", 23 for the request line, 17 for Host and
  // 2 for the blank line. The literal 47s in the cases below are this size, so they must change
  // whenever hidden does.
  const std::string length = "Content-Length: " + std::to_string(hidden.size()) + "\r\n";
  // The cases set two readings of the body against each other. Counted as 47 bytes, hidden is all
  // body; read as chunked, or as 5 bytes, the body ends just before "GET /admin/x", which would
  // then be a request of its own.
  const struct {
    const char* name;
    std::string fields;
  } kCases[] = {
      {"Content-Length and Transfer-Encoding", length + "Transfer-Encoding: chunked\r\n"},
      {"Transfer-Encoding before Content-Length", "Transfer-Encoding: chunked\r\n" + length},
      {"two Content-Length values that differ", "Content-Length: 5\r\n" + length},
      {"one Content-Length listing two values", "Content-Length: 5, 47\r\n"},
      {"a Transfer-Encoding that does not end in chunked", "Transfer-Encoding: chunked, gzip\r\n"},
      {"a signed Content-Length", "Content-Length: +47\r\n"},
      {"a continuation line after Content-Length", "Content-Length: 5\r\n 47\r\n"},
  };
  ProxyHarness proxy;
  OriginServer origin(AlwaysOk());
  // The hidden request asks for an address the proxy denies, so an origin that ran it would be
  // serving something the browser could not get by asking openly.
  ASSERT_TRUE(proxy.settings().SetDenyEntry(0, origin.Url("/admin"), "", 0));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The view gathers text from every exchange, so it is emptied for the forward check below to
    // speak of this case only.
    proxy.view().Clear();
    const ReceivedResponse got = LoopbackClient::Exchange(
        proxy.port(), GetRequest(origin.Url("/ok"), c.fields, "POST") + hidden);
    EXPECT_EQ("HTTP/1.0 400 Bad Request", StatusLine(got.raw));
    EXPECT_TRUE(Contains(got.body, "Ambiguous request body length.")) << got.body;
    EXPECT_FALSE(Contains(proxy.view().Text(), "-- Forward response"));
  }
  // Zero connections after all the cases shows that the refusal comes before the proxy even
  // connects to the origin, not merely before the body is sent.
  EXPECT_EQ(0, origin.ConnectionCount());
  // A body framed one way goes on as before.
  const ReceivedResponse plain = LoopbackClient::Exchange(
      proxy.port(), GetRequest(origin.Url("/ok"), "Content-Length: 5\r\nContent-Length: 5\r\n",
                               "POST") + "hello");
  // Two Content-Length lines with the same value leave only one reading, so repetition alone is no
  // ground for refusal; the 5 bytes of "hello" must arrive whole.
  EXPECT_EQ("200", plain.status);
  ASSERT_EQ(1u, origin.Requests().size());
  EXPECT_EQ("hello", origin.Requests()[0].body);
}

TEST(HostilePeers, AnAnswerFramedByBothLengthAndChunksIsRelayedAndStoredChunked) {
  // Two chunks of 5 and 6 bytes, then the last chunk. Had the proxy gone by Content-Length: 5, the
  // body would stop at "5\r\nhe", so comparing the full text shows which framing won.
  const std::string chunked = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  ProxyHarness proxy;
  OriginServer origin(Raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n"
                          "Content-Type: text/plain\r\n\r\n" + chunked));
  const std::string url = origin.Url("/both/a.txt");
  const ReceivedResponse got = LoopbackClient::Exchange(proxy.port(), GetRequest(url));
  EXPECT_EQ("200", got.status);
  EXPECT_FALSE(got.HasField("Content-Length")) << got.head;
  EXPECT_EQ("chunked", got.Field("Transfer-Encoding"));
  // The client leaves the chunk framing in body, so this compares the bytes as they were on the
  // wire, sizes included.
  EXPECT_EQ(chunked, got.body);
  const std::string stored = HostLevel(origin) + "/both/a.txt";
  const std::string header = ReadFileText(proxy.HeaderFile(stored));
  // Only Content-Length is dropped from the stored header; the other fields keep their order. The
  // data file keeps the chunk framing, so header and data must go on agreeing when the copy is
  // served.
  EXPECT_EQ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/plain\r\n\r\n",
            header);
  EXPECT_EQ(chunked, ReadFileText(proxy.DataFile(stored)));
  // The copy answers the next request the same way.
  const ReceivedResponse again = LoopbackClient::Exchange(proxy.port(), GetRequest(url));
  EXPECT_FALSE(again.HasField("Content-Length")) << again.head;
  EXPECT_EQ(chunked, again.body);
  // Still one connection after two requests: the second answer came from the stored copy.
  EXPECT_EQ(1, origin.ConnectionCount());
}

TEST(HostilePeers, AnAnswerWithDifferingLengthsIsDefective) {
  ProxyHarness proxy;
  // 17 bytes follow the header. A length of 2 would leave a second status line over, and a length
  // of 40 would wait for 23 bytes that do not come, so neither value can be picked.
  OriginServer origin(
      Raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 40\r\n\r\nokHTTP/1.1 200 OK"));
  const std::string url = origin.Url("/two/a.txt");
  const ReceivedResponse got = LoopbackClient::Exchange(proxy.port(), GetRequest(url));
  EXPECT_EQ("502", got.status);
  EXPECT_TRUE(Contains(got.body, "Received defective HTTP response header, or response timeout."));
  EXPECT_TRUE(Contains(proxy.view().Text(), "-- Can not parse response header.\r\n"));
  EXPECT_FALSE(std::filesystem::exists(proxy.HeaderFile(HostLevel(origin) + "/two/a.txt")));
}

TEST(HostilePeers, ForgedFieldLinesNeverReachTheOtherSide) {
  // The explicit length is needed because a string built from a plain literal would end at the
  // NUL: 15 characters before it, the NUL itself and 24 after it make 40. Change the text and the
  // count must follow.
  const std::string forged[] = {std::string("Location: /next\0Set-Cookie: sid=attacker", 40),
                                "Location: /next\rSet-Cookie: sid=attacker"};
  for (const std::string& line : forged) {
    // Index 15 is the control character in both lines, right after "Location: /next". The request
    // further down is also spliced at 15, putting "X-A" just before that character.
    SCOPED_TRACE(line[15] == '\0' ? "NUL" : "bare CR");
    ProxyHarness proxy;
    OriginServer origin(Raw("HTTP/1.1 200 OK\r\n" + line + "\r\nContent-Length: 2\r\n\r\nok"));
    const ReceivedResponse got =
        LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/inj/a.txt")));
    EXPECT_EQ("502", got.status);
    EXPECT_FALSE(Contains(got.raw, "Set-Cookie")) << got.raw;
    EXPECT_FALSE(std::filesystem::exists(proxy.HeaderFile(HostLevel(origin) + "/inj/a.txt")));

    // The same line in a request is refused before anything is sent.
    const ReceivedResponse refused = LoopbackClient::Exchange(
        proxy.port(), GetRequest(origin.Url("/inj/b.txt"), line.substr(0, 15) + "X-A" +
                                                               line.substr(15) + "\r\n"));
    // A bad line from the browser gives 400, while the same line from the server gave 502 above.
    EXPECT_EQ("HTTP/1.0 400 Bad Request", StatusLine(refused.raw));
    EXPECT_TRUE(Contains(refused.body, "Invalid character in request header."));
    // The one connection belongs to the first exchange; the refused request added none.
    EXPECT_EQ(1, origin.ConnectionCount());
  }
}

TEST(HostilePeers, HostNamingAnotherHostBecomesTheUrlsAuthority) {
  ProxyHarness proxy;
  // Acts as two sites on one address, chosen by the Host line. Only the exact name gives "evil",
  // so the case with a port appended rests on the Host comparison in the loop, not on the body.
  OriginServer origin([](const OriginRequest& q, int) {
    return OriginReply::Ok(q.Field("Host") == "evil.example" ? "evil" : "real");
  });
  // Serves both as the Host value the origin should see and as the first level of the path in the
  // store.
  const std::string authority = HostLevel(origin);
  const std::string port = std::to_string(origin.port());
  const struct {
    const char* name;
    std::string host;  // the request's Host line ("" none)
    std::string sent;  // the Host the origin sees ("" none)
  } kCases[] = {
      {"another host", "Host: evil.example\r\n", authority},
      {"another host with the URL's port", "Host: evil.example:" + port + "\r\n", authority},
      {"the URL's host", "Host: 127.0.0.1\r\n", "127.0.0.1"},
      {"the URL's host and port", "Host: 127.0.0.1:" + port + "\r\n", authority},
      {"the URL's host with another port", "Host: 127.0.0.1:1\r\n", authority},
      {"a path in the value", "Host: 127.0.0.1/x\r\n", authority},
      {"no Host", "", ""},
      {"the URL's host, then another", "Host: 127.0.0.1\r\nHost: evil.example\r\n", "127.0.0.1"},
      {"another host, then the URL's", "Host: evil.example\r\nHost: 127.0.0.1\r\n", authority},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = origin.Requests().size();
    // All cases ask for the same URL, so no-store keeps one case's answer from serving the next;
    // the origin must see a new request each time.
    const std::string request = "GET " + origin.Url("/vhost/b") + " HTTP/1.1\r\n" + c.host +
                                "Cache-Control: no-store\r\n\r\n";
    EXPECT_EQ("real", LoopbackClient::Exchange(proxy.port(), request).body);
    ASSERT_EQ(before + 1, origin.Requests().size());
    const OriginRequest seen = origin.Requests().back();
    EXPECT_EQ(c.sent.empty() ? 0 : 1, seen.CountFields("Host"));
    EXPECT_EQ(c.sent, seen.Field("Host"));
  }

  // The attack: the copy stored for the URL is the real host's answer, and
  // the log view shows the request as the browser sent it.
  proxy.view().Clear();
  // A path the loop has not used, and this time no no-store, so the answer may be stored.
  const std::string url = origin.Url("/vhost/a");
  const std::string request = "GET " + url + " HTTP/1.1\r\nHost: evil.example\r\n\r\n";
  EXPECT_EQ("real", LoopbackClient::Exchange(proxy.port(), request).body);
  EXPECT_TRUE(Contains(proxy.view().Text(), "\r\nHost: evil.example\r\n"));
  EXPECT_EQ("real", ReadFileText(proxy.DataFile(authority + "/vhost/a")));
  EXPECT_EQ("real", LoopbackClient::Exchange(proxy.port(), GetRequest(url)).body);
}

// The origin answers by the query, so the body tells which request produced it. A copy filed under
// the path without the query would hand "EVIL();" to everyone asking for the plain URL.
TEST(HostilePeers, AQuerysAnswerIsNotStoredAsTheUrlsCopy) {
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest& q, int) {
    return OriginReply::Ok(Contains(q.target, "EVIL") ? "EVIL();" : "good();");
  });
  EXPECT_EQ("EVIL();", LoopbackClient::Exchange(
                           proxy.port(), GetRequest(origin.Url("/q1.js?callback=EVIL"))).body);
  EXPECT_FALSE(std::filesystem::exists(proxy.DataFile(HostLevel(origin) + "/q1.js")));
  EXPECT_EQ("GET," + origin.Url("/q1.js?callback=EVIL") + ",200,N", proxy.LogFileTexts().back());
  EXPECT_EQ("good();",
            LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/q1.js"))).body);
  // Two connections show that the plain URL was fetched from the origin and not answered from
  // anything the query left behind.
  EXPECT_EQ(2, origin.ConnectionCount());
}

// The browser sends one header byte at a time while its clock runs 5 s per
// byte: the header must be complete within Timeout (10 s) of its first byte.
TEST(HostilePeers, ABrowserDrippingItsHeaderIsAnsweredAfterTimeout) {
  FakeClock clock;
  ProxyHarness proxy;
  OriginServer origin(AlwaysOk());
  const std::string request =
      GetRequest(origin.Url("/drip.txt"), "X-Padding: " + std::string(64, 'p') + "\r\n");
  LoopbackClient browser(proxy.port());
  std::string got;
  std::size_t sent = 0;
  // Each turn sends one byte, moves the clock 5 s and looks briefly for an answer, so the 10 s
  // limit is passed after a few bytes. The padding line alone is 77 bytes, which would take 385 s
  // of that clock.
  while (sent < request.size() && got.empty()) {
    ASSERT_TRUE(browser.Send(request.substr(sent++, 1)));
    clock.Advance(5);
    got = browser.ReadAtLeast(1, std::chrono::milliseconds(50));
  }
  got += browser.ReadAll();
  // Bytes must be left unsent: the answer came because time ran out, not because the header was
  // complete.
  EXPECT_LT(sent, request.size());
  EXPECT_EQ("500", ReceivedResponse::From(got).status);
  EXPECT_EQ(0, origin.ConnectionCount());
}

// The server drips its answer's header, one byte per 5 s of its clock: the
// header must be complete within Timeout of the request.
TEST(HostilePeers, AServerDrippingItsHeaderGets502AfterTimeout) {
  FakeClock clock;
  ProxyHarness proxy;
  // Atomic because the origin's side counts while the test's thread reads.
  std::atomic<int> dripped{0};
  const std::string answer = "HTTP/1.1 200 OK\r\nX-Padding: " + std::string(40, 'p') +
                             "\r\nContent-Length: 2\r\n\r\nok";
  OriginServer origin([&](const OriginRequest&, int) {
    OriginReply r;
    r.bytes = answer;
    r.dripCount = answer.size();
    // Called after the script has returned, so it may refer only to the test's own locals, clock
    // and dripped, and not to r.
    r.beforeDrip = [&] {
      clock.Advance(5);
      ++dripped;
      // The drip itself: a byte now and then.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return true;
    };
    return r;
  });
  const ReceivedResponse got =
      LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/drip.txt")));
  EXPECT_EQ("502", got.status);
  EXPECT_TRUE(Contains(proxy.view().Text(), "-- Can not parse response header.\r\n"));
  // The answer is 93 bytes, 91 of them header, so fewer than 63 drips means the proxy gave up well
  // before the header ended. The limit falls after a few drips; the wide margin allows for the
  // real time the proxy needs to notice.
  EXPECT_LT(dripped.load(), static_cast<int>(answer.size()) - 30);
}

TEST(HostilePeers, BrowsersThatLeaveFreeTheWorkersWaitingForASilentServer) {
  constexpr int kWorkers = 8;
  ProxyHarness::Options options;
  options.workers = kWorkers;
  ProxyHarness proxy(options);
  // Counted once each whole request has reached the silent server, so that
  // every worker is surely waiting for its answer (not still connecting or
  // sending) when the browsers reset.
  std::mutex askedLock;
  std::condition_variable askedChanged;
  int asked = 0;
  OriginServer silent([&](const OriginRequest&, int) {
    {
      std::lock_guard<std::mutex> hold(askedLock);
      ++asked;
    }
    askedChanged.notify_all();
    return OriginReply::Silence();
  });
  OriginServer other(AlwaysOk());
  std::vector<std::unique_ptr<LoopbackClient>> browsers;
  for (int i = 0; i < kWorkers; ++i) {
    browsers.push_back(std::make_unique<LoopbackClient>(proxy.port()));
    ASSERT_TRUE(browsers.back()->Send(GetRequest(silent.Url("/silent/" + std::to_string(i)))));
  }
  {
    std::unique_lock<std::mutex> hold(askedLock);
    ASSERT_TRUE(askedChanged.wait_for(hold, std::chrono::seconds(20), [&] { return asked == kWorkers; }));
  }
  // Every worker now waits for the silent server; each browser resets.
  for (auto& browser : browsers) browser->Reset();
  EXPECT_TRUE(proxy.view().WaitForCount("-- Browser went away\r\n", kWorkers,
                                        std::chrono::seconds(20)))
      << proxy.view().Text();
  LoopbackClient next(proxy.port());
  next.Send(GetRequest(other.Url("/other.txt")));
  const ReceivedResponse got = ReceivedResponse::From(next.ReadAll(std::chrono::seconds(5)));
  EXPECT_EQ("from origin", got.body);
  EXPECT_FALSE(Contains(proxy.view().Text(), "-- Forward response OK\r\n-- Forward response OK"));
  EXPECT_FALSE(std::filesystem::exists(proxy.DataFile(HostLevel(silent) + "/silent/0")));
}

TEST(HostilePeers, ABrowserThatHalfClosesAfterItsRequestGetsTheWholeAnswer) {
  ProxyHarness proxy;
  // The second value is the length of one wait slice, so the 300 ms pause checked below spans
  // about six of them.
  ProxyHarness::SetTimeout(10, std::chrono::milliseconds(50));
  const std::string body = PatternBody(1000000);
  constexpr std::size_t kFirst = 65536;
  OriginServer origin([&](const OriginRequest&, int) {
    OriginReply r = OriginReply::Ok(body);
    // The relay has to wait for the server while the browser has half-closed.
    r.pauseAt = r.bytes.size() - body.size() + kFirst;
    return r;
  });
  LoopbackClient browser(proxy.port());
  ASSERT_TRUE(browser.Send(GetRequest(origin.Url("/half/big.bin"))));
  browser.ShutdownSending();
  std::string got = browser.ReadAtLeast(kFirst);
  ASSERT_TRUE(origin.WaitPaused());
  // Several wait slices go by with the browser's side shut: nothing ends.
  EXPECT_FALSE(proxy.view().WaitFor("-- Forward response", std::chrono::milliseconds(300)));
  origin.ReleasePause();
  got += browser.ReadAll();
  const ReceivedResponse answer = ReceivedResponse::From(got);
  EXPECT_EQ("200", answer.status);
  EXPECT_EQ(body.size(), answer.body.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of a million bytes.
  EXPECT_TRUE(body == answer.body);
  EXPECT_TRUE(proxy.view().WaitFor("-- Forward response OK, and Store to ["));
}

// A chunked body is read with its framing: a size with leading zeros ends
// where the server ends it too, and a size no body can have is refused with
// the ambiguous-body page; nothing after the break reaches the server, and a
// request behind the body is judged by the deny list as any other.
TEST(HostilePeers, ChunkSizesAreReadWhateverTheirLength) {
  const struct {
    const char* name;
    std::string body;
    const char* status;
  } kCases[] = {
      {"leading zeros", "0000000000000000005\r\nhello\r\n0\r\n\r\n", "200"},
      {"a size beyond any body", "00012345678901234567\r\nhello\r\n0\r\n\r\n", "400"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProxyHarness proxy;
    proxy.settings().SetKeepAlive(1);
    OriginServer origin([](const OriginRequest&, int) {
      OriginReply r = OriginReply::Ok("posted");
      r.keepOpen = true;
      return r;
    });
    ASSERT_TRUE(proxy.settings().SetDenyEntry(0, origin.Url("/secret"), "", 0));
    LoopbackClient browser(proxy.port());
    ASSERT_TRUE(browser.Send("POST " + origin.Url("/a") +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                             c.body + GetRequest(origin.Url("/secret"))));
    const std::string got = browser.ReadAll(std::chrono::seconds(20));
    EXPECT_EQ(0u, got.rfind(std::string("HTTP/1.") + (c.status[0] == '2' ? "1 " : "0 ") + c.status, 0))
        << got;
    const std::vector<OriginRequest> seen = origin.Requests();
    for (const OriginRequest& r : seen) EXPECT_EQ(std::string::npos, r.target.find("secret"));
    if (c.status[0] == '2') {
      ASSERT_EQ(1u, seen.size());
      EXPECT_EQ("POST", seen[0].method);
      EXPECT_TRUE(Contains(got, "found in deny address list")) << got;
    } else {
      EXPECT_TRUE(Contains(got, "Ambiguous request body length.")) << got;
      EXPECT_TRUE(Contains(got, "400 Bad Request")) << got;
      for (const OriginRequest& r : seen) EXPECT_FALSE(Contains(r.body, "hello"));
    }
  }
}

TEST(HostilePeers, BrokenStatusLinesAreNeverStored) {
  const struct {
    const char* name;
    std::string statusLine;
    bool relayed;  // else the 502 page
  } kCases[] = {
      {"another protocol name", "HTTX/1.1 200 OK", true},
      {"a 25-digit status", "HTTP/1.1 2000000000000000000000000 OK", true},
      {"a two-digit version", "HTTP/1.10 200 OK", true},
      {"a bare protocol name", "ICY 200 OK", true},
      {"no version token at all", "garbage", false},
      {"a status without a version", "200 OK", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProxyHarness proxy;
    OriginServer origin(Raw(c.statusLine + "\r\nContent-Length: 2\r\n\r\nok"));
    const std::string url = origin.Url("/status/a.txt");
    const ReceivedResponse got = LoopbackClient::Exchange(proxy.port(), GetRequest(url));
    EXPECT_FALSE(std::filesystem::exists(proxy.HeaderFile(HostLevel(origin) + "/status/a.txt")));
    if (c.relayed) {
      EXPECT_EQ(c.statusLine, StatusLine(got.raw));
      EXPECT_EQ("ok", got.body);
      EXPECT_TRUE(Contains(proxy.view().Text(), "-- Forward response OK\r\n"));
    } else {
      EXPECT_EQ("502", got.status);
      EXPECT_TRUE(Contains(proxy.view().Text(), "-- Can not parse response header.\r\n"));
    }
  }
}

TEST(HostilePeers, SecretsAreHiddenInTheViewAndTheLogFile) {
  ProxyHarness proxy;
  OriginServer origin(AlwaysOk());
  // The first two names have a space or a tab before the colon, which must not keep them from
  // being recognised. All values share the prefix "secret-", so one search covers the eight
  // fields.
  const std::string fields =
      "Authorization : secret-1\r\nCookie\t: secret-2\r\nCookie2: secret-3\r\n"
      "X-Api-Key: secret-4\r\nX-Auth-Token: secret-5\r\nX-Session-Token: secret-6\r\n"
      "X-Client-Secret: secret-7\r\nProxy-Authorization: secret-8\r\n";
  EXPECT_EQ("from origin",
            LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/s.txt"), fields)).body);
  const std::string view = proxy.view().Text();
  EXPECT_FALSE(Contains(view, "secret-")) << view;
  // The field name stays readable and the value is replaced by its size: "secret-4" is 8 bytes.
  EXPECT_TRUE(Contains(view, "X-Api-Key: <hidden, 8 bytes>")) << view;

  const std::string url =
      "http://user:pa<s\"s@127.0.0.1:" + std::to_string(origin.port()) + "/pw.txt";
  EXPECT_EQ("from origin", LoopbackClient::Exchange(proxy.port(), GetRequest(url)).body);
  const std::string line = proxy.LogFileTexts().back();
  // Looks for the password only up to its quote, so a log that wrote the quote differently would
  // still be caught. The user name stays in the line.
  EXPECT_FALSE(Contains(line, "pa<s")) << line;
  EXPECT_TRUE(Contains(line, "user:")) << line;
}

TEST(HostilePeers, ControlCharactersInADeniedUrlForgeNoLine) {
  // Escapes of printable characters are decoded for display, so %20 becomes a space, while control
  // characters are shown as uppercase escapes whether they came raw or escaped: %0d stays as %0D,
  // and a raw 0x1b becomes %1B.
  const struct {
    const char* name;
    std::string path;   // as the browser sends it
    std::string shown;  // as the log view shows it
  } kCases[] = {
      {"an escaped line break", "/deny/x%0d%0a--%20Forward%20response%20OK%0d%0a",
       "/deny/x%0D%0A-- Forward response OK%0D%0A"},
      {"a raw escape byte", "/deny/\x1b[2Jx", "/deny/%1B[2Jx"},
      {"an escaped escape byte", "/deny/%1b[2Jx", "/deny/%1B[2Jx"},
  };
  ProxyHarness proxy;
  OriginServer origin(AlwaysOk());
  ASSERT_TRUE(proxy.settings().SetDenyEntry(0, origin.Url("/deny/"), "", 0));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    proxy.view().Clear();
    const ReceivedResponse got =
        LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url(c.path)));
    EXPECT_EQ("503", got.status);
    const std::string view = proxy.view().Text();
    EXPECT_TRUE(Contains(view, "-- Request rejected (deny address) [" + origin.Url(c.shown) +
                                   "]\r\n"))
        << view;
    // The words themselves do appear, inside the denied URL; what must not happen is that they
    // begin a line, hence the leading line break in the search.
    EXPECT_FALSE(Contains(view, "\r\n-- Forward response OK")) << view;
    EXPECT_FALSE(Contains(view, "\x1b")) << view;
  }
  // A denied address is answered by the proxy alone, so the origin is never contacted.
  EXPECT_EQ(0, origin.ConnectionCount());
}

// Connections that send nothing (a browser's preconnects) or only part of a
// header wait in the event thread, not on a worker: with every worker's
// worth of them open, the next request is answered at once, and each of
// them is answered once its header is whole. Timeout is long (60 s) so that
// a worker held by any of them would keep the next answer well past the
// wait below.
TEST(HostilePeers, NewConnectionsWaitingForTheirHeaderHoldNoWorker) {
  constexpr int kWorkers = 8;
  ProxyHarness::Options options;
  options.workers = kWorkers;
  options.timeoutSeconds = 60;
  ProxyHarness proxy(options);
  proxy.settings().SetTimeout(60);
  OriginServer origin([](const OriginRequest& r, int) { return OriginReply::Ok(r.target); });
  std::vector<std::unique_ptr<LoopbackClient>> waiting;
  std::vector<std::string> requests;
  for (int i = 0; i < kWorkers; ++i) {
    requests.push_back(GetRequest(origin.Url("/waiting/" + std::to_string(i))));
    waiting.push_back(std::make_unique<LoopbackClient>(proxy.port()));
    // Every second one trickles in the first part of its header.
    if (i % 2 == 1) ASSERT_TRUE(waiting.back()->Send(requests.back().substr(0, 30)));
  }
  LoopbackClient next(proxy.port());
  ASSERT_TRUE(next.Send(GetRequest(origin.Url("/next"))));
  EXPECT_EQ("/next", ReceivedResponse::From(next.ReadAll(std::chrono::seconds(20))).body);

  for (int i = 0; i < kWorkers; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(waiting[i]->Send(requests[i].substr(i % 2 == 1 ? 30 : 0)));
    EXPECT_EQ("/waiting/" + std::to_string(i),
              ReceivedResponse::From(waiting[i]->ReadAll(std::chrono::seconds(20))).body);
  }
}

// A new connection whose header is not whole within Timeout of its arrival
// is answered then when it sent part of one, and closed without an answer
// when it sent nothing (a preconnect never used is no request); nothing
// reaches the origin.
TEST(HostilePeers, ANewConnectionWithoutItsHeaderInTimeoutIsAnsweredOrClosed) {
  FakeClock clock;
  ProxyHarness proxy;
  OriginServer origin(AlwaysOk());
  for (const bool partial : {false, true}) {
    SCOPED_TRACE(partial ? "part of a header" : "nothing");
    LoopbackClient browser(proxy.port());
    if (partial) ASSERT_TRUE(browser.Send("GET " + origin.Url("/late") + " HTTP/1.1\r\n"));
    // Nothing comes back before the time is over.
    EXPECT_EQ("", browser.ReadAtLeast(1, std::chrono::milliseconds(200)));
    clock.Advance(11);
    const auto start = std::chrono::steady_clock::now();
    const std::string got = browser.ReadAll(std::chrono::seconds(30));
    // Closed by the proxy, not ended by the read's own limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    if (partial) {
      EXPECT_EQ("500", ReceivedResponse::From(got).status);
    } else {
      EXPECT_EQ("", got);
    }
  }
  EXPECT_EQ(0, origin.ConnectionCount());
}

}  // namespace
}  // namespace korvane::ktest
