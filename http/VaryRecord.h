#pragma once
// The Vary rule of a stored copy: which request fields the answer depended
// on, the record of the request's values of those fields kept beside the
// copy, and whether a later request selects the copy.
//
// A record is one line per field the Vary names, in the order named, the
// name in lower case: "name: value" with the request's value, or "name"
// alone when the request had no such field. Values are compared in a
// normalised form: the field's lines joined, each list member trimmed, the
// members joined with ",". So "gzip, deflate" and "gzip,deflate" select the
// same copy, and a missing field selects only a copy stored for a request
// without it.
//
// All functions are pure.

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

class HeaderText;

class VaryRecord {
 public:
  enum class Kind : int {
    kNone = 0,    // no Vary, or one naming no field: any request selects the copy
    kAny = 1,     // "Vary: *" (or a member that is no field name): no request selects it; not stored
    kFields = 2,  // names fields: stored with a record of the request's values
  };

  [[nodiscard]] static Kind Classify(const HeaderText& response);

  // The record for storing `response` as the answer to `request`; empty
  // unless the response varies on fields.
  [[nodiscard]] static std::string Record(const HeaderText& response, const HeaderText& request);

  // True when `request` has, for every field of `record`, the recorded value
  // (normalised), or lacks the field where the record says it was missing.
  [[nodiscard]] static bool Matches(std::string_view record, const HeaderText& request);

  // Whether the stored copy with header `stored` and side record `record`
  // (nullopt: none beside the copy) may answer `request`: always without a
  // Vary, never for "Vary: *", otherwise only with a record that names the
  // fields the header names and that Matches.
  [[nodiscard]] static bool Selects(const HeaderText& stored, const std::optional<std::string>& record,
                                    const HeaderText& request);
};

}  // namespace korvane
