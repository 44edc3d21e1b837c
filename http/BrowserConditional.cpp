#include "http/BrowserConditional.h"

#include <charconv>
#include <ctime>

#include "base/BlankTrim.h"
#include "http/EntityTag.h"
#include "http/HeaderText.h"
#include "http/HttpDate.h"
#include "http/HttpMessage.h"

namespace korvane {

bool BrowserConditional::AnswersNotModified(const HeaderText& request, const HeaderText& stored) {
  const std::string_view method = request.Method();
  if (method != "GET" && method != "HEAD") return false;
  if (const std::optional<std::string> list = request.Value("if-none-match")) {
    if (TrimBlanks(*list) == "*") return true;
    const std::optional<std::string> etag = stored.Value("etag");
    if (!etag) return false;
    const std::optional<EntityTag> tag = EntityTag::Parse(*etag);
    return tag && EntityTag::ListMatchesWeakly(*list, *tag);
  }
  const std::optional<std::string> since = request.Value("if-modified-since");
  const std::optional<std::string> modified = stored.Value("last-modified");
  if (!since || !modified) return false;
  const std::optional<std::time_t> sinceTime = ParseHttpDate(*since);
  const std::optional<std::time_t> modifiedTime = ParseHttpDate(*modified);
  return sinceTime && modifiedTime && *modifiedTime <= *sinceTime;
}

std::optional<long long> BrowserConditional::ServedAge(const HeaderText& stored, long long copyAge) {
  const std::optional<std::string> text = stored.Value("age");
  long long old = 0;
  if (text) {
    const std::string_view digits = TrimBlanks(*text);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), old);
    // Far beyond any real age: held there, so the sum below cannot overflow.
    if (error == std::errc::result_out_of_range || old > 100000000000LL) old = 100000000000LL;
    if (error == std::errc::invalid_argument || old < 0) old = 0;
    (void)end;
  }
  if (copyAge < 0) {
    if (!text) return std::nullopt;
    return old;
  }
  if (copyAge > 100000000000LL) copyAge = 100000000000LL;
  return old + copyAge;
}

std::optional<std::string> BrowserConditional::BuildNotModified(const HeaderText& stored,
                                                                long long copyAge) {
  std::string out = "HTTP/1.1 304 Not Modified\r\n";
  // With true only the listed fields are copied; Age is not among them, so the one added below
  // stands alone.
  stored.AppendFields(out, true,
                      {"cache-control", "content-location", "date", "etag", "expires",
                       "last-modified", "vary"});
  if (const std::optional<long long> age = ServedAge(stored, copyAge)) {
    out.append("Age: ").append(std::to_string(*age)).append("\r\n");
  }
  out.append("\r\n");
  if (out.size() > static_cast<std::size_t>(kHeaderBlockCapacity)) return std::nullopt;
  return out;
}

}  // namespace korvane
