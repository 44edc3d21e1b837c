#pragma once

#include <cstdint>

namespace korvane {

// How to relay the body of an answer to a range request.
struct ResumePlan {
  std::int64_t relayLength = 0;  // bytes to relay; -1 until the server closes
  std::int64_t skipBefore = 0;   // bytes to read and drop before relaying
  std::int64_t skipAfter = 0;    // bytes to drop after relaying; -1 until close
};

}  // namespace korvane
