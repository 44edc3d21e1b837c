#pragma once

namespace korvane {

class ByteStream;

// Holds partial segments back while an answer is sent in pieces (a header,
// then a body in large blocks), so the connection carries full segments
// instead of a short one at the end of every piece; what is held goes out
// on Flush and when the object ends. The option is the connection's, under
// any stream over it. Where the option does not apply (not
// TCP, or a stream that is not plain), nothing changes. Only for bytes that follow one another at once: a
// sender about to wait flushes first.
class CorkedSocket {
 public:
  explicit CorkedSocket(ByteStream& socket);
  ~CorkedSocket();
  CorkedSocket(const CorkedSocket&) = delete;
  CorkedSocket& operator=(const CorkedSocket&) = delete;
  void Flush();

 private:
  void Set(int on);
  int handle_;
};

}  // namespace korvane
