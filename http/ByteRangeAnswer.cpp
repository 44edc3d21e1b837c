#include "http/ByteRangeAnswer.h"

#include <limits>
#include <string_view>
#include <vector>

#include "base/BlankTrim.h"
#include "base/AsciiCase.h"
#include "http/BrowserConditional.h"
#include "http/EntityTag.h"
#include "http/HeaderText.h"
#include "http/HttpDate.h"
#include "http/HttpMessage.h"

namespace korvane {

namespace {

// Stands for "too large to count". It exceeds any positive std::int64_t length, so comparisons
// with a file length need no separate overflow case.
constexpr std::uint64_t kBeyond = std::numeric_limits<std::uint64_t>::max();

// Decimal digits only (at least one); a value too large for 64 bits is
// held at kBeyond. nullopt for anything else.
std::optional<std::uint64_t> Digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // The test runs before the multiplication, which could wrap. With value 1844674407370955161
    // the digit 5 still fits and gives exactly the maximum, while 6 is held at kBeyond. Once held,
    // the value stays there, but the remaining characters must still be digits.
    value = value > (kBeyond - d) / 10 ? kBeyond : value * 10 + d;
  }
  return value;
}

// The stored copy may be cut into ranges: a 200 whose file is its body.
bool RangesFitCopy(const HeaderText& stored, std::int64_t copyLength) {
  if (copyLength <= 0 || stored.StatusCode() != "200" || stored.Has("transfer-encoding")) return false;
  if (const std::optional<std::string> length = stored.Value("content-length")) {
    const std::optional<std::uint64_t> n = Digits(TrimBlanks(*length));
    if (!n || *n != static_cast<std::uint64_t>(copyLength)) return false;
  }
  return true;
}

// If-Range: an entity tag must match the stored ETag strongly, a date must
// equal the stored Last-Modified.
bool IfRangeHolds(const HeaderText& request, const HeaderText& stored) {
  const std::optional<std::string> condition = request.Value("if-range");
  if (!condition) return true;
  const std::string_view text = TrimBlanks(*condition);
  if (!text.empty() && (text[0] == '"' || ascii::StartsWithIgnoreCase(text, "w/"))) {
    const std::optional<std::string> etag = stored.Value("etag");
    if (!etag) return false;
    const std::optional<EntityTag> wanted = EntityTag::Parse(text);
    const std::optional<EntityTag> have = EntityTag::Parse(*etag);
    return wanted && have && EntityTag::StrongMatch(*wanted, *have);
  }
  const std::optional<std::string> modified = stored.Value("last-modified");
  if (!modified) return false;
  const std::optional<std::time_t> a = ParseHttpDate(text);
  const std::optional<std::time_t> b = ParseHttpDate(*modified);
  return a && b && *a == *b;
}

}  // namespace

ByteRangeAnswer ByteRangeAnswer::For(const HeaderText& request, const HeaderText& stored,
                                     std::int64_t copyLength) {
  ByteRangeAnswer whole;
  whole.total = copyLength;
  if (request.Method() != "GET") return whole;
  const std::optional<std::string> range = request.Value("range");
  if (!range || !RangesFitCopy(stored, copyLength) || !IfRangeHolds(request, stored)) return whole;

  const std::string_view value = TrimBlanks(*range);
  const std::size_t equals = value.find('=');
  if (equals == std::string_view::npos ||
      !ascii::EqualsIgnoreCase(TrimBlanks(value.substr(0, equals)), "bytes")) {
    return whole;
  }
  const std::vector<std::string_view> members = HeaderText::ListMembers(value.substr(equals + 1));
  if (members.size() != 1) return whole;
  const std::string_view member = members[0];
  const std::size_t dash = member.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view firstText = member.substr(0, dash);
  const std::string_view lastText = member.substr(dash + 1);

  const std::uint64_t n = static_cast<std::uint64_t>(copyLength);
  std::uint64_t first = 0;
  std::uint64_t last = n - 1;
  if (firstText.empty()) {
    // "-k": the last k bytes.
    const std::optional<std::uint64_t> suffix = Digits(lastText);
    if (!suffix) return whole;
    if (*suffix == 0) {
      ByteRangeAnswer none = whole;
      none.kind = Kind::kUnsatisfiable;
      return none;
    }
    first = *suffix >= n ? 0 : n - *suffix;
  } else {
    const std::optional<std::uint64_t> a = Digits(firstText);
    if (!a) return whole;
    if (!lastText.empty()) {
      const std::optional<std::uint64_t> b = Digits(lastText);
      if (!b || *b < *a) return whole;  // not a valid range: the field is ignored
      if (*b < last) last = *b;
    }
    if (*a >= n) {
      ByteRangeAnswer none = whole;
      none.kind = Kind::kUnsatisfiable;
      return none;
    }
    first = *a;
  }
  ByteRangeAnswer part = whole;
  part.kind = Kind::kPartial;
  part.offset = static_cast<std::int64_t>(first);
  part.length = static_cast<std::int64_t>(last - first + 1);
  return part;
}

std::optional<std::string> ByteRangeAnswer::BuildHeader(const HeaderText& stored,
                                                        long long copyAge) const {
  std::string out;
  if (kind == Kind::kUnsatisfiable) {
    out = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(total) +
          "\r\nContent-Length: 0\r\n\r\n";
    return out;
  }
  if (kind != Kind::kPartial) return std::nullopt;
  out = "HTTP/1.1 206 Partial Content\r\n";
  // With false the listed fields are left out and the rest copied. These three describe the whole
  // copy or its old age, and are written anew below.
  stored.AppendFields(out, false, {"content-length", "content-range", "age"});
  // The last position is inclusive: offset 800, length 200 and total 1000 give "bytes
  // 800-999/1000".
  out.append("Content-Range: bytes ")
      .append(std::to_string(offset))
      .append("-")
      .append(std::to_string(offset + length - 1))
      .append("/")
      .append(std::to_string(total))
      .append("\r\nContent-Length: ")
      .append(std::to_string(length))
      .append("\r\n");
  if (const std::optional<long long> age = BrowserConditional::ServedAge(stored, copyAge)) {
    out.append("Age: ").append(std::to_string(*age)).append("\r\n");
  }
  out.append("\r\n");
  if (out.size() > static_cast<std::size_t>(kHeaderBlockCapacity)) return std::nullopt;
  return out;
}

}  // namespace korvane
