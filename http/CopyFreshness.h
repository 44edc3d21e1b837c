#pragma once
// Whether a stored copy may be used without asking the origin, judged as a
// private cache judges it: the copy's freshness lifetime against its current
// age, within the limits the request sets.
//
//   lifetime  the response's max-age (s-maxage is for shared caches and is
//             not read); else Expires - Date (an Expires that is not a date
//             gives 0); else ratePercent % of Date - Last-Modified; else 0.
//   age       max(0, storedAt - Date, Age) + (now - storedAt), where
//             storedAt, the moment the copy's header file was written,
//             stands in for the time the response arrived.
//   fresh     lifetime > age, the request's max-age (age <= N) and
//             min-fresh (lifetime - age >= N) allowing. A request that says
//             no-cache never takes a copy unasked; one that says max-stale
//             (or max-stale=N) also takes a copy stale by any amount (at
//             most N seconds), unless the copy says must-revalidate.
//
// A copy without a Date is dated storedAt. A delta-seconds value that is not
// a number counts as 0; one too large for the arithmetic counts as 2^31.
// All functions are pure; time comes in as arguments (seconds since the
// epoch, UTC). storedAt 0 means unknown: `now` stands in for it.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

namespace korvane {

class HeaderText;

class CopyFreshness {
 public:
  // The freshness lifetime of `stored` in seconds (never negative).
  [[nodiscard]] static std::int64_t Lifetime(const HeaderText& stored, int ratePercent,
                                             std::time_t storedAt);
  // The current age of `stored` in seconds (never negative).
  [[nodiscard]] static std::int64_t CurrentAge(const HeaderText& stored, std::time_t storedAt,
                                               std::time_t now);
  // The judgement above.
  [[nodiscard]] static bool IsFresh(const HeaderText& stored, const HeaderText& request,
                                    int ratePercent, std::time_t storedAt, std::time_t now);

  // The seconds of the directive `directive` in the Cache-Control fields of
  // `header` ("max-age=60", quotes allowed): nullopt when absent, 0 for a
  // value that is not a number, 2^31 for one beyond it. A directive without
  // a value gives `bare` (nullopt unless given).
  [[nodiscard]] static std::optional<std::int64_t> DirectiveSeconds(
      const HeaderText& header, std::string_view directive,
      std::optional<std::int64_t> bare = std::nullopt);
};

}  // namespace korvane
