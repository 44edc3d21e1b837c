#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/TextArg.h"
#include "config/AddressRange.h"
#include "config/IndexedList.h"
#include "config/IpAddress.h"

namespace korvane {

// The computers that may use the proxy: texts that are IPv4 or IPv6
// addresses or CIDR ranges ("192.168.1.0/24", "fd00::/8"), and the rule that
// admits a browser by its peer address.
//
// "This computer" is every loopback address (127.0.0.0/8, ::1) and each of
// its own addresses (SetOwnAddresses). The rule:
//  - an empty list admits this computer only;
//  - otherwise an address is admitted when an entry holds it, and this
//    computer, under any of its addresses, when an entry holds one of them
//    (so "127.0.0.1" or the computer's own address in the list admits it
//    under both).
// An IPv4 peer seen as an IPv4-mapped IPv6 address matches IPv4 entries.
// Entries that are no address or range (a blank, a leading zero, a name)
// are kept as text but never match.
//
// Not thread-safe: the settings store calls every operation under its lock.
class ClientList {
 public:
  ClientList();
  virtual ~ClientList() = default;

  int Count() const { return entries_.Count(); }
  // Copies entry i into `text`; false (text unchanged) when i is not valid.
  bool Get(int i, std::string& text) const;
  // The common set rule (IndexedList); `text` absent removes entry i. An
  // append of a text already present (exact comparison) is refused.
  bool Set(int i, TextArg text);
  // For the profile load: appends without the duplicate test.
  void Append(std::string text);
  void Clear() { entries_.Clear(); }

  // This computer's own addresses (besides the loopback ones).
  void SetOwnAddresses(std::vector<IpAddress> addresses) { own_ = std::move(addresses); }
  const std::vector<IpAddress>& OwnAddresses() const { return own_; }

  // True when `address` is a loopback address or one of the own addresses.
  bool IsThisComputer(const IpAddress& address) const;
  // True when a browser at `address` (text as IpAddress::Parse reads it) may
  // use the proxy, by the rule above. A text that is no address: false.
  bool IsAllowed(std::string_view address) const;

 private:
  struct Entry {
    std::string text;
    std::optional<AddressRange> range;  // nullopt: the text is no address
  };

  // True when `range` holds a loopback address or one of the own addresses.
  bool NamesThisComputer(const AddressRange& range) const;

  IndexedList<Entry> entries_;
  std::vector<IpAddress> own_;
};

}  // namespace korvane
