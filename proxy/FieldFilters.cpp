#include "proxy/FieldFilters.h"

#include <string_view>

#include "base/AsciiCase.h"
#include "config/HeaderFilterList.h"
#include "config/ProxySettings.h"
#include "http/HttpMessage.h"
#include "http/HttpResponse.h"

namespace korvane {

namespace {

// Fields no filter touches: they frame the message or name its connection.
constexpr std::string_view kNeverFiltered[] = {"host", "content-length", "transfer-encoding",
                                               "connection"};

bool MayFilter(const std::string& name, bool request) {
  if (name.empty() || name.find_first_of(": \t\r\n") != std::string::npos) return false;
  for (const std::string_view never : kNeverFiltered) {
    if (ascii::EqualsIgnoreCase(name, never)) return false;
  }
  const FieldClass kind = request ? HeaderFilterList::ClassifyRequestField(name)
                                  : HeaderFilterList::ClassifyResponseField(name);
  return kind == FieldClass::FieldFilterable;
}

// Gives the field `name` the one value `value`.
bool SetField(HttpMessage& message, const std::string& name, const std::string& value) {
  std::string_view ignored;
  const int first = message.NextField(name, 0, ignored);
  if (first >= 0 && message.NextField(name, first, ignored) < 0)
    return message.SetFieldValue(first, value);
  message.RemoveField(name);
  return message.AddField(name + ": " + value) >= 0;
}

}  // namespace

std::vector<HeaderFilterEntry> FieldFilters::RequestFilters(const ProxySettings& settings) {
  std::vector<HeaderFilterEntry> out;
  HeaderFilterEntry entry;
  for (int i = 0; settings.GetReqFilter(i, entry); ++i) out.push_back(entry);
  return out;
}

std::vector<HeaderFilterEntry> FieldFilters::ResponseFilters(const ProxySettings& settings) {
  std::vector<HeaderFilterEntry> out;
  HeaderFilterEntry entry;
  for (int i = 0; settings.GetResFilter(i, entry); ++i) out.push_back(entry);
  return out;
}

int FieldFilters::Apply(HttpMessage& message, const std::vector<HeaderFilterEntry>& filters,
                        bool request) {
  int changed = 0;
  for (const HeaderFilterEntry& filter : filters) {
    if (!MayFilter(filter.name, request)) continue;
    // A value that would end its line would forge another.
    if (filter.deleteField == 0 &&
        filter.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      continue;
    if (filter.deleteField != 0) {
      if (message.RemoveField(filter.name) > 0) ++changed;
    } else if (SetField(message, filter.name, filter.value)) {
      ++changed;
    }
  }
  return changed;
}

int FieldFilters::ApplyToText(std::string& header, const std::vector<HeaderFilterEntry>& filters) {
  if (filters.empty()) return 0;
  HttpResponse answer;
  if (!answer.ReadHeaderFromBytes(header.data(), static_cast<int>(header.size()))) return 0;
  const int changed = Apply(answer, filters, false);
  if (changed == 0) return 0;
  char out[kHeaderBlockCapacity];
  const int length = answer.Serialize(out, sizeof out);
  if (length < 0) return 0;
  header.assign(out, static_cast<std::size_t>(length));
  return changed;
}

}  // namespace korvane
