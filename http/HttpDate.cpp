/*
 * Converts between HTTP date texts and seconds since the epoch with its own calendar arithmetic,
 * so the process's time zone and locale play no part. Parse moves a Scanner once from left to
 * right, and the character after the weekday picks the form: a comma leads to the two forms with
 * the day first, a blank to asctime. Both branches end in Make, which checks the day against its
 * month and sets the result only on success. FormatHttpDate goes the other way through
 * CivilFromDays, the inverse of DaysFromCivil.
 */
#include "http/HttpDate.h"

#include <cstdint>
#include <cstring>

namespace korvane {

namespace {

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end; January and February
  // belong to the year before.
  y -= m <= 2;
  // Integer division truncates toward zero, so negative years are shifted first to round down.
  // January of year 0 arrives here as -1 and lands in era -1 with yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // (153 * k + 2) / 5 is the number of days before month k counted from March: 0, 31, 61, 92 and
  // so on.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and the epoch. For
  // 1970-01-01, era is 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out leap days before dividing by 365. Day 1460, a 29 February, gives 1459
  // / 365 = 3 and stays in year 3; plain division would put it in year 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kLength[m - 1];
}

// A cursor over the date text.
struct Scanner {
  std::string_view t;
  std::size_t i = 0;

  bool AtEnd() const { return i >= t.size(); }
  // The NUL at the end lets callers compare the next character without a bounds check of their
  // own.
  char Peek() const { return AtEnd() ? '\0' : t[i]; }
  void SkipBlanks() {
    while (!AtEnd() && (t[i] == ' ' || t[i] == '\t')) ++i;
  }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++i;
    return true;
  }
  // 1 to maxDigits digits; false when there are none or more.
  bool Number(int maxDigits, int& value, int& digits) {
    value = 0;
    digits = 0;
    while (!AtEnd() && IsDigit(t[i])) {
      // On failure the cursor stays in the middle of the number, so the caller must give up rather
      // than try another form.
      if (++digits > maxDigits) return false;
      value = value * 10 + (t[i] - '0');
      ++i;
    }
    return digits > 0;
  }
  std::string_view Word() {
    const std::size_t b = i;
    while (!AtEnd() && IsAlpha(t[i])) ++i;
    return t.substr(b, i - b);
  }
};

// "Nov" (any case) as 1..12, or 0.
unsigned MonthNumber(std::string_view w) {
  if (w.size() != 3) return 0;
  for (unsigned k = 0; k < 12; ++k) {
    if (Lower(w[0]) == Lower(kMonths[k][0]) && Lower(w[1]) == Lower(kMonths[k][1]) &&
        Lower(w[2]) == Lower(kMonths[k][2]))
      return k + 1;
  }
  return 0;
}

// hh:mm:ss
bool Time(Scanner& s, int& h, int& mi, int& se) {
  int digits = 0;
  // Second 60 admits a leap second; Make's sum carries it, so 23:59:60 equals 00:00:00 of the next
  // day.
  return s.Number(2, h, digits) && s.Take(':') && s.Number(2, mi, digits) && s.Take(':') &&
         s.Number(2, se, digits) && h <= 23 && mi <= 59 && se <= 60;
}

// Only a zone name or offset may follow the time; the date is read as UTC.
bool Trailer(Scanner& s) {
  s.SkipBlanks();
  // An absent zone passes as well. An offset such as "+0100" is consumed but not applied.
  const std::string_view zone = s.Word();
  if (!zone.empty()) {
    if (zone.size() > 5) return false;
  } else if (s.Peek() == '+' || s.Peek() == '-') {
    ++s.i;
    int v = 0;
    int digits = 0;
    if (!s.Number(4, v, digits)) return false;
  }
  s.SkipBlanks();
  return s.AtEnd();
}

bool Make(std::int64_t year, unsigned month, int day, int h, int mi, int se, std::time_t& out) {
  // The month is checked first because DaysInMonth uses it as a table index.
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > DaysInMonth(year, month)) return false;
  const std::int64_t days = DaysFromCivil(year, month, static_cast<unsigned>(day));
  out = static_cast<std::time_t>(days * 86400 + h * 3600 + mi * 60 + se);
  return true;
}

