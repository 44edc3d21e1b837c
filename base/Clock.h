#pragma once
// The one source of "now" for freshness, Age and log time stamps.
// Header-only so every folder may use it (config and log included).

#include <atomic>
#include <ctime>

namespace korvane {

// Seconds since 1970-01-01 UTC, always 64-bit.
using ClockFunction = std::time_t (*)();

class Clock {
 public:
  // Current time: the installed function, or the system clock when none is.
  // Thread-safe; cheap (one atomic load).
  static std::time_t Now() {
    ClockFunction f = Source().load(std::memory_order_acquire);
    return f != nullptr ? f() : std::time(nullptr);
  }

  // Replaces the time source for the whole process (tests: a clock they move
  // forward). nullptr restores the system clock.
  static void Set(ClockFunction f) { Source().store(f, std::memory_order_release); }

 private:
  static std::atomic<ClockFunction>& Source() {
    static std::atomic<ClockFunction> source{nullptr};
    return source;
  }
};

}  // namespace korvane
