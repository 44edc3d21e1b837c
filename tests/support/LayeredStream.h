#pragma once
// A stream layered over a NetSocket that is not plain, standing in for an
// encrypted session: code that honours the seam takes every byte through it
// (no sendfile or splice past it), and the counts show that it did. It can
// fail its Nth Send or Receive and hand out at most a few bytes per Receive.
// Header-only.

#include <algorithm>
#include <vector>

#include "net/ByteStream.h"
#include "net/NetSocket.h"

namespace korvane::ktest {

class LayeredStream final : public ByteStream {
 public:
  explicit LayeredStream(NetSocket& socket) : socket_(socket) {}

  // The Send or Receive (counted together, from 1) that fails with
  // kSocketError; 0: none.
  int failAt = 0;
  // At most this many bytes per Receive; 0: as many as asked for.
  int readLimit = 0;

  [[nodiscard]] long long bytesSent() const { return sent_; }
  // Each Send's bytes, in order.
  struct SendCall {
    const void* data;
    int length;
  };
  [[nodiscard]] const std::vector<SendCall>& sendCalls() const { return sendCalls_; }
  [[nodiscard]] long long bytesReceived() const { return received_; }

  int Send(const void* data, int length, int flags, ByteStream* peer) override {
    sendCalls_.push_back({data, length});
    if (FailsNow()) return kSocketError;
    const int n = socket_.Send(data, length, flags, peer);
    if (n > 0) sent_ += n;
    return n;
  }
  int Receive(void* buffer, int capacity, int flags, ByteStream* peer) override {
    if (FailsNow()) return kSocketError;
    const int n = socket_.Receive(buffer, readLimit > 0 ? std::min(capacity, readLimit) : capacity,
                                  flags, peer);
    if (n > 0 && (flags & kReceivePeek) == 0) received_ += n;
    return n;
  }
  StreamWait Wait(const StreamWaitTerms& terms) override { return socket_.Wait(terms); }
  void ShutdownSend() override { socket_.ShutdownSend(); }
  NetSocket* Plain() override { return nullptr; }
  [[nodiscard]] SocketHandle Descriptor() const override { return socket_.Descriptor(); }
  [[nodiscard]] SocketHandle Release() override { return kNoSocket; }
  [[nodiscard]] bool IsAlive() const override { return socket_.IsAlive(); }
  [[nodiscard]] bool PeerMayHalfClose() const override { return socket_.PeerMayHalfClose(); }
  [[nodiscard]] bool IsOpen() const override { return socket_.IsOpen(); }
  [[nodiscard]] bool IsAborted() const override { return socket_.IsAborted(); }

 private:
  bool FailsNow() { return ++operations_ == failAt; }

  NetSocket& socket_;
  int operations_ = 0;
  long long sent_ = 0;
  long long received_ = 0;
  std::vector<SendCall> sendCalls_;
};

}  // namespace korvane::ktest
