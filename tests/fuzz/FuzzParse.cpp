// Parsing, looking up, editing and serialising a header block from
// arbitrary bytes: what is parsed serialises, parses again into the same
// lines, and edits keep every other line intact.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "tests/support/PlainFieldLookup.h"

using namespace korvane;

namespace {

constexpr const char* kNames[] = {"host", "content-length", "cache-control", "range", "age", "connection",
                                  "authorization", "pragma", "date", "x-other"};

template <class Message>
void Exercise(const std::vector<char>& bytes) {
  static Message m;
  static Message again;
  static char out[4 * HttpMessage::kArenaSize];
  const int n = static_cast<int>(bytes.size());
  if (!m.Parse(bytes.data(), n)) return;
  if (m.LineCount() < 1) std::abort();
  // Callers relay or wait for contentLength() bytes: never a negative count.
  if (m.contentLength() < 0 || (!m.hasContentLength() && m.contentLength() != 0)) std::abort();

  const int length = m.Serialize(out, sizeof out, nullptr);
  if (length < 0) std::abort();  // the storage never holds more than fits four times over
  if (out[length] != '\0') std::abort();
  // The serialised block ends at its blank line and parses into the same field lines.
  if (m.FindHeaderEnd(out, length) > length) std::abort();
  if (again.Parse(out, length)) {
    for (int i = 1; i < m.LineCount() && i < again.LineCount(); ++i) {
      std::string_view line = m.Line(i);
      // A field line that begins with a NUL-free, line-end-free text comes back unchanged.
      if (again.Line(i) != line && line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos)
        std::abort();
    }
  }

  for (const char* name : kNames) {
    if (m.FindField(name) != PlainLookup(m, name)) std::abort();
    char value[512];
    const int index = m.FindField(name, value, sizeof value);
    if (index == 0 || index >= m.LineCount()) std::abort();
    std::string_view view;
    if (m.FindFieldValue(name, view) != index) std::abort();
    if (index > 0 && view.empty()) std::abort();
  }

  // Edits: rewrite the lines (the first few hundred: enough to fill the
  // storage), then append a few lines.
  const int lines = m.LineCount();
  for (int i = 1; i < lines && i < 300; ++i) {
    const std::string before(m.Line(i));
    const std::size_t colon = before.find(':');
    const bool ok = m.SetFieldValue(i, "edited");
    if (colon == std::string::npos ? ok : (ok && m.Line(i) != before.substr(0, colon + 1) + " edited"))
      std::abort();
  }
  for (int k = 0; k < 3; ++k) {
    const int index = m.AddField("X-Added: " + std::to_string(k));
    if (index >= 0 && m.Line(index) != "X-Added: " + std::to_string(k)) std::abort();
  }
  if (m.LineCount() < lines) std::abort();
  for (const char* name : kNames) {
    if (m.FindField(name) != PlainLookup(m, name)) std::abort();
  }
  (void)m.Serialize(out, sizeof out, "/target");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 3 * kHeaderBlockCapacity) return 0;
  std::vector<char> bytes(data, data + size);
  Exercise<HttpRequest>(bytes);
  Exercise<HttpResponse>(bytes);
  static HttpRequest request;
  (void)request.ReadHeaderFromBytes(bytes.data(), static_cast<int>(bytes.size()));
  return 0;
}
