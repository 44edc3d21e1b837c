#include "http/BodyFraming.h"

#include "base/BlankTrim.h"
#include "base/AsciiCase.h"
#include "http/HttpMessage.h"
#include "http/PeerNumber.h"

namespace korvane {

namespace {

// What the framing fields of one header say.
struct FramingFields {
  bool contentLengthSeen = false;
  bool contentLengthBad = false;  // unreadable, or values that differ
  std::int64_t contentLength = 0;
  bool transferEncodingSeen = false;
  bool chunkedLast = false;  // the last coding of the last Transfer-Encoding
  bool folded = false;       // a continuation line after a framing field
};

// The last member of a comma list of codings ("gzip, chunked"), without
// parameters, is "chunked".
bool EndsWithChunked(std::string_view value) {
  const std::size_t comma = value.rfind(',');
  std::string_view last = comma == std::string_view::npos ? value : value.substr(comma + 1);
  const std::size_t semicolon = last.find(';');
  if (semicolon != std::string_view::npos) last = last.substr(0, semicolon);
  return ascii::EqualsIgnoreCase(TrimBlanks(last), "chunked");
}

FramingFields ReadFramingFields(const HttpMessage& message) {
  FramingFields f;
  bool afterFramingField = false;
  for (int i = 1; i < message.LineCount(); ++i) {
    const std::string_view line = message.Line(i);
    if (!line.empty() && IsSpaceOrTab(line[0])) {
      if (afterFramingField) f.folded = true;
      continue;
    }
    afterFramingField = false;
    const std::string_view name = HttpMessage::FieldName(line);
    if (name.empty()) continue;
    const std::string_view value = line.substr(line.find(':') + 1);
    if (ascii::EqualsIgnoreCase(name, "content-length")) {
      afterFramingField = true;
      const auto length = BodyFraming::ParseContentLength(value);
      if (!length || (f.contentLengthSeen && *length != f.contentLength)) {
        f.contentLengthBad = true;
      } else {
        f.contentLength = *length;
      }
      f.contentLengthSeen = true;
    } else if (ascii::EqualsIgnoreCase(name, "transfer-encoding")) {
      afterFramingField = true;
      f.transferEncodingSeen = true;
      f.chunkedLast = EndsWithChunked(value);
    }
  }
  return f;
}

}  // namespace

std::optional<std::int64_t> BodyFraming::ParseContentLength(std::string_view value) {
  std::optional<std::int64_t> result;
  for (;;) {
    const std::size_t comma = value.find(',');
    const auto number = ParsePeerNumber(TrimBlanks(value.substr(0, comma)));
    if (!number || (result && *result != *number)) return std::nullopt;
    result = number;
    if (comma == std::string_view::npos) return result;
    value.remove_prefix(comma + 1);
  }
}

BodyFraming::Judgement BodyFraming::JudgeRequest(const HttpMessage& request) {
  const FramingFields f = ReadFramingFields(request);
  if (f.folded || f.contentLengthBad || (f.contentLengthSeen && f.transferEncodingSeen)) {
    return {Kind::kAmbiguous, 0};
  }
  if (f.transferEncodingSeen) return {f.chunkedLast ? Kind::kChunked : Kind::kAmbiguous, 0};
  if (f.contentLengthSeen) return {Kind::kLength, f.contentLength};
  return {Kind::kNoBody, 0};
}

BodyFraming::Judgement BodyFraming::JudgeResponse(const HttpMessage& response) {
  const FramingFields f = ReadFramingFields(response);
  // Tested before the Content-Length flags, so that differing or unreadable lengths cannot make a
  // response with Transfer-Encoding ambiguous.
  if (f.transferEncodingSeen) return {f.chunkedLast ? Kind::kChunked : Kind::kUntilClose, 0};
  if (f.folded || f.contentLengthBad) return {Kind::kAmbiguous, 0};
  if (f.contentLengthSeen) return {Kind::kLength, f.contentLength};
  return {Kind::kUntilClose, 0};
}

int BodyFraming::DropContentLength(HttpMessage& message) {
  return message.RemoveField("content-length");
}

}  // namespace korvane
