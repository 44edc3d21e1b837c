#pragma once
// Masks secrets before a text reaches the log view or the log file.

#include <string>
#include <string_view>

class LogMask {
 public:
  // Every "scheme://user:password@host" in `text` loses its password:
  // "scheme://user:***@host". Nothing else changes.
  static std::string MaskUrlPasswords(std::string_view text);
  // A header block (request or status line, fields, blank line) with the
  // values of Authorization, Proxy-Authorization, Cookie and Set-Cookie
  // replaced by "<hidden, N bytes>", the field name kept; URL passwords masked.
  static std::string MaskHeaderBlock(std::string_view block);
  // True for the field names whose values are hidden (case-insensitive).
  static bool IsSecretField(std::string_view name);
};
