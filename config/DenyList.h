#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/TextArg.h"
#include "config/DenyEntry.h"
#include "config/IndexedList.h"

namespace korvane {

// The refused URL prefixes, each with its extension filter, in the order in
// which they are tried: the first record whose url begins a request's URL
// decides.
//
// Not thread-safe, IsDenied included (it refreshes folded copies of the
// urls): the settings store calls every operation under its lock.
class DenyList {
 public:
  DenyList() = default;
  virtual ~DenyList() = default;

  int Count() const { return records_.Count(); }
  // Copies record i into `entry`; false (entry unchanged) when i is not valid.
  bool Get(int i, DenyEntry& entry) const;
  // The common set rule (IndexedList); `url` absent removes record i. An
  // append makes no duplicate test: the same url may be listed twice.
  bool Set(int i, TextArg url, std::string_view extensions, int passListed);
  // For the profile load: appends without any test.
  void Append(DenyEntry entry);
  void Clear();
  const std::vector<DenyEntry>& Records() const { return records_.Items(); }

  // True when the list refuses a request for `url` whose resource has
  // `extension`: the first record whose url begins `url` (ASCII case
  // ignored) decides. Empty extensions: refused; passListed 1: refused unless
  // the extension is listed; passListed 0: refused exactly when it is listed.
  // No record matches: false.
  bool IsDenied(std::string_view url, std::string_view extension) const;

 private:
  void RefreshFolded() const;

  IndexedList<DenyEntry> records_;
  // The urls of records_ folded to lower case, in the same order, for the
  // match every request runs; rebuilt by the first match after a change.
  // One text holds them all, back to back, so the walk stays in a few cache
  // lines; foldedSpans_ gives each one's offset and length.
  mutable std::string folded_;
  mutable std::vector<std::pair<std::uint32_t, std::uint32_t>> foldedSpans_;
  mutable bool foldedStale_ = true;
};

}  // namespace korvane
