/*
 * Holds the client texts, each with the range parsed from it when the entry is made, so admitting
 * a peer parses only the peer's own address. IsAllowed first settles through IsThisComputer
 * whether the peer is local, then tries the entries until one admits it, asking NamesThisComputer
 * only for a local peer.
 */
#include "config/ClientList.h"

#include <algorithm>

namespace korvane {

namespace {

const AddressRange& LoopbackV4() {
  static const AddressRange range = *AddressRange::Parse("127.0.0.0/8");
  return range;
}

const AddressRange& LoopbackV6() {
  static const AddressRange range = *AddressRange::Parse("::1");
  return range;
}

}  // namespace

ClientList::ClientList()
    : entries_([](const Entry& a, const Entry& b) { return a.text == b.text; }) {}

bool ClientList::Get(int i, std::string& text) const {
  const Entry* found = entries_.At(i);
  if (found == nullptr) return false;
  text = found->text;
  return true;
}

bool ClientList::Set(int i, TextArg text) {
  return entries_.Set(i, text.has_value(), [&] {
    return Entry{std::string(text.value()), AddressRange::Parse(text.value())};
  });
}

void ClientList::Append(std::string text) {
  // Parsed first, because the next line moves the text away.
  auto range = AddressRange::Parse(text);
  entries_.Append(Entry{std::move(text), range});
}

bool ClientList::IsThisComputer(const IpAddress& address) const {
  return address.IsLoopback() || std::find(own_.begin(), own_.end(), address) != own_.end();
}

bool ClientList::NamesThisComputer(const AddressRange& range) const {
  if (range.Overlaps(LoopbackV4()) || range.Overlaps(LoopbackV6())) return true;
  return std::any_of(own_.begin(), own_.end(),
                     [&](const IpAddress& own) { return range.Contains(own); });
}

bool ClientList::IsAllowed(std::string_view address) const {
  const auto peer = IpAddress::Parse(address);
  if (!peer) return false;
  const bool thisComputer = IsThisComputer(*peer);
  const auto& entries = entries_.Items();
  if (entries.empty()) return thisComputer;
  return std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
    // Such an entry still makes the list non-empty, so a list of nothing else admits nobody, not
    // even this computer.
    if (!entry.range) return false;
    return entry.range->Contains(*peer) || (thisComputer && NamesThisComputer(*entry.range));
  });
}

}  // namespace korvane
