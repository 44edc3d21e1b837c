#include "net/SocketBio.h"

#include <sys/socket.h>

#include <openssl/bio.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace korvane {

namespace {

// What a BIO knows: its descriptor and, when it gathers, the records written
// but not yet sent.
struct Channel {
  int fd = -1;
  bool gathers = false;
  std::vector<char> out;
  std::size_t offset = 0;  // bytes of `out` already sent
};

Channel& ChannelOf(BIO* bio) { return *static_cast<Channel*>(BIO_get_data(bio)); }

bool Retryable(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Sends what is gathered; true once nothing is left (else a retry is set
// when the socket is only full).
bool Drain(BIO* bio, Channel& c) {
  while (c.offset < c.out.size()) {
    const ssize_t n = ::send(c.fd, c.out.data() + c.offset, c.out.size() - c.offset, MSG_NOSIGNAL);
    if (n < 0) {
      if (Retryable(errno)) BIO_set_retry_write(bio);
      return false;
    }
    c.offset += static_cast<std::size_t>(n);
  }
  c.out.clear();
  c.offset = 0;
  return true;
}

int SendNow(BIO* bio, const Channel& c, const char* data, size_t length, size_t* written) {
  const ssize_t n = ::send(c.fd, data, length, MSG_NOSIGNAL);
  if (n >= 0) {
    *written = static_cast<size_t>(n);
    return 1;
  }
  if (Retryable(errno)) BIO_set_retry_write(bio);
  return 0;
}

int Write(BIO* bio, const char* data, size_t length, size_t* written) {
  BIO_clear_retry_flags(bio);
  Channel& c = ChannelOf(bio);
  if (!c.gathers) return SendNow(bio, c, data, length, written);
  if (c.out.size() + length > kGatherCapacity && !Drain(bio, c)) return 0;
  if (c.out.empty() && length >= kGatherCapacity) return SendNow(bio, c, data, length, written);
  c.out.insert(c.out.end(), data, data + length);
  *written = length;
  return 1;
}

int Read(BIO* bio, char* data, size_t capacity, size_t* taken) {
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::recv(ChannelOf(bio).fd, data, capacity, 0);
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
      BIO_clear_retry_flags(bio);
      return Drain(bio, ChannelOf(bio)) ? 1 : 0;
    case BIO_CTRL_WPENDING: {
      const Channel& c = ChannelOf(bio);
      return static_cast<long>(c.out.size() - c.offset);
    }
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

int Destroy(BIO* bio) {
  delete static_cast<Channel*>(BIO_get_data(bio));
  BIO_set_data(bio, nullptr);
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
      BIO_meth_set_destroy(m, Destroy);
    }
    return m;
  }();
  return method;
}

}  // namespace

bio_st* NewSocketBio(int fd, bool gathers) {
  BIO_METHOD* method = Method();
  if (method == nullptr) return nullptr;
  BIO* bio = BIO_new(method);
  if (bio == nullptr) return nullptr;
  auto* channel = new (std::nothrow) Channel;
  if (channel == nullptr) {
    BIO_free(bio);
    return nullptr;
  }
  channel->fd = fd;
  channel->gathers = gathers;
  BIO_set_data(bio, channel);
  return bio;
}

}  // namespace korvane
