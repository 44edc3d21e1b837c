#pragma once

namespace korvane {

// What a filter list may do with a field name: the answer of
// HeaderFilterList::ClassifyRequestField and ClassifyResponseField. The
// numbers are those the options pages have always been given.
enum class FieldClass : int {
  FieldFilterable = 1,  // the filter lists may delete or set the field
  FieldRequired = 4,    // HTTP transfers through the proxy need the field as it is
  FieldRestricted = 5,  // HTTP does not let a proxy filter the field
};

}  // namespace korvane
