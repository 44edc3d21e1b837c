#include "net/PemFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>

namespace korvane {

namespace {

constexpr off_t kLargestFile = 64 * 1024;

// Closes a descriptor on every way out.
struct FileHandle {
  int fd = -1;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

PemRead ReadOpened(int fd, std::string& out, std::string& detail) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kLargestFile) {
    detail = "not a regular file of at most 64 KiB";
    return PemRead::kFailed;
  }
  out.assign(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      detail = n < 0 ? std::strerror(errno) : "the file shrank while read";
      return PemRead::kFailed;
    }
    done += static_cast<std::size_t>(n);
  }
  return PemRead::kRead;
}

PemRead OpenForReading(const std::string& path, FileHandle& file, std::string& detail) {
  file.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (file.fd >= 0) return PemRead::kRead;
  if (errno == ENOENT) return PemRead::kMissing;
  detail = path + ": " + std::strerror(errno);
  return PemRead::kFailed;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return ::fsync(fd) == 0;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

PemRead ReadKeyFile(const std::string& path, std::string& out, std::string& detail) {
  FileHandle file;
  const PemRead opened = OpenForReading(path, file, detail);
  if (opened != PemRead::kRead) return opened;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) {
    detail = std::strerror(errno);
    return PemRead::kFailed;
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) return PemRead::kOpenToOthers;
  return ReadOpened(file.fd, out, detail);
}

PemRead ReadPublicFile(const std::string& path, std::string& out, std::string& detail) {
  FileHandle file;
  const PemRead opened = OpenForReading(path, file, detail);
  if (opened != PemRead::kRead) return opened;
  return ReadOpened(file.fd, out, detail);
}

KeyWrite WriteKeyFileExclusive(const std::string& path, evp_pkey_st* key, std::string& detail) {
  BioPtr bio(BIO_new(BIO_s_secmem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    detail = "the key cannot be written as PEM";
    ERR_clear_error();
    return KeyWrite::kFailed;
  }
  FileHandle file;
  file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file.fd < 0) {
    const int error = errno;
    detail = path + ": " + std::strerror(error);
    return error == EEXIST ? KeyWrite::kExists : KeyWrite::kFailed;
  }
  std::string text = BioText(bio.get());
  // The umask may only take bits away; this makes sure none are added.
  const bool ok = ::fchmod(file.fd, 0600) == 0 && WriteAll(file.fd, text);
  OPENSSL_cleanse(text.data(), text.size());
  if (!ok) {
    detail = path + ": " + std::strerror(errno);
    ::unlink(path.c_str());
    return KeyWrite::kFailed;
  }
  return KeyWrite::kWritten;
}

bool WritePendingPublicFile(const std::string& finalPath, const std::string& text,
                            std::string& pending, std::string& detail) {
  std::string name = finalPath + ".new-XXXXXX";
  FileHandle file;
  file.fd = ::mkstemp(name.data());
  if (file.fd < 0) {
    detail = finalPath + ": " + std::strerror(errno);
    return false;
  }
  if (::fchmod(file.fd, 0644) != 0 || !WriteAll(file.fd, text)) {
    detail = name + ": " + std::strerror(errno);
    ::unlink(name.c_str());
    return false;
  }
  pending = name;
  return true;
}

bool CommitPendingFile(const std::string& pending, const std::string& finalPath,
                       std::string& detail) {
  if (::rename(pending.c_str(), finalPath.c_str()) == 0) return true;
  detail = finalPath + ": " + std::strerror(errno);
  return false;
}

std::string PemOfCertificate(x509_st* certificate) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return {};
  return BioText(bio.get());
}

X509Ptr CertificateFromPem(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

PkeyPtr KeyFromPem(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return PkeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

}  // namespace korvane