bool Parse(std::string_view text, std::time_t& out) {
  Scanner s{text};
  s.SkipBlanks();
  const std::string_view weekday = s.Word();
  // The weekday is not compared with kDays or with the date; three or more letters suffice.
  if (weekday.size() < 3) return false;
  int day = 0, year = 0, h = 0, mi = 0, se = 0, digits = 0;
  if (s.Take(',')) {
    // RFC 1123 "06 Nov 1994 08:49:37 GMT" or RFC 850 "06-Nov-94 08:49:37 GMT"
    s.SkipBlanks();
    if (!s.Number(2, day, digits)) return false;
    // The first separator decides the second: "06-Nov 1994" is refused.
    const bool dashes = s.Take('-');
    if (!dashes) {
      if (s.Peek() != ' ') return false;
      s.SkipBlanks();
    }
    const unsigned month = MonthNumber(s.Word());
    if (month == 0) return false;
    if (dashes) {
      if (!s.Take('-')) return false;
    } else {
      if (s.Peek() != ' ') return false;
      s.SkipBlanks();
    }
    if (!s.Number(4, year, digits) || digits == 3 || digits == 1) return false;
    // The count of digits decides, not the value: "94" becomes 1994, while "0094" stays year 94.
    if (digits == 2) year += year < 70 ? 2000 : 1900;
    if (s.Peek() != ' ') return false;
    s.SkipBlanks();
    if (!Time(s, h, mi, se) || !Trailer(s)) return false;
    return Make(year, month, day, h, mi, se, out);
  }
  // asctime "Nov  6 08:49:37 1994"
  if (s.Peek() != ' ') return false;
  // Skips the run of blanks, as asctime pads a one-digit day with a second one.
  s.SkipBlanks();
  const unsigned month = MonthNumber(s.Word());
  if (month == 0 || s.Peek() != ' ') return false;
  s.SkipBlanks();
  if (!s.Number(2, day, digits) || s.Peek() != ' ') return false;
  s.SkipBlanks();
  if (!Time(s, h, mi, se) || s.Peek() != ' ') return false;
  s.SkipBlanks();
  if (!s.Number(4, year, digits) || digits != 4) return false;
  s.SkipBlanks();
  if (!s.AtEnd()) return false;
  return Make(year, month, day, h, mi, se, out);
}

}  // namespace

std::time_t HttpDateToTime(std::string_view text) {
  std::time_t t = 0;
  return Parse(text, t) ? t : 0;
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  std::time_t t = 0;
  if (!Parse(text, t)) return std::nullopt;
  return t;
}

int FormatHttpDate(std::time_t t, char* out, int size) {
  if (out == nullptr || size < 30) return 0;
  std::int64_t days = static_cast<std::int64_t>(t) / 86400;
  std::int64_t secs = static_cast<std::int64_t>(t) % 86400;
  // Division truncates toward zero, so times before the epoch borrow a day: -1 becomes day -1,
  // second 86399, which is 23:59:59 on 31 December 1969.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(days, year, month, day);
  if (year < 0 || year > 9999) return 0;
  // days % 7 lies in -6..6, and adding 11 keeps the sum positive while moving day 0 to index 4;
  // day -1 gives 10 % 7 = 3, a Wednesday.
  const int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  char* p = out;
  std::memcpy(p, kDays[weekday], 3);
  p += 3;
  *p++ = ',';
  *p++ = ' ';
  *p++ = static_cast<char>('0' + day / 10);
  *p++ = static_cast<char>('0' + day % 10);
  *p++ = ' ';
  std::memcpy(p, kMonths[month - 1], 3);
  p += 3;
  *p++ = ' ';
  const int y = static_cast<int>(year);
  *p++ = static_cast<char>('0' + y / 1000);
  *p++ = static_cast<char>('0' + y / 100 % 10);
  *p++ = static_cast<char>('0' + y / 10 % 10);
  *p++ = static_cast<char>('0' + y % 10);
  *p++ = ' ';
  const int hh = static_cast<int>(secs / 3600);
  const int mm = static_cast<int>(secs / 60 % 60);
  const int ss = static_cast<int>(secs % 60);
  *p++ = static_cast<char>('0' + hh / 10);
  *p++ = static_cast<char>('0' + hh % 10);
  *p++ = ':';
  *p++ = static_cast<char>('0' + mm / 10);
  *p++ = static_cast<char>('0' + mm % 10);
  *p++ = ':';
  *p++ = static_cast<char>('0' + ss / 10);
  *p++ = static_cast<char>('0' + ss % 10);
  std::memcpy(p, " GMT", 4);
  p += 4;
  *p = '\0';
  return static_cast<int>(p - out);
}

}  // namespace korvane
