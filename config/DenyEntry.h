#pragma once

#include <string>

namespace korvane {

// One record of the deny list: a refused URL prefix and its extension filter.
// The store keeps its own copies; the deny page keeps an array of these while
// it edits.
class DenyEntry {
 public:
  DenyEntry() = default;
  DenyEntry(std::string url, std::string extensions, int passListed)
      : url(std::move(url)), extensions(std::move(extensions)), passListed(passListed) {}
  DenyEntry(const DenyEntry&) = default;
  DenyEntry& operator=(const DenyEntry&) = default;
  DenyEntry(DenyEntry&&) = default;
  DenyEntry& operator=(DenyEntry&&) = default;
  virtual ~DenyEntry() = default;

  // A URL prefix; requests whose URL begins with it are affected (ASCII letter
  // case ignored).
  std::string url;
  // File extensions separated by ';', possibly empty.
  std::string extensions;
  // Only meaningful when extensions is not empty. 1: only data with a listed
  // extension passes, everything else under the prefix is refused. 0: data
  // with a listed extension is refused, everything else passes.
  int passListed = 0;
};

}  // namespace korvane
