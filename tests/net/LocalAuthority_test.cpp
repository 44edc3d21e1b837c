#include "net/LocalAuthority.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/TempDir.h"
#include "support/TlsTestKit.h"

using namespace korvane;

namespace {

using ktest::kDay;
using ktest::kMadeAt;

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(0, ::stat(path.c_str(), &info)) << path;
  return info.st_mode & 07777;
}

std::string NameText(X509_NAME* name) {
  char text[512] = {};
  X509_NAME_oneline(name, text, sizeof text);
  return text;
}

TEST(LocalAuthority, FirstOpenMakesTheFilesWithTheirModes) {
  TempDir dir;
  const mode_t before = ::umask(0);  // the key must be 0600 whatever the umask allows
  LocalAuthority authority;
  const AuthorityState state = authority.Open(dir.path().string(), kMadeAt, "desk-7");
  ::umask(before);
  ASSERT_EQ(AuthorityState::kReady, state) << authority.Problem();
  EXPECT_TRUE(authority.created());
  EXPECT_EQ(0600u, ModeOf(authority.KeyPath()));
  EXPECT_EQ(0644u, ModeOf(authority.CertificatePath()));
  // Nothing else is left beside them (no temporary file).
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(2, files);
  EXPECT_EQ(authority.CertificatePem(), ktest::ReadText(authority.CertificatePath()));
  EXPECT_EQ(std::string::npos, authority.CertificatePem().find("PRIVATE KEY"));
}

TEST(LocalAuthority, CertificateIsAnAuthorityForFiveYearsNamingThisComputer) {
  TempDir dir;
  LocalAuthority authority;
  ASSERT_EQ(AuthorityState::kReady, authority.Open(dir.path().string(), kMadeAt, "desk-7"));
  X509* ca = authority.certificate();
  const std::string subject = NameText(X509_get_subject_name(ca));
  EXPECT_NE(std::string::npos, subject.find("Korvane")) << subject;
  EXPECT_NE(std::string::npos, subject.find("desk-7")) << subject;
  EXPECT_NE(std::string::npos, subject.find("2026-12-31")) << subject;
  EXPECT_EQ(subject, NameText(X509_get_issuer_name(ca)));

  EXPECT_EQ(EVP_PKEY_EC, EVP_PKEY_get_base_id(X509_get0_pubkey(ca)));
  char curve[64] = {};
  EVP_PKEY_get_group_name(X509_get0_pubkey(ca), curve, sizeof curve, nullptr);
  EXPECT_STREQ("prime256v1", curve);

  int critical = 0;
  auto* constraints = static_cast<BASIC_CONSTRAINTS*>(
      X509_get_ext_d2i(ca, NID_basic_constraints, &critical, nullptr));
  ASSERT_NE(nullptr, constraints);
  EXPECT_TRUE(constraints->ca);
  EXPECT_EQ(1, critical);
  EXPECT_EQ(0, ASN1_INTEGER_get(constraints->pathlen));
  BASIC_CONSTRAINTS_free(constraints);
  EXPECT_EQ(KU_KEY_CERT_SIGN | KU_CRL_SIGN, X509_get_key_usage(ca));
  EXPECT_EQ(1, X509_self_signed(ca, 1));

  const std::int64_t lifetime = authority.NotAfter() - kMadeAt;
  EXPECT_GE(lifetime, 5 * 365 * kDay);
  EXPECT_LE(lifetime, 5 * 366 * kDay);
  EXPECT_EQ(95u, authority.Fingerprint().size());
}

TEST(LocalAuthority, SecondOpenReusesTheSameAuthorityAndKeyFile) {
  TempDir dir;
  LocalAuthority first;
  ASSERT_EQ(AuthorityState::kReady, first.Open(dir.path().string(), kMadeAt));
  const std::string key = ktest::ReadText(first.KeyPath());
  LocalAuthority second;
  ASSERT_EQ(AuthorityState::kReady, second.Open(dir.path().string(), kMadeAt + 30 * kDay));
  EXPECT_FALSE(second.created());
  EXPECT_EQ(first.Fingerprint(), second.Fingerprint());
  EXPECT_EQ(key, ktest::ReadText(second.KeyPath()));
  // What the second one signs, the first one's certificate verifies.
  auto leaf = second.Mint("example.org", kMadeAt + 30 * kDay);
  ASSERT_NE(nullptr, leaf);
  EXPECT_EQ(1, X509_verify(leaf->certificate.get(), X509_get0_pubkey(first.certificate())));
}

