// Header end detection over arbitrary received bytes: a result is -1 or a
// length inside the bytes, the same for every caller, and never read beyond
// the bytes given.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "http/HttpRequest.h"
#include "http/HttpResponse.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  // A copy of exactly `size` bytes, so any read past the end is caught.
  std::vector<char> bytes(data, data + size);
  const int n = static_cast<int>(size);
  static HttpRequest request;
  static HttpResponse response;
  const int generic = HttpMessage::FindHeaderEndGeneric(bytes.data(), n);
  const int a = request.FindHeaderEnd(bytes.data(), n);
  const int b = response.FindHeaderEnd(bytes.data(), n);
  const int c = request.FindUnendedBlock(bytes.data(), n);
  const int d = response.FindUnendedBlock(bytes.data(), n);
  for (int r : {generic, a, b, c, d}) {
    if (r != -1 && (r < 1 || r > n)) std::abort();
  }
  // The fallback only ever applies where the generic rules find nothing,
  // and then both message kinds agree.
  if (generic > 0 && (a != generic || b != generic)) std::abort();
  if (a != b) std::abort();
  if (n < 12 && (a != -1 || c != -1 || d != -1)) std::abort();
  return 0;
}
