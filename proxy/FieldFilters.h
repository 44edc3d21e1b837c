#pragma once
// The request-field and response-field filter lists applied to the messages
// the proxy passes on: each record deletes its field, or sets it (the first
// line of that name gets the value; without one the field is appended).
// Request filters act on the request sent to the server after the proxy's
// own rewrites; response filters on the answer header sent to the browser
// (the stored header file stays the server's bytes).
//
// A record acts only on a name its list's classifier lets a filter act on
// (FieldFilterable), and never on Host, Content-Length, Transfer-Encoding or
// Connection, whatever a hand-edited profile holds: those frame the message
// or name its connection.
//
// The records are copied out of the settings once per message; any thread.

#include <string>
#include <vector>

#include "config/HeaderFilterEntry.h"

namespace korvane {

class HttpMessage;
class ProxySettings;

class FieldFilters {
 public:
  // The request-field (or response-field) filter records of `settings`.
  static std::vector<HeaderFilterEntry> RequestFilters(const ProxySettings& settings);
  static std::vector<HeaderFilterEntry> ResponseFilters(const ProxySettings& settings);

  // Applies `filters` to `message`; `request` chooses the classifier. The
  // number of records that changed the message.
  static int Apply(HttpMessage& message, const std::vector<HeaderFilterEntry>& filters,
                   bool request);
  // The same on a serialised answer header (status line, fields, blank
  // line); `header` is left as it was when it cannot be parsed or the
  // result does not fit a header block.
  static int ApplyToText(std::string& header, const std::vector<HeaderFilterEntry>& filters);
};

}  // namespace korvane
