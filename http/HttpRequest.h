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

class HttpRequest : public HttpMessage {
 public:
  HttpRequest() = default;
  ~HttpRequest() override;

  // The generic rules, then the fallback for unusual line ends:
  //  - where an LF followed by CR comes before any other CR, "LF CR LF CR"
  //    there ends the block after it, "LF CR LF" after it, and otherwise
  //    every received byte belongs to the block;
  //  - where a lone CR comes first, the block is incomplete;
  //  - bytes without any CR: complete (every byte) only when they end with
  //    an LF and their first line carries a version token in the request
  //    line's last place ("HTTP/" digits "." digits); else incomplete.
  [[nodiscard]] int FindHeaderEnd(const char* bytes, int count) const override;

  // The generic parse, then contentBase := the Content-Base value when the
  // block has one.
  int Parse(const char* block, int length) override;

  // "%s %s %s" of method, `target` (or the URL when null) and version.
  int FormatStartLine(char* out, int capacity, const char* target) const override;
  // -1 for a POST (exact case) whose Content-Length is 0 or absent, else 0.
  [[nodiscard]] int CheckBodyLength() const override;

  // 1 when the Cache-Control value, lowercased, contains "only-if-cached".
  [[nodiscard]] int IsOnlyIfCached() const;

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
