/*
 * Decides once per process, from the first caller's CPU affinity, whether spinning is worthwhile.
 */
#include "base/BriefSpin.h"

#include <sched.h>

namespace korvane {

namespace brief_spin {

bool Helps() {
  static const bool helps = [] {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // A failed query counts as one CPU, so waiters skip spinning.
    return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
  }();
  return helps;
}

}  // namespace brief_spin

}  // namespace korvane
