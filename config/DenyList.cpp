#include "config/DenyList.h"

#include <cstring>

#include "base/AsciiCase.h"
#include "config/ExtensionListMatch.h"

namespace korvane {

bool DenyList::Get(int i, DenyEntry& entry) const {
  const DenyEntry* found = records_.At(i);
  if (found == nullptr) return false;
  entry = *found;
  return true;
}

bool DenyList::Set(int i, TextArg url, std::string_view extensions, int passListed) {
  foldedStale_ = true;
  return records_.Set(i, url.has_value(), [&] {
    return DenyEntry(std::string(url.value()), std::string(extensions), passListed);
  });
}

void DenyList::Append(DenyEntry entry) {
  foldedStale_ = true;
  records_.Append(std::move(entry));
}

void DenyList::Clear() {
  foldedStale_ = true;
  records_.Clear();
}

void DenyList::RefreshFolded() const {
  folded_.clear();
  foldedSpans_.clear();
  foldedSpans_.reserve(records_.Items().size());
  for (const auto& entry : records_.Items()) {
    foldedSpans_.emplace_back(static_cast<std::uint32_t>(folded_.size()),
                              static_cast<std::uint32_t>(entry.url.size()));
    for (char c : entry.url) folded_.push_back(ascii::ToLower(c));
  }
  foldedStale_ = false;
}

bool DenyList::IsDenied(std::string_view url, std::string_view extension) const {
  const auto& records = records_.Items();
  if (records.empty()) return false;
  // Up to a thousand records are tried for every request. The records are
  // folded once per change of the list and the url once per call, so each
  // record costs one byte comparison (folding both sides for every record
  // took ~13 us per request with 1000 records, 5 % of a cache hit).
  if (foldedStale_) RefreshFolded();
  std::string folded(url);
  for (char& c : folded) c = ascii::ToLower(c);
  for (std::size_t k = 0; k < records.size(); ++k) {
    const auto [offset, length] = foldedSpans_[k];
    if (length > folded.size()) continue;
    const char* prefix = folded_.data() + offset;
    // Most records differ from the url within their first eight bytes.
    if (length >= 8) {
      std::uint64_t a = 0;
      std::uint64_t b = 0;
      std::memcpy(&a, folded.data(), 8);
      std::memcpy(&b, prefix, 8);
      if (a != b) continue;
    }
    if (std::memcmp(folded.data(), prefix, length) != 0) continue;
    const DenyEntry& entry = records[k];
    if (entry.extensions.empty()) return true;
    const bool listed = ExtensionListMatch(extension, entry.extensions);
    return entry.passListed != 0 ? !listed : listed;
  }
  return false;
}

}  // namespace korvane
