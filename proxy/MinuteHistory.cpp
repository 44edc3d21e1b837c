#include "proxy/MinuteHistory.h"

namespace korvane {

namespace {

std::int64_t MinuteOf(std::int64_t millis) {
  return millis >= 0 ? millis / 60000 : -((-millis + 59999) / 60000);
}

std::size_t SlotOf(std::int64_t minute) {
  const std::int64_t n = MinuteHistory::kMinutes;
  return static_cast<std::size_t>(((minute % n) + n) % n);
}

}  // namespace

void MinuteHistory::Note(std::int64_t millis, bool hit) {
  const std::int64_t minute = MinuteOf(millis);
  Minute& slot = slots_[SlotOf(minute)];
  if (slot.minute != minute) {
    if (slot.minute > minute) return;  // older than the hour the ring holds
    slot = Minute{minute, 0, 0};
  }
  ++slot.requests;
  if (hit) ++slot.hits;
}

std::vector<MinuteHistory::Minute> MinuteHistory::LastHour(std::int64_t nowMillis) const {
  const std::int64_t now = MinuteOf(nowMillis);
  std::vector<Minute> out;
  out.reserve(kMinutes);
  for (std::int64_t minute = now - kMinutes + 1; minute <= now; ++minute) {
    const Minute& slot = slots_[SlotOf(minute)];
    out.push_back(slot.minute == minute ? slot : Minute{minute, 0, 0});
  }
  return out;
}

}  // namespace korvane
