#pragma once
// A request header block: method, URL and version of the request line, the
// Content-Base value, and the request's rules for the three flags.
//
//   mayUseCache    method GET (any case); no '?' in the URL; no Pragma with
//                  "no-cache"; no Cache-Control with "no-cache" or
//                  "must-revalidate"; no Range; no Authorization
//   mayBeStored    method GET; no Cache-Control with "no-store"; no
//                  Authorization
//   rangesPossible method GET; no Authorization; no Range
// Field values are lowercased before the substring tests. The flags are
// computed in Parse; later edits (a Range added for a resume) leave them.

#include <string>
#include <string_view>

#include "http/HttpMessage.h"

namespace korvane {

class HttpRequest : public HttpMessage {
 public:
  HttpRequest() = default;
  ~HttpRequest() override;

  // The generic rules, then the fallback for unusual line ends: where an LF
  // followed by CR comes before any lone CR, the first LF CR LF from there
  // ends the block (with one more CR after it when there is one), and
  // without one every received byte belongs to the block unless the last
  // byte is a CR or LF (it may begin the blank line). Where a lone CR comes
  // first, or there is no CR at all, the block is incomplete.
  [[nodiscard]] int FindHeaderEnd(const char* bytes, int count) const override;
  // The same rules without an object (for a look at bytes still waiting on
  // a connection).
  [[nodiscard]] static int FindRequestHeaderEnd(const char* bytes, int count) {
    return FindHeaderEndWithFallback(bytes, count);
  }
  // Bytes ended by the peer without a blank line are a block when there are
  // at least 12, the last is a CR or LF and the first line's last word is a
  // version token ("HTTP/" digits "." digits): a request line sent without
  // fields by hand.
  [[nodiscard]] int FindUnendedBlock(const char* bytes, int count) const override;

  // The generic parse, then contentBase := the Content-Base value when the
  // block has one.
  bool Parse(const char* block, int length) override;

  // "%s %s %s" of method, `target` (or the URL when null) and version.
  int FormatStartLine(char* out, int capacity, const char* target) const override;
  // -1 for a POST (exact case) whose Content-Length is 0 or absent, else 0.
  [[nodiscard]] int CheckBodyLength() const override;

  // The mayUseCache rule without its Range condition: a Range request that
  // a stored copy may answer in part (see ByteRangeAnswer). Judged now.
  [[nodiscard]] bool MayUseCacheIgnoringRange() const;
  // The may-use-cache rule for a URL whose query has a copy of its own: the
  // same without the test for '?'.
  [[nodiscard]] bool MayUseQueryCopy() const;

  // Whether the request line is one a server reads as we do: exactly three
  // words separated by spaces or tabs, the method made of token characters
  // (letters, digits and !#$%&'*+-.^_`|~).
  [[nodiscard]] bool HasValidRequestLine() const;

  // Writes the URL once as every later step reads it: NormalisedRequestUrl,
  // or for CONNECT NormalisedAuthority. false when the new request line does
  // not fit the storage (the request is unchanged then).
  bool NormaliseTarget();
  // Inside an intercepted TLS connection the browser names only the path:
  // an origin-form target ("/...") becomes the absolute URL
  // `origin` + target ("https://host[:port]/..."), written normalised.
  // false (unchanged) for any other target, or when it does not fit.
  bool AbsoluteTargetUnder(std::string_view origin);

  // true when the Cache-Control value, lowercased, contains "only-if-cached".
  [[nodiscard]] bool IsOnlyIfCached() const;
  // Whether the browser loads a page to show (not an image, a script, a
  // favicon or a background fetch): Sec-Fetch-Dest "document" when the
  // field is there; without it, an Accept that names text/html (not with
  // q=0).
  [[nodiscard]] bool IsPageLoad() const;

  [[nodiscard]] std::string_view method() const { return Part(0); }
  [[nodiscard]] std::string_view url() const { return Part(1); }
  [[nodiscard]] std::string_view version() const { return Part(2); }
  // The Content-Base value of the last parsed block that had one, else "".
  [[nodiscard]] const std::string& contentBase() const { return contentBase_; }

 protected:
  [[nodiscard]] bool MayUseCacheRule() const override;
  [[nodiscard]] bool MayBeStoredRule() const override;
  [[nodiscard]] bool RangesPossibleRule() const override;

 private:
  std::string contentBase_;
};

}  // namespace korvane
