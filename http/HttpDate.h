#pragma once
// HTTP dates: parsing the three forms a date field may take, and writing
// the RFC 1123 form.
//
//   RFC 1123  "Sun, 06 Nov 1994 08:49:37 GMT"
//   RFC 850   "Sunday, 06-Nov-94 08:49:37 GMT"
//   asctime   "Sun Nov  6 08:49:37 1994"
//
// Time values are seconds since 1970-01-01 00:00:00 UTC; the date is read as
// UTC whatever zone name follows it.

#include <ctime>
#include <optional>
#include <string_view>

namespace korvane {

// The time value of an HTTP date in one of the three forms (day names and
// month names in any letter case, surrounding blanks allowed). A text that
// cannot be parsed gives 0, the epoch: a stored copy judged by such a date
// is stale, never falsely fresh. A two-digit year below 70 is 20xx, others
// 19xx.
std::time_t HttpDateToTime(std::string_view text);

// The same, with nullopt for a text that is not an HTTP date (the rules that
// must ignore an invalid date, rather than read it as the epoch).
std::optional<std::time_t> ParseHttpDate(std::string_view text);

// Writes `t` as an RFC 1123 date in UTC ("Sun, 06 Nov 1994 08:49:37 GMT",
// 29 bytes) and a NUL into `out`. The length, or 0 when `size` is below 30
// or the year does not have four digits.
int FormatHttpDate(std::time_t t, char* out, int size);

}  // namespace korvane
