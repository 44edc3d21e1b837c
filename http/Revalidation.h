#pragma once
// Asking the origin whether a stored copy is still good: when a copy needs
// it, which conditional fields go out with the forwarded request, and the
// header a 304 answer makes of the stored one.
//
// All functions are pure; time comes in as an argument.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

class HeaderText;
class HttpRequest;
class HttpResponse;

class Revalidation {
 public:
  // What a stored copy found for a request may do.
  enum class Use : int {
    kServe = 0,     // send the copy as it is
    kValidate = 1,  // forward with the copy's validators first; a 304 lets the copy be sent
    kRefetch = 2,   // forward for a full answer, as for a miss
  };

  // The settings the judgement depends on.
  struct Policy {
    bool alwaysSendCache = true;  // serve without judging freshness
    int freshAgeRate = 20;        // percent of Date - Last-Modified for the heuristic
    bool conditional = false;     // validators may be sent to the origin
  };

  // The validators of a stored copy, as the conditional fields' values.
  struct Validators {
    std::optional<std::string> ifNoneMatch;      // the ETag, quotes and W/ kept
    std::optional<std::string> ifModifiedSince;  // the Last-Modified date
    [[nodiscard]] bool any() const { return ifNoneMatch || ifModifiedSince; }
  };

  // The judgement at time `now` of a copy whose header file was written at
  // `storedAt` (0: unknown). With `conditional`, a copy whose Cache-Control
  // says no-cache is never sent without a 304 (kValidate when it has a
  // validator, else kRefetch). Otherwise AlwaysSendCache serves it; without
  // that the copy's freshness decides between kServe and the same kValidate
  // / kRefetch choice: with `conditional` as a private cache judges it
  // (CopyFreshness), else by HttpResponse::IsFresh (default date 0).
  [[nodiscard]] static Use Judge(const HttpResponse& stored, const HttpRequest& request,
                                 const Policy& policy, std::time_t now,
                                 std::time_t storedAt = 0);

  // True when the stored response's Cache-Control has no-cache (with or
  // without field names).
  [[nodiscard]] static bool RequiresValidation(const HeaderText& stored);

  // An ETag that parses as an entity tag and a Last-Modified that parses as
  // a date; each nullopt when missing or unusable.
  [[nodiscard]] static Validators ValidatorsOf(const HeaderText& stored);

  // True when the browser's request carries a conditional of its own
  // (If-None-Match, If-Modified-Since, If-Match, If-Unmodified-Since or
  // If-Range): the proxy then adds none.
  [[nodiscard]] static bool HasOwnConditional(const HeaderText& request);

  // The stored header refreshed by a 304: the stored status line and fields,
  // less every Date, Expires, Cache-Control, ETag and Last-Modified field the
  // 304 carries and less any Age, followed by those fields of the 304 (its
  // Age included: the age the refreshed copy had on arrival). Lines end in
  // CR LF. nullopt when `notModified` is not a 304, `stored` has no status
  // line, or the result would not fit a header block.
  [[nodiscard]] static std::optional<std::string> RefreshedHeader(std::string_view stored,
                                                                  std::string_view notModified);
};

}  // namespace korvane
