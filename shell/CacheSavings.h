#pragma once

#include <cstdint>
#include <optional>

#include <QDate>
#include <QString>

#include "shell/CacheCounts.h"

namespace korvane {

// What the cache saved, for the status bar's tip and the tray tip: the hit
// ratio since the start, and the bytes answered from the cache since the
// start and since local midnight. The counters only count up from the start,
// so "today" is the rise since the first reading of the day: a program
// running past midnight takes the reading before midnight as the day's base,
// which leaves out at most what one reading interval served. GUI thread.
class CacheSavings {
 public:
  // Takes a reading of the counters on local date `today`.
  void Update(const CacheCounts& now, QDate today);

  // Hits in percent of hits and misses; nothing before the first of either.
  std::optional<int> HitPercent() const;
  std::uint64_t BytesToday() const { return last_.bytesFromCache - dayBase_; }
  std::uint64_t BytesSinceStart() const { return last_.bytesFromCache; }

  // The two lines the tips show (no line longer than a tray tip line holds),
  // in the language of the loaded translation.
  QString TipLines() const;

  // "512 B", "1.5 KB", "12.0 MB", "3.2 GB" (units of 1024).
  static QString FormatBytes(std::uint64_t bytes);

 private:
  CacheCounts last_;
  QDate day_;
  std::uint64_t dayBase_ = 0;  // bytesFromCache when the day began
};

}  // namespace korvane
