#include "net/ClientHello.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <string>

using namespace korvane;

namespace {

// The first flight of a real TLS client, asking for `serverName` (none
// when empty), taken from a memory BIO.
std::string RealClientHello(const std::string& serverName) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  if (!serverName.empty()) SSL_set_tlsext_host_name(ssl, serverName.c_str());
  SSL_set_connect_state(ssl);
  SSL_do_handshake(ssl);
  char* data = nullptr;
  const long n = BIO_get_mem_data(out, &data);
  std::string hello(data, static_cast<std::size_t>(n));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return hello;
}

// A hand-made ClientHello record with the given extensions block.
std::string HelloWithExtensions(const std::string& extensions) {
  std::string body = std::string("\x03\x03", 2) + std::string(32, 'r');
  body += '\0';                           // no session id
  body += std::string("\x00\x02\x13\x01", 4);  // one cipher suite
  body += std::string("\x01\x00", 2);     // null compression
  body += static_cast<char>(extensions.size() >> 8);
  body += static_cast<char>(extensions.size() & 0xff);
  body += extensions;
  std::string message = "\x01";
  message += '\0';
  message += static_cast<char>(body.size() >> 8);
  message += static_cast<char>(body.size() & 0xff);
  message += body;
  std::string record("\x16\x03\x01", 3);
  record += static_cast<char>(message.size() >> 8);
  record += static_cast<char>(message.size() & 0xff);
  return record + message;
}

std::string ServerNameExtension(const std::string& name) {
  std::string entry = std::string(1, '\0') + static_cast<char>(name.size() >> 8) +
                      static_cast<char>(name.size() & 0xff) + name;
  std::string data = std::string(1, static_cast<char>(entry.size() >> 8)) +
                     static_cast<char>(entry.size() & 0xff) + entry;
  return std::string("\x00\x00", 2) + static_cast<char>(data.size() >> 8) +
         static_cast<char>(data.size() & 0xff) + data;
}

TEST(ClientHello, RealClientHellosAreRecognisedWithTheirServerName) {
  const char* kNames[] = {"example.org", "a.b.c.example", ""};
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const std::string hello = RealClientHello(name);
    ASSERT_GT(hello.size(), 100u);
    EXPECT_EQ(hello.size(), FirstRecordLength(hello));
    std::string found = "unset";
    EXPECT_EQ(HelloSniff::kClientHello, SniffClientHello(hello, &found));
    EXPECT_EQ(name, found);
    EXPECT_EQ(HelloSniff::kClientHello, SniffClientHello(hello));
  }
}

TEST(ClientHello, EveryShorterPrefixNeedsMore) {
  const std::string hello = RealClientHello("example.org");
  for (std::size_t cut = 0; cut < hello.size(); ++cut) {
    std::string name;
    ASSERT_EQ(HelloSniff::kNeedMore, SniffClientHello(hello.substr(0, cut), &name)) << cut;
    if (cut >= 6) {
      ASSERT_EQ(HelloSniff::kClientHello, SniffClientHello(hello.substr(0, cut))) << cut;
    }
  }
}

TEST(ClientHello, OtherFirstBytesAreNotTls) {
  const std::string kCases[] = {
      "GET / HTTP/1.1\r\n",
      "SSH-2.0-OpenSSH_9.2\r\n",
      std::string("\x16\x02\x01\x00\x10\x01", 6),  // not version 3
      std::string("\x16\x03\x05\x00\x10\x01", 6),  // a minor version past TLS 1.3
      std::string("\x16\x03\x01\x00\x00\x01", 6),  // an empty record
      std::string("\x16\x03\x01\x50\x00\x01", 6),  // a record longer than any peer sends
      std::string("\x16\x03\x01\x00\x10\x02", 6),  // a ServerHello
      std::string("\x17\x03\x03\x00\x10\x01", 6),  // application data
      std::string("\x80\x2e\x01\x00\x02", 5),      // an SSL 2 hello
  };
  for (const auto& bytes : kCases) {
    SCOPED_TRACE(bytes);
    std::string name;
    EXPECT_EQ(HelloSniff::kNotTls, SniffClientHello(bytes, &name));
    EXPECT_EQ(HelloSniff::kNotTls, SniffClientHello(bytes));
  }
}

TEST(ClientHello, ServerNameFromHandMadeExtensions) {
  const std::string other = std::string("\x00\x17\x00\x00", 4);  // extended master secret
  const struct {
    const char* what;
    std::string extensions;
    HelloSniff want;
    std::string name;
  } kCases[] = {
      {"name first", ServerNameExtension("one.example") + other, HelloSniff::kClientHello,
       "one.example"},
      {"name after another", other + ServerNameExtension("two.example"),
       HelloSniff::kClientHello, "two.example"},
      {"no name", other, HelloSniff::kClientHello, ""},
      {"no extensions", "", HelloSniff::kClientHello, ""},
      {"extension longer than the block", std::string("\x00\x00\x00\x40", 4) + "abc",
       HelloSniff::kNotTls, ""},
      {"name list longer than its extension",
       std::string("\x00\x00\x00\x05\x00\x09\x00\x00\x01", 9), HelloSniff::kClientHello, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string name = "unset";
    EXPECT_EQ(c.want, SniffClientHello(HelloWithExtensions(c.extensions), &name));
    if (c.want == HelloSniff::kClientHello) EXPECT_EQ(c.name, name);
  }
}

TEST(ClientHello, MessageGoingOnInTheNextRecordHasNoNameYet) {
  // The handshake message says it is longer than this first record.
  std::string record = HelloWithExtensions(ServerNameExtension("late.example"));
  const std::string cut = record.substr(0, 5 + 4 + 20);
  std::string shortened = cut;
  shortened[3] = 0;
  shortened[4] = static_cast<char>(cut.size() - 5);
  std::string name = "unset";
  EXPECT_EQ(HelloSniff::kClientHello, SniffClientHello(shortened, &name));
  EXPECT_EQ("", name);
}

}  // namespace
