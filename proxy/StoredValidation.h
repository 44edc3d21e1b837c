#pragma once
// A stored copy that the cache decision sent to the network to be validated
// (with `Conditional` on): what the forward needs to add the copy's
// validators to the request and, when the server answers 304, to refresh the
// copy and send it. Filled by CacheServer, read by ForwardTransaction; one
// per request, on the worker's thread.

#include <optional>
#include <string>

#include "cache/CacheFile.h"

namespace korvane {

struct StoredValidation {
  bool pending = false;         // the copy waits for the server's word
  bool validatorsSent = false;  // the forwarded request carries the copy's validators
  std::string header;           // the stored header file's bytes
  std::optional<CacheFile::CopyId> copy;  // the data file the header open held
  int directory = -1;           // 0: the main cache directory, k >= 1: read-only k
  std::string dataPath;         // the copy's data file
};

}  // namespace korvane
