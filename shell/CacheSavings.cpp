#include "shell/CacheSavings.h"

#include <QCoreApplication>

namespace korvane {

void CacheSavings::Update(const CacheCounts& now, QDate today) {
  // A new day starts from what had been served before it; the first reading
  // of a run belongs to the day the program started on.
  if (day_.isValid() && today != day_) dayBase_ = last_.bytesFromCache;
  day_ = today;
  last_ = now;
  // Counters that went back (a proxy started anew) start the day over.
  if (dayBase_ > last_.bytesFromCache) dayBase_ = 0;
}

std::optional<int> CacheSavings::HitPercent() const {
  const std::uint64_t answered = last_.hits + last_.misses;
  if (answered == 0) return std::nullopt;
  return static_cast<int>((last_.hits * 100 + answered / 2) / answered);
}

QString CacheSavings::TipLines() const {
  const std::optional<int> percent = HitPercent();
  const QString ratio = percent ? QStringLiteral("%1%").arg(*percent) : QStringLiteral("-");
  return QCoreApplication::translate("CacheSavings", "キャッシュ命中率 %1").arg(ratio) + QLatin1Char('\n') +
         QCoreApplication::translate("CacheSavings", "キャッシュから 今日 %1、起動後 %2")
             .arg(FormatBytes(BytesToday()), FormatBytes(BytesSinceStart()));
}

QString CacheSavings::FormatBytes(std::uint64_t bytes) {
  if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  // A value that would show as "1024.0" goes up a unit.
  while (value >= 1023.95 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(kUnits[unit]));
}

}  // namespace korvane
