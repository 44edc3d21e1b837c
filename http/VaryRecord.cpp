#include "http/VaryRecord.h"

#include <vector>

#include "base/BlankTrim.h"
#include "base/AsciiCase.h"
#include "http/HeaderText.h"

namespace korvane {

namespace {

// A field name: one or more token characters.
bool IsFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// The fields a response varies on, each once; `any` is set for "*" and for
// a member that names no field (no request can be shown to match it).
std::vector<std::string_view> VaryNames(const HeaderText& response, bool& any) {
  any = false;
  std::vector<std::string_view> names;
  for (std::string_view line : response.Lines()) {
    if (!ascii::EqualsIgnoreCase(HeaderText::NameOf(line), "vary")) continue;
    for (std::string_view member : HeaderText::ListMembers(HeaderText::ValueOf(line))) {
      if (member == "*" || !IsFieldName(member)) any = true;
      bool seen = false;
      for (std::string_view n : names) seen = seen || ascii::EqualsIgnoreCase(n, member);
      if (!seen) names.push_back(member);
    }
  }
  return names;
}

// Calls `each(name, value)` for every line of a record; value is nullopt for
// a field recorded as missing. False when a line is not a record line.
template <typename Each>
bool ForEachRecordLine(std::string_view record, Each each) {
  std::size_t i = 0;
  while (i < record.size()) {
    std::size_t end = record.find('\n', i);
    if (end == std::string_view::npos) end = record.size();
    const std::string_view line = record.substr(i, end - i);
    i = end + 1;
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      if (!each(line, std::optional<std::string_view>())) return false;
    } else {
      if (!each(line.substr(0, colon), std::optional<std::string_view>(TrimBlanks(line.substr(colon + 1))))) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

VaryRecord::Kind VaryRecord::Classify(const HeaderText& response) {
  bool any = false;
  const std::vector<std::string_view> names = VaryNames(response, any);
  if (any) return Kind::kAny;
  return names.empty() ? Kind::kNone : Kind::kFields;
}

std::string VaryRecord::Record(const HeaderText& response, const HeaderText& request) {
  bool any = false;
  const std::vector<std::string_view> names = VaryNames(response, any);
  if (any) return {};
  std::string record;
  for (std::string_view name : names) {
    record += ascii::Lowered(name);
    const std::optional<std::string> value = request.Value(name);
    if (value) record.append(": ").append(HeaderText::NormalisedList(*value));
    record.push_back('\n');
  }
  return record;
}

bool VaryRecord::Matches(std::string_view record, const HeaderText& request) {
  return ForEachRecordLine(record, [&](std::string_view name, std::optional<std::string_view> stored) {
    const std::optional<std::string> value = request.Value(name);
    if (!stored) return !value.has_value();
    return value.has_value() && HeaderText::NormalisedList(*value) == *stored;
  });
}

bool VaryRecord::Selects(const HeaderText& stored, const std::optional<std::string>& record,
                         const HeaderText& request) {
  bool any = false;
  const std::vector<std::string_view> names = VaryNames(stored, any);
  if (any) return false;
  if (names.empty()) return true;
  if (!record) return false;
  // The record must be the one made for this header: the same fields.
  std::size_t count = 0;
  const bool sameFields = ForEachRecordLine(*record, [&](std::string_view name, std::optional<std::string_view>) {
    ++count;
    for (std::string_view n : names) {
      if (ascii::EqualsIgnoreCase(n, name)) return true;
    }
    return false;
  });
  return sameFields && count == names.size() && Matches(*record, request);
}

}  // namespace korvane
