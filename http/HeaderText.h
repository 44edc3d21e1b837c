#pragma once
// A header block seen as its lines, for the cache rules that need field
// values exactly as sent (an entity tag keeps its quotes, a list keeps its
// members): the start line, then every field line up to the blank line.
//
// The views point into the text (or the HttpMessage) the object was made
// from and stay valid while that does and is not changed. Nothing here
// allocates per lookup except the combined value of Value().

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class HttpMessage;

class HeaderText {
 public:
  // Lines end with CR LF, LF or a lone CR; the first empty line ends the
  // block and bytes after it are ignored. A text without a blank line is
  // taken whole.
  explicit HeaderText(std::string_view block);
  // The stored lines of a parsed message (line 0 is its start line).
  explicit HeaderText(const HttpMessage& message);

  [[nodiscard]] std::string_view StartLine() const { return startLine_; }
  // Field lines in order, continuation lines (beginning with a blank)
  // included as lines of their own.
  [[nodiscard]] const std::vector<std::string_view>& Lines() const { return lines_; }

  // The name of a field line (the text before its colon), or empty for a
  // continuation line or a line without a colon.
  [[nodiscard]] static std::string_view NameOf(std::string_view line);
  // The text after the colon with blanks trimmed at both ends; empty when
  // the line has no colon.
  [[nodiscard]] static std::string_view ValueOf(std::string_view line);

  // Every value of the field `name` (letter case ignored), each trimmed,
  // joined with ", " in line order; nullopt when no line names the field.
  // A field line with an empty value counts as present.
  [[nodiscard]] std::optional<std::string> Value(std::string_view name) const;
  [[nodiscard]] bool Has(std::string_view name) const;

  // The members of a comma-separated list: commas inside a quoted string do
  // not separate, each member is trimmed, empty members are dropped. The
  // views point into `value`.
  [[nodiscard]] static std::vector<std::string_view> ListMembers(std::string_view value);
  // The members joined with "," (the form two list values are compared in).
  [[nodiscard]] static std::string NormalisedList(std::string_view value);

  // True when a member of the list field `name` is the directive
  // `directive` (letter case ignored), alone or with "=value".
  [[nodiscard]] bool HasDirective(std::string_view name, std::string_view directive) const;

  // Appends the field lines, each with the continuation lines after it and
  // each followed by CR LF: with `only` true those whose name is one of
  // `names` (letter case ignored), else all the others.
  void AppendFields(std::string& out, bool only, std::initializer_list<std::string_view> names) const;

  // The method of a request's start line (its first word).
  [[nodiscard]] std::string_view Method() const;
  // The status code of a response's start line (its second word).
  [[nodiscard]] std::string_view StatusCode() const;

 private:
  std::string_view startLine_;
  std::vector<std::string_view> lines_;
};

}  // namespace korvane
