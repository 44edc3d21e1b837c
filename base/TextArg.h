#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// A text argument that may be absent. The settings setters and the list set
// operations give "no text" a meaning of its own (a text setter refuses it, a
// list set removes the entry), so callers say it explicitly with std::nullopt
// or a null pointer. A null `const char*` is absent, never dereferenced.
//
// A TextArg only views the caller's bytes: it is valid for the duration of the
// call it is passed to and must not be stored.
class TextArg {
 public:
  TextArg(std::nullopt_t) {}
  TextArg(std::nullptr_t) {}
  TextArg(const char* text) {
    if (text != nullptr) text_ = std::string_view(text);
  }
  TextArg(std::string_view text) : text_(text) {}
  TextArg(const std::string& text) : text_(std::string_view(text)) {}

  bool has_value() const { return text_.has_value(); }
  explicit operator bool() const { return text_.has_value(); }
  // Only when has_value().
  std::string_view value() const { return *text_; }

 private:
  std::optional<std::string_view> text_;
};

}  // namespace korvane
