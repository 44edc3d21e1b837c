#pragma once

#include <string_view>
#include <vector>

#include "base/TextArg.h"
#include "config/FieldClass.h"
#include "config/HeaderFilterEntry.h"
#include "config/IndexedList.h"

namespace korvane {

// The request-field or the response-field filter list: fields to delete or
// to set, one record per name, and the two classifiers that say which names
// such a list may hold. The forwarding applies the records
// (proxy/FieldFilters); here they are held, loaded, saved and edited.
//
// Not thread-safe: the settings store calls every operation under its lock.
// The classifiers are plain functions of their argument.
class HeaderFilterList {
 public:
  HeaderFilterList();
  virtual ~HeaderFilterList() = default;

  int Count() const { return records_.Count(); }
  // Copies record i into `entry`; false (entry unchanged) when i is not valid.
  bool Get(int i, HeaderFilterEntry& entry) const;
  // The common set rule (IndexedList); `name` absent removes record i. An
  // append of a name already present (exact comparison) is refused.
  bool Set(int i, TextArg name, std::string_view value, int deleteField);
  // For the profile load: appends without the duplicate test.
  void Append(HeaderFilterEntry entry);
  void Clear() { records_.Clear(); }
  const std::vector<HeaderFilterEntry>& Records() const { return records_.Items(); }

  // Whether a filter may act on a field name (blanks at both ends ignored,
  // ASCII case ignored). No name: FieldRequired. An empty name:
  // FieldFilterable (callers refuse empty names themselves).
  static FieldClass ClassifyRequestField(TextArg name);
  static FieldClass ClassifyResponseField(TextArg name);

 private:
  IndexedList<HeaderFilterEntry> records_;
};

}  // namespace korvane
