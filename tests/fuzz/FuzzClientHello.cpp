// Fuzz target: the judgement of a tunnel's first bytes (TLS or not, and the
// server name) on any input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/ClientHello.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string name;
  const korvane::HelloSniff withName = korvane::SniffClientHello(bytes, &name);
  const korvane::HelloSniff quick = korvane::SniffClientHello(bytes);
  // Whatever needs the whole record to be TLS must look like TLS from its start.
  if (withName == korvane::HelloSniff::kClientHello && quick != korvane::HelloSniff::kClientHello) {
    __builtin_trap();
  }
  if (name.size() > size) __builtin_trap();
  (void)korvane::FirstRecordLength(bytes);
  return 0;
}
