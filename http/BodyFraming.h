#pragma once
// How a message's body is framed, judged from its header alone, so that the
// proxy and the peer behind it can never disagree about where a body ends
// (a disagreement lets a hidden second request or response ride inside the
// body of the first).
//
// Field names are matched as the header parser reads them (case ignored,
// blanks allowed before the colon). A Content-Length value is a comma list
// of plain decimal numbers within 63 bits (see PeerNumber.h) with optional
// blanks around each; a list whose members are all equal counts as that one
// number, across several fields too.
//
// Whether a response has a body at all (HEAD, 1xx, 204, 304) is not judged
// here: that depends on the request, which the caller knows.

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane {

class HttpMessage;

class BodyFraming {
 public:
  enum class Kind {
    kNoBody,      // neither Content-Length nor Transfer-Encoding (request)
    kLength,      // `length` bytes follow the header
    kChunked,     // the chunked coding ends the body
    kUntilClose,  // the body ends when the server closes (response)
    kAmbiguous,   // the header frames the body in more than one way, or in
                  // none that can be trusted: refuse the message
  };
  struct Judgement {
    Kind kind = Kind::kNoBody;
    std::int64_t length = 0;  // kLength only
  };

  // A request:
  //   Content-Length and Transfer-Encoding both present      kAmbiguous
  //   Content-Length values that differ, or one that is not
  //   a plain number (empty, signed, blanks inside, too big)  kAmbiguous
  //   a continuation line after either field                   kAmbiguous
  //   Transfer-Encoding whose last coding is not "chunked"
  //   (the body's end cannot be told)                         kAmbiguous
  //   Transfer-Encoding ending in "chunked"                   kChunked
  //   Content-Length alone                                    kLength
  //   neither                                                 kNoBody
  [[nodiscard]] static Judgement JudgeRequest(const HttpMessage& request);

  // A response: a Transfer-Encoding makes the Content-Length meaningless
  // (drop it with DropContentLength before relaying or storing): kChunked
  // when its last coding is "chunked", else kUntilClose. Without one, a
  // Content-Length as for requests gives kLength, or kAmbiguous (the answer
  // is defective); with neither, kUntilClose.
  [[nodiscard]] static Judgement JudgeResponse(const HttpMessage& response);

  // Removes every Content-Length field line (and continuation lines after
  // one); the message then has no Content-Length. The number removed.
  static int DropContentLength(HttpMessage& message);

  // One Content-Length value as above (a comma list of equal numbers): the
  // number, or std::nullopt.
  [[nodiscard]] static std::optional<std::int64_t> ParseContentLength(std::string_view value);
};

}  // namespace korvane
