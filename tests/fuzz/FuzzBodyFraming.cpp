// The body-length judgement over arbitrary header blocks: a message that
// frames its body in two ways is always refused, a length is always one that
// every Content-Length field states, and the judgement survives sending the
// block on (serialise, parse again). Dropping Content-Length leaves none.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/AsciiCase.h"
#include "http/BodyFraming.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"

using namespace korvane;

namespace {

using Kind = BodyFraming::Kind;

bool HasField(const HttpMessage& m, std::string_view name) {
  for (int i = 1; i < m.LineCount(); ++i) {
    if (ascii::EqualsIgnoreCase(HttpMessage::FieldName(m.Line(i)), name)) return true;
  }
  return false;
}

// Every Content-Length field states `length`.
bool EveryLengthIs(const HttpMessage& m, std::int64_t length) {
  for (int i = 1; i < m.LineCount(); ++i) {
    const std::string_view line = m.Line(i);
    if (!ascii::EqualsIgnoreCase(HttpMessage::FieldName(line), "content-length")) continue;
    const auto value = BodyFraming::ParseContentLength(line.substr(line.find(':') + 1));
    if (!value || *value != length) return false;
  }
  return true;
}

template <class Message>
BodyFraming::Judgement Judge(const Message& m) {
  if constexpr (std::is_same_v<Message, HttpRequest>) {
    return BodyFraming::JudgeRequest(m);
  } else {
    return BodyFraming::JudgeResponse(m);
  }
}

template <class Message>
void Exercise(const std::vector<char>& bytes) {
  static Message m;
  static Message again;
  static char out[4 * HttpMessage::kArenaSize];
  if (!m.Parse(bytes.data(), static_cast<int>(bytes.size()))) return;
  const auto j = Judge(m);
  const bool length = HasField(m, "content-length");
  const bool coding = HasField(m, "transfer-encoding");
  if (j.length < 0) std::abort();
  if (j.kind == Kind::kLength && (!length || coding || !EveryLengthIs(m, j.length))) std::abort();
  if (j.kind != Kind::kLength && j.length != 0) std::abort();
  if constexpr (std::is_same_v<Message, HttpRequest>) {
    if (length && coding && j.kind != Kind::kAmbiguous) std::abort();
    if (j.kind == Kind::kNoBody && (length || coding)) std::abort();
    if (j.kind == Kind::kUntilClose) std::abort();  // a request never reads to the close
  } else {
    if (coding && j.kind != Kind::kChunked && j.kind != Kind::kUntilClose) std::abort();
    if (j.kind == Kind::kNoBody) std::abort();
  }
  // The block as sent on is judged the same.
  const int n = m.Serialize(out, sizeof out);
  if (n > 0 && again.Parse(out, n)) {
    const auto k = Judge(again);
    if (k.kind != j.kind || k.length != j.length) std::abort();
  }
  BodyFraming::DropContentLength(m);
  if (HasField(m, "content-length") || m.hasContentLength() || m.contentLength() != 0) std::abort();
  if (BodyFraming::JudgeResponse(m).kind == Kind::kLength) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 15) return 0;
  const std::vector<char> bytes(data, data + size);
  Exercise<HttpRequest>(bytes);
  Exercise<HttpResponse>(bytes);
  // The value reader alone, over the raw bytes.
  const std::string_view text(bytes.data(), bytes.size());
  if (const auto v = BodyFraming::ParseContentLength(text)) {
    if (*v < 0 || BodyFraming::ParseContentLength(std::to_string(*v)) != v) std::abort();
  }
  return 0;
}