TEST(LocalAuthority, KeyWithGroupOrOtherBitsIsRefusedAndLeftAlone) {
  const struct {
    mode_t mode;
    AuthorityState want;
  } kCases[] = {
      {0600, AuthorityState::kReady},          {0400, AuthorityState::kReady},
      {0640, AuthorityState::kKeyOpenToOthers}, {0604, AuthorityState::kKeyOpenToOthers},
      {0660, AuthorityState::kKeyOpenToOthers}, {0644, AuthorityState::kKeyOpenToOthers},
      {0610, AuthorityState::kKeyOpenToOthers}, {0601, AuthorityState::kKeyOpenToOthers},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    LocalAuthority made;
    ASSERT_EQ(AuthorityState::kReady, made.Open(dir.path().string(), kMadeAt));
    const std::string key = ktest::ReadText(made.KeyPath());
    ASSERT_EQ(0, ::chmod(made.KeyPath().c_str(), c.mode));
    LocalAuthority again;
    EXPECT_EQ(c.want, again.Open(dir.path().string(), kMadeAt));
    EXPECT_EQ(c.mode, ModeOf(again.KeyPath()));
    EXPECT_EQ(key, ktest::ReadText(again.KeyPath()));
    if (c.want != AuthorityState::kReady) {
      EXPECT_FALSE(again.ready());
      EXPECT_TRUE(again.CertificatePem().empty());
      EXPECT_EQ(nullptr, again.Mint("example.org", kMadeAt));
      EXPECT_NE(std::string::npos, again.Problem().find("chmod 600")) << again.Problem();
      EXPECT_NE(std::string::npos, again.Problem().find(again.KeyPath())) << again.Problem();
    }
  }
}

TEST(LocalAuthority, BrokenFilesAreRefusedNeverReplaced) {
  const struct {
    const char* what;
    void (*spoil)(const LocalAuthority& a);
    AuthorityState want;
  } kCases[] = {
      {"certificate removed", [](const LocalAuthority& a) { ::unlink(a.CertificatePath().c_str()); },
       AuthorityState::kCertificateMissing},
      {"key is not PEM",
       [](const LocalAuthority& a) { ktest::WriteText(a.KeyPath(), "not a key\n"); },
       AuthorityState::kUnreadable},
      {"certificate of another key",
       [](const LocalAuthority& a) {
         auto other = ktest::SelfSignedLeaf("other.example", kMadeAt);
         ktest::WriteText(a.CertificatePath(), ktest::PemOf(other->certificate.get()));
       },
       AuthorityState::kUnreadable},
      {"key is a symbolic link",
       [](const LocalAuthority& a) {
         const std::string moved = a.KeyPath() + ".real";
         ::rename(a.KeyPath().c_str(), moved.c_str());
         ::symlink(moved.c_str(), a.KeyPath().c_str());
       },
       AuthorityState::kUnreadable},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    LocalAuthority made;
    ASSERT_EQ(AuthorityState::kReady, made.Open(dir.path().string(), kMadeAt));
    c.spoil(made);
    const std::string key = ktest::ReadText(made.KeyPath());
    LocalAuthority again;
    EXPECT_EQ(c.want, again.Open(dir.path().string(), kMadeAt));
    EXPECT_FALSE(again.created());
    EXPECT_FALSE(again.Problem().empty());
    EXPECT_EQ(key, ktest::ReadText(again.KeyPath()));
  }
}

TEST(LocalAuthority, ExpiredAuthorityIsRefusedAndKept) {
  TempDir dir;
  LocalAuthority made;
  ASSERT_EQ(AuthorityState::kReady, made.Open(dir.path().string(), kMadeAt));
  LocalAuthority later;
  EXPECT_EQ(AuthorityState::kExpired, later.Open(dir.path().string(), made.NotAfter() + 1));
  EXPECT_EQ(nullptr, later.Mint("example.org", made.NotAfter() + 1));
  EXPECT_EQ(made.Fingerprint(), later.Fingerprint());
}

TEST(LocalAuthority, FolderThatCannotTakeTheFilesIsReported) {
  TempDir dir;
  const std::string missing = (dir / "no-such-folder").string();
  LocalAuthority authority;
  EXPECT_EQ(AuthorityState::kCannotCreate, authority.Open(missing, kMadeAt));
  EXPECT_NE(std::string::npos, authority.Problem().find(missing)) << authority.Problem();
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(LocalAuthority, CertificatePemInMakesTheAuthorityOnceAndGivesOnlyTheCertificate) {
  TempDir dir;
  std::string pem;
  std::string problem;
  ASSERT_TRUE(LocalAuthority::CertificatePemIn(dir.path().string(), kMadeAt, pem, problem))
      << problem;
  EXPECT_EQ(0u, pem.find("-----BEGIN CERTIFICATE-----"));
  EXPECT_EQ(std::string::npos, pem.find("PRIVATE"));
  std::string again;
  ASSERT_TRUE(LocalAuthority::CertificatePemIn(dir.path().string(), kMadeAt, again, problem));
  EXPECT_EQ(pem, again);
  ASSERT_EQ(0, ::chmod((dir / "korvane-ca.key").c_str(), 0644));
  EXPECT_FALSE(LocalAuthority::CertificatePemIn(dir.path().string(), kMadeAt, again, problem));
  EXPECT_NE(std::string::npos, problem.find("chmod 600"));
}

}  // namespace
