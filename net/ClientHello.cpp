#include "net/ClientHello.h"

#include <cstdint>

namespace korvane {

namespace {

constexpr unsigned char kHandshakeRecord = 0x16;
constexpr unsigned char kClientHelloType = 0x01;
constexpr std::size_t kRecordHeader = 5;
constexpr std::size_t kLongestRecord = 16384 + 2048;  // the longest a peer may send
constexpr std::uint16_t kServerNameExtension = 0x0000;
constexpr unsigned char kHostNameType = 0x00;

// A reader over one field of the ClientHello; every read past its end
// leaves it failed instead of reading further.
struct Cursor {
  std::string_view rest;
  bool failed = false;

  std::size_t Number(std::size_t width) {
    if (failed || rest.size() < width) {
      failed = true;
      return 0;
    }
    std::size_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(rest[i]);
    rest.remove_prefix(width);
    return value;
  }
  std::string_view Bytes(std::size_t count) {
    if (failed || rest.size() < count) {
      failed = true;
      return {};
    }
    std::string_view taken = rest.substr(0, count);
    rest.remove_prefix(count);
    return taken;
  }
  // A field preceded by its length in `width` bytes.
  std::string_view Vector(std::size_t width) { return Bytes(Number(width)); }
};

// The host_name in a server_name extension's data, or empty.
std::string HostNameIn(std::string_view data) {
  Cursor list{Cursor{data}.Vector(2)};
  while (!list.rest.empty() && !list.failed) {
    const std::size_t type = list.Number(1);
    const std::string_view name = list.Vector(2);
    if (!list.failed && type == kHostNameType) return std::string(name);
  }
  return {};
}

enum class NameScan { kFound, kAbsent, kCut, kBroken };

// Walks the ClientHello body up to the extensions and through them.
NameScan ScanForName(Cursor body, std::string& name) {
  body.Bytes(2 + 32);  // version, random
  const std::string_view session = body.Vector(1);
  body.Vector(2);      // cipher suites
  body.Vector(1);      // compression methods
  if (body.failed) return NameScan::kCut;
  if (session.size() > 32) return NameScan::kBroken;
  if (body.rest.empty()) return NameScan::kAbsent;  // no extensions at all
  Cursor extensions{body.Vector(2)};
  if (body.failed) return NameScan::kCut;
  while (!extensions.rest.empty()) {
    const std::size_t type = extensions.Number(2);
    const std::string_view data = extensions.Vector(2);
    if (extensions.failed) return NameScan::kBroken;
    if (type == kServerNameExtension) {
      name = HostNameIn(data);
      return NameScan::kFound;
    }
  }
  return NameScan::kAbsent;
}

bool PrefixFits(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() > 0 && at(0) != kHandshakeRecord) return false;
  if (bytes.size() > 1 && at(1) != 0x03) return false;
  if (bytes.size() > 2 && at(2) > 0x04) return false;
  if (bytes.size() > 4) {
    const std::size_t length = (std::size_t{at(3)} << 8) | at(4);
    if (length < 4 || length > kLongestRecord - kRecordHeader) return false;
  }
  return bytes.size() <= 5 || at(5) == kClientHelloType;
}

}  // namespace

std::size_t FirstRecordLength(std::string_view bytes) {
  if (bytes.size() < kRecordHeader) return 0;
  const std::size_t length = (std::size_t{static_cast<unsigned char>(bytes[3])} << 8) |
                             static_cast<unsigned char>(bytes[4]);
  return kRecordHeader + length;
}

HelloSniff SniffClientHello(std::string_view bytes, std::string* serverName) {
  if (!PrefixFits(bytes)) return HelloSniff::kNotTls;
  if (bytes.size() < kRecordHeader + 1) return HelloSniff::kNeedMore;
  if (serverName == nullptr) return HelloSniff::kClientHello;
  const std::size_t recordLength = FirstRecordLength(bytes);
  if (bytes.size() < recordLength) return HelloSniff::kNeedMore;
  Cursor record{bytes.substr(kRecordHeader, recordLength - kRecordHeader)};
  record.Number(1);  // the handshake type, checked above
  const std::size_t messageLength = record.Number(3);
  const bool whole = messageLength <= record.rest.size();
  if (whole) record.rest = record.rest.substr(0, messageLength);
  std::string name;
  const NameScan scan = ScanForName(record, name);
  // A message that lies about its own lengths is not a ClientHello; one
  // that goes on in the next record just has not shown its name yet.
  if (scan == NameScan::kBroken || (whole && scan == NameScan::kCut)) return HelloSniff::kNotTls;
  *serverName = scan == NameScan::kFound ? name : std::string();
  return HelloSniff::kClientHello;
}

}  // namespace korvane
