#pragma once
// A clock the test moves by hand: while one exists, Clock::Now() answers its
// time instead of the system's.

#include <atomic>
#include <ctime>

#include "base/Clock.h"

namespace korvane {

class FakeClock {
 public:
  explicit FakeClock(std::time_t start = 1700000000) {
    Value().store(start);
    Clock::Set(&Read);
  }
  ~FakeClock() { Clock::Set(nullptr); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  void Set(std::time_t t) { Value().store(t); }
  void Advance(std::time_t seconds) { Value().fetch_add(seconds); }
  std::time_t Now() const { return Value().load(); }

 private:
  static std::atomic<std::time_t>& Value() {
    static std::atomic<std::time_t> value{0};
    return value;
  }
  static std::time_t Read() { return Value().load(); }
};

}  // namespace korvane
