// What the cache saved, as the tips show it: the hit ratio, the bytes from
// the cache since start and since the day began, and the byte sizes.
#include <QStringList>
#include <QTest>

#include "shell/CacheSavings.h"

using namespace korvane;

class CacheSavingsTest : public QObject {
  Q_OBJECT

 private slots:
  // Readings over two days: today's bytes start again from the last reading
  // before midnight; since-start keeps counting.
  void TodayStartsAtMidnight() {
    const QDate first(2026, 12, 30);
    const QDate second(2026, 12, 31);
    const struct {
      QDate day;
      std::uint64_t bytes;
      std::uint64_t wantToday;
      std::uint64_t wantSinceStart;
    } kReadings[] = {
        {first, 100, 100, 100},   // the first reading: all of it is the start day's
        {first, 300, 300, 300},
        {second, 350, 50, 350},   // past midnight: 300 was yesterday's
        {second, 1000, 700, 1000},
        {second, 40, 40, 40},     // counters that went back: a new start
    };
    CacheSavings savings;
    for (const auto& r : kReadings) {
      savings.Update({0, 0, r.bytes}, r.day);
      QCOMPARE(savings.BytesToday(), r.wantToday);
      QCOMPARE(savings.BytesSinceStart(), r.wantSinceStart);
    }
  }

  void HitPercentRounds() {
    const struct {
      std::uint64_t hits, misses;
      int want;  // -1: none yet
    } kCases[] = {{0, 0, -1}, {0, 5, 0}, {1, 2, 33}, {2, 1, 67}, {1, 1, 50}, {7, 0, 100}};
    for (const auto& c : kCases) {
      CacheSavings savings;
      savings.Update({c.hits, c.misses, 0}, QDate(2026, 12, 31));
      const std::optional<int> got = savings.HitPercent();
      QCOMPARE(got.value_or(-1), c.want);
    }
  }

  // The tip's lines fit a tray tip line (63 bytes) with the longest sizes.
  void TipLinesFitATrayLine() {
    CacheSavings savings;
    savings.Update({1, 2, 1000ull << 40}, QDate(2026, 12, 31));
    savings.Update({1, 2, (1000ull << 40) + (1023ull << 30)}, QDate(2027, 1, 1));
    const QStringList lines = savings.TipLines().split('\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QString::fromUtf8("キャッシュ命中率 33%"));
    for (const QString& line : lines) QVERIFY2(line.toUtf8().size() <= 63, qPrintable(line));
  }

  void FormatBytes() {
    const struct {
      std::uint64_t bytes;
      const char* want;
    } kCases[] = {{0, "0 B"},          {1023, "1023 B"},       {1024, "1.0 KB"},
                  {1536, "1.5 KB"},    {1048575, "1.0 MB"}, {1048576, "1.0 MB"},
                  {5ull << 30, "5.0 GB"}, {3ull << 40, "3.0 TB"}, {5000ull << 40, "5000.0 TB"}};
    for (const auto& c : kCases) QCOMPARE(CacheSavings::FormatBytes(c.bytes), QString::fromLatin1(c.want));
  }
};

QTEST_MAIN(CacheSavingsTest)
#include "cache_savings_test.moc"
