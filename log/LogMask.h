#pragma once
// Masks secrets before a text reaches the log view or the log file.

#include <string>
#include <string_view>

namespace korvane {

class LogMask {
 public:
  // Every "scheme://user:password@host" in `text` loses its password:
  // "scheme://user:***@host". A password may hold '<', '>' or '"' (bytes
  // that otherwise end a URL in a log text). Nothing else changes.
  static std::string MaskUrlPasswords(std::string_view text);
  // A header block (request or status line, fields, blank line) with the
  // values of the secret fields (IsSecretField) replaced by
  // "<hidden, N bytes>", the field name kept; URL passwords masked. A field
  // name is read as the header parser reads it: blanks before the colon do
  // not make it another field.
  static std::string MaskHeaderBlock(std::string_view block);
  // True for the field names whose values are hidden (case-insensitive):
  // Authorization, Proxy-Authorization, Cookie, Set-Cookie, Cookie2,
  // X-Api-Key, X-Auth-Token and any name ending in "-Token" or "-Secret".
  static bool IsSecretField(std::string_view name);

  // `text` with every control byte (below 0x20, and 0x7F) written as '%' and
  // two upper-case hex digits ("\r" as "%0D"), so text from a peer can never
  // start a line of its own in the log view or the log file. Tabs stay when
  // `keepTabs`. For untrusted values, never for a whole format with its line
  // ends.
  static std::string EscapeControls(std::string_view text, bool keepTabs = false);
  // A header block for the view: each line's text escaped as above (tabs
  // kept), its line end (CR LF or LF) kept, so a valid block keeps its line
  // breaks and a NUL or a lone CR inside a line shows as "%00" or "%0D".
  static std::string EscapeBlockLines(std::string_view block);
};

}  // namespace korvane
