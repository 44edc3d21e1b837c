#include "net/SocketBio.h"

#include <sys/socket.h>

#include <openssl/bio.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace korvane {

namespace {

int HandleOf(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

bool Retryable(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int Write(BIO* bio, const char* data, size_t length, size_t* written) {
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::send(HandleOf(bio), data, length, MSG_NOSIGNAL);
  if (n >= 0) {
    *written = static_cast<size_t>(n);
    return 1;
  }
  if (Retryable(errno)) BIO_set_retry_write(bio);
  return 0;
}

int Read(BIO* bio, char* data, size_t capacity, size_t* taken) {
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::recv(HandleOf(bio), data, capacity, 0);
  if (n > 0) {
    *taken = static_cast<size_t>(n);
    return 1;
  }
  if (n == 0) {
    // The peer's orderly end: not a retry, and BIO_eof says so.
    BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    return 0;
  }
  if (Retryable(errno)) BIO_set_retry_read(bio);
  return 0;
}

long Control(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    default:
      return 0;
  }
}

int Create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* Method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "korvane socket");
    if (m != nullptr) {
      BIO_meth_set_write_ex(m, Write);
      BIO_meth_set_read_ex(m, Read);
      BIO_meth_set_ctrl(m, Control);
      BIO_meth_set_create(m, Create);
    }
    return m;
  }();
  return method;
}

}  // namespace

bio_st* NewSocketBio(int fd) {
  BIO_METHOD* method = Method();
  if (method == nullptr) return nullptr;
  BIO* bio = BIO_new(method);
  if (bio != nullptr) BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  return bio;
}

}  // namespace korvane
