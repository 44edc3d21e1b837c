#pragma once
// A browser's Range request on a stored copy: which bytes of the data file
// answer it, and the 206 or 416 header that goes with them. Pure.
//
// Only a single range of a GET on a stored 200 whose data file holds the
// body as sent (no Transfer-Encoding, a Content-Length, if any, equal to the
// file's length) is answered in part; everything else, several ranges, a
// Range that does not parse and an If-Range that does not match included,
// gets the whole copy. Numbers are read with range checks: a position too
// large for 64 bits is simply beyond the end.

#include <cstdint>
#include <optional>
#include <string>

namespace korvane {

class HeaderText;

class ByteRangeAnswer {
 public:
  enum class Kind : int {
    kWhole = 0,          // send the whole copy as today
    kPartial = 1,        // 206: `length` bytes from `offset`
    kUnsatisfiable = 2,  // 416 with "Content-Range: bytes */total"
  };

  // `copyLength` is the data file's length in bytes.
  [[nodiscard]] static ByteRangeAnswer For(const HeaderText& request, const HeaderText& stored,
                                           std::int64_t copyLength);

  // The header block for kPartial (the stored fields less Content-Length,
  // Content-Range and Age, then Content-Range, Content-Length and Age as in
  // BrowserConditional::ServedAge) or kUnsatisfiable; nullopt for kWhole or
  // when the block would not fit.
  [[nodiscard]] std::optional<std::string> BuildHeader(const HeaderText& stored,
                                                       long long copyAge) const;

  Kind kind = Kind::kWhole;
  std::int64_t offset = 0;
  std::int64_t length = 0;
  std::int64_t total = 0;
};

}  // namespace korvane
