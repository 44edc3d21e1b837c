#pragma once

#include <string>

namespace korvane {

// One record of the request-field or response-field filter list: a field to
// delete or to set to a value (applied by the forwarding: proxy/FieldFilters).
class HeaderFilterEntry {
 public:
  HeaderFilterEntry() = default;
  HeaderFilterEntry(std::string name, int deleteField, std::string value)
      : name(std::move(name)), deleteField(deleteField), value(std::move(value)) {}
  HeaderFilterEntry(const HeaderFilterEntry&) = default;
  HeaderFilterEntry& operator=(const HeaderFilterEntry&) = default;
  HeaderFilterEntry(HeaderFilterEntry&&) = default;
  HeaderFilterEntry& operator=(HeaderFilterEntry&&) = default;
  virtual ~HeaderFilterEntry() = default;

  // An HTTP field name without the colon.
  std::string name;
  // 1: delete the field; 0: set the field to value.
  int deleteField = 0;
  // The value to set (kept also when deleteField is 1).
  std::string value;
};

}  // namespace korvane
