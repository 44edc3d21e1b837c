// HTTP dates from arbitrary texts: a parsed date formats and parses back to
// the same time.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/HttpDate.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::time_t t = HttpDateToTime(text);
  char out[40];
  const int n = FormatHttpDate(t, out, sizeof out);
  if (n != 0 && n != 29) std::abort();
  if (n == 29 && HttpDateToTime(out) != t) std::abort();
  return 0;
}
