// The leaves LocalAuthority::Mint signs, and the table that keeps them.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <set>
#include <string>

#include "net/LeafTable.h"
#include "net/LocalAuthority.h"
#include "support/TempDir.h"
#include "support/TlsTestKit.h"

using namespace korvane;

namespace {

using ktest::kDay;
using ktest::kMadeAt;

class LeafMint : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(AuthorityState::kReady, authority.Open(dir.path().string(), kMadeAt));
  }
  // OpenSSL's own chain check of `leaf` against a store holding only the
  // authority, at `when`, for a TLS server.
  int Verify(const MintedLeaf& leaf, std::int64_t when) {
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, authority.certificate());
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, leaf.certificate.get(), nullptr);
    X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx), static_cast<time_t>(when));
    const int ok = X509_verify_cert(ctx);
    const int code = ok == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    return code;
  }
  TempDir dir;
  LocalAuthority authority;
};

TEST_F(LeafMint, NamesAndAddressesGetTheirOwnKindOfAltName) {
  const struct {
    const char* host;
    bool address;
  } kCases[] = {
      {"example.org", false}, {"WWW.Example.org", false}, {"a_b-c.example", false},
      {"localhost", false},   {"127.0.0.1", true},        {"::1", true},
      {"2001:db8::7", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.host);
    auto leaf = authority.Mint(c.host, kMadeAt);
    ASSERT_NE(nullptr, leaf);
    X509* cert = leaf->certificate.get();
    if (c.address) {
      EXPECT_EQ(1, X509_check_ip_asc(cert, c.host, 0));
      EXPECT_NE(1, X509_check_host(cert, c.host, 0, 0, nullptr));
    } else {
      EXPECT_EQ(1, X509_check_host(cert, c.host, 0, 0, nullptr));
      EXPECT_NE(1, X509_check_host(cert, ("x." + std::string(c.host)).c_str(), 0, 0, nullptr));
    }
    // With an empty subject the alternative names must be critical (RFC 5280
    // 4.2.1.6): OpenSSL accepts the leaf either way, browsers refuse it.
    const int san = X509_get_ext_by_NID(cert, NID_subject_alt_name, -1);
    ASSERT_GE(san, 0);
    if (X509_NAME_entry_count(X509_get_subject_name(cert)) == 0) {
      EXPECT_EQ(1, X509_EXTENSION_get_critical(X509_get_ext(cert, san)));
    }
    EXPECT_EQ(X509_V_OK, Verify(*leaf, kMadeAt));
    EXPECT_EQ(1, X509_check_private_key(cert, leaf->key.get()));
  }
}

TEST_F(LeafMint, RefusesWhatIsNoPlainHost) {
  const char* kCases[] = {
      "",   "*.example.org", "*", "a..b", ".example.org", "example.org.", "bad host",
      "x,DNS:evil.example", "name\x01", "caf\xc3\xa9.example",
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.example",  // 64-char label
  };
  for (const char* host : kCases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(nullptr, authority.Mint(host, kMadeAt));
  }
}

TEST_F(LeafMint, IsAServerLeafWithBoundedValidityAndRandomSerial) {
  const std::int64_t now = kMadeAt + 10 * kDay;
  std::set<std::string> serials;
  for (int i = 0; i < 8; ++i) {
    auto leaf = authority.Mint("example.org", now);
    ASSERT_NE(nullptr, leaf);
    X509* cert = leaf->certificate.get();
    EXPECT_EQ(now - 3600, ktest::SecondsOf(X509_get0_notBefore(cert)));
    EXPECT_EQ(now + 397 * kDay, ktest::SecondsOf(X509_get0_notAfter(cert)));
    EXPECT_EQ(now + 397 * kDay, leaf->notAfter);
    EXPECT_EQ(XKU_SSL_SERVER, X509_get_extended_key_usage(cert));
    EXPECT_EQ(0, X509_check_ca(cert));
    EXPECT_EQ(EVP_PKEY_EC, EVP_PKEY_get_base_id(leaf->key.get()));
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    EXPECT_EQ(16, ASN1_STRING_length(serial));
    serials.insert(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(serial)), 16));
  }
  EXPECT_EQ(8u, serials.size());
}

TEST_F(LeafMint, NeverOutlivesTheAuthority) {
  const std::int64_t nearEnd = authority.NotAfter() - 30 * kDay;
  auto leaf = authority.Mint("example.org", nearEnd);
  ASSERT_NE(nullptr, leaf);
  EXPECT_EQ(authority.NotAfter(), ktest::SecondsOf(X509_get0_notAfter(leaf->certificate.get())));
  EXPECT_EQ(X509_V_OK, Verify(*leaf, nearEnd));
  EXPECT_EQ(nullptr, authority.Mint("example.org", authority.NotAfter()));
}

TEST_F(LeafMint, OtherAuthoritysLeafDoesNotVerify) {
  TempDir otherDir;
  LocalAuthority other;
  ASSERT_EQ(AuthorityState::kReady, other.Open(otherDir.path().string(), kMadeAt));
  auto leaf = other.Mint("example.org", kMadeAt);
  ASSERT_NE(nullptr, leaf);
  EXPECT_EQ(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, Verify(*leaf, kMadeAt));
}

TEST_F(LeafMint, TableSignsEachHostOnceAndStaysBounded) {
  LeafTable table(authority, 3);
  auto first = table.Get("a.example", kMadeAt);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, table.Get("A.EXAMPLE", kMadeAt));
  EXPECT_EQ(1u, table.minted());
  table.Get("b.example", kMadeAt);
  table.Get("c.example", kMadeAt);
  table.Get("a.example", kMadeAt);  // a is now the most recent, b the oldest
  table.Get("d.example", kMadeAt);
  EXPECT_EQ(3u, table.size());
  EXPECT_EQ(4u, table.minted());
  EXPECT_EQ(first, table.Get("a.example", kMadeAt));
  table.Get("b.example", kMadeAt);
  EXPECT_EQ(5u, table.minted());  // b was dropped and signed again
  EXPECT_EQ(nullptr, table.Get("*.example", kMadeAt));
  EXPECT_EQ(3u, table.size());
}

TEST_F(LeafMint, TableSignsAnewALeafNearItsEnd) {
  LeafTable table(authority);
  auto first = table.Get("a.example", kMadeAt);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, table.Get("a.example", kMadeAt + 396 * kDay - 1));
  auto renewed = table.Get("a.example", kMadeAt + 396 * kDay + 1);
  ASSERT_NE(nullptr, renewed);
  EXPECT_NE(first, renewed);
  EXPECT_EQ(1u, table.size());
}

}  // namespace
