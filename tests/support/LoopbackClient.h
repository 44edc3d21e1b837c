// A raw browser for end-to-end tests: one TCP connection to 127.0.0.1:port,
// bytes sent as given, everything read back until the peer closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace korvane::ktest {

// A response as the browser received it.
struct ReceivedResponse {
  std::string raw;      // every byte that arrived
  std::string head;     // status line through the blank line ("" when none)
  std::string body;     // the bytes after the blank line
  std::string status;   // "200", "503", ... ("" when no status line)

  static ReceivedResponse From(std::string raw);
  // Value of the first field called `name` (case ignored), or "".
  std::string Field(std::string_view name) const;
  bool HasField(std::string_view name) const;
};

class LoopbackClient {
 public:
  // `source` (a 127.x.y.z address) is the address the connection comes
  // from; by default the system's choice (127.0.0.1).
  explicit LoopbackClient(uint16_t port, const char* source = nullptr);
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // The connection's own port (what the proxy sees as the browser's port).
  uint16_t LocalPort() const;
  bool Send(std::string_view bytes);
  // Reads until the peer closes or `limit` passes.
  std::string ReadAll(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Reads until at least `n` bytes arrived (or close, or `limit`).
  std::string ReadAtLeast(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // How ReadToEnd stopped: the peer closed (a FIN), reset the connection,
  // or `limit` passed with the connection still open.
  enum class End { kClosed, kReset, kTimedOut };
  // Reads into `bytes` until the peer closes or resets or `limit` passes,
  // and says which. Unlike ReadAll it tells a closed connection from a
  // silent one.
  End ReadToEnd(std::string& bytes, std::chrono::milliseconds limit);
  // Reads until `marker` has arrived (or close, or `limit`).
  std::string ReadUntil(std::string_view marker,
                        std::chrono::milliseconds limit = std::chrono::seconds(30));
  void Close();
  // Ends the sending side only (a half-close): the answer can still be read.
  void ShutdownSending();
  // Closes with a reset instead of a FIN.
  void Reset();

  // One whole exchange: connect, send `request`, read until close.
  static ReceivedResponse Exchange(uint16_t port, std::string_view request,
                                   const char* source = nullptr);

  // Called with the connection's own port whenever a read sees the peer
  // close. The proxy ends an answer before it has published its copy and
  // written its log lines; a test harness waits here until the worker that
  // served the connection is done, so what a test looks at next is in place.
  // Empty by default; process-wide.
  static void SetPeerClosedHook(std::function<void(uint16_t localPort)> hook);

 private:
  void PeerClosed() const;

  int fd_ = -1;
};

}  // namespace korvane::ktest
