#include "http/HtmlText.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/AsciiCase.h"

namespace korvane {

namespace {

struct NamedReference {
  std::string_view name;
  char32_t codePoint;
};

// The references pages use in running text; anything rarer stays as written.
constexpr std::array<NamedReference, 40> kNamed = {{
    {"amp", U'&'},      {"lt", U'<'},        {"gt", U'>'},        {"quot", U'"'},
    {"apos", U'\''},    {"nbsp", U' '},      {"copy", U'\u00A9'}, {"reg", U'\u00AE'},
    {"trade", U'\u2122'}, {"hellip", U'\u2026'}, {"mdash", U'\u2014'}, {"ndash", U'\u2013'},
    {"laquo", U'\u00AB'}, {"raquo", U'\u00BB'}, {"lsquo", U'\u2018'}, {"rsquo", U'\u2019'},
    {"ldquo", U'\u201C'}, {"rdquo", U'\u201D'}, {"bull", U'\u2022'},  {"middot", U'\u00B7'},
    {"deg", U'\u00B0'},   {"times", U'\u00D7'}, {"divide", U'\u00F7'}, {"euro", U'\u20AC'},
    {"yen", U'\u00A5'},   {"pound", U'\u00A3'}, {"cent", U'\u00A2'},  {"sect", U'\u00A7'},
    {"para", U'\u00B6'},  {"auml", U'\u00E4'},  {"ouml", U'\u00F6'},  {"uuml", U'\u00FC'},
    {"Auml", U'\u00C4'},  {"Ouml", U'\u00D6'},  {"Uuml", U'\u00DC'},  {"szlig", U'\u00DF'},
    {"eacute", U'\u00E9'}, {"egrave", U'\u00E8'}, {"aacute", U'\u00E1'}, {"ccedil", U'\u00E7'},
}};

// Elements whose content is no visible text.
constexpr std::array<std::string_view, 3> kHiddenElements = {"script", "style", "template"};

// Elements that sit inside a line of text: their tags separate no words.
constexpr std::array<std::string_view, 22> kInlineElements = {
    "a",   "abbr", "b",    "bdi", "bdo",  "cite", "code", "em",   "font", "i",   "kbd",
    "mark", "q",   "s",    "small", "span", "strong", "sub", "sup", "time", "u", "wbr"};

bool IsInline(std::string_view name) {
  if (!name.empty() && name[0] == '/') name.remove_prefix(1);
  for (std::string_view element : kInlineElements) {
    if (name == element) return true;
  }
  return false;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Decodes the reference that begins at text[at] == '&'; `used` receives the
// bytes it took (0: not a reference).
bool DecodeOne(std::string_view text, std::size_t at, std::string& out, std::size_t& used) {
  used = 0;
  const std::size_t semi = text.find(';', at + 1);
  if (semi == std::string_view::npos || semi - at > 12) return false;
  const std::string_view body = text.substr(at + 1, semi - at - 1);
  if (body.size() >= 2 && body[0] == '#') {
    const bool hex = body[1] == 'x' || body[1] == 'X';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    std::uint32_t value = 0;
    for (char c : digits) {
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return false;
      value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      if (value > 0x10FFFF) value = 0x110000;  // no character; keeps the count from overflowing
    }
    AppendUtf8(out, value == 0xA0 ? U' ' : static_cast<char32_t>(value));
    used = semi - at + 1;
    return true;
  }
  for (const NamedReference& ref : kNamed) {
    if (ref.name == body) {
      AppendUtf8(out, ref.codePoint);
      used = semi - at + 1;
      return true;
    }
  }
  return false;
}

// Appends decoded `text` to `out` with white space collapsed; `pendingSpace`
// carries a space owed between pieces.
void AppendText(std::string& out, std::string_view text, bool& pendingSpace) {
  const std::string decoded = DecodeHtmlEntities(text);
  const std::string_view rest = decoded;
  for (std::size_t i = 0; i < rest.size();) {
    if (IsSpace(rest[i])) {
      pendingSpace = true;
      ++i;
      continue;
    }
    std::size_t end = i + 1;  // a word, appended whole
    while (end < rest.size() && !IsSpace(rest[end])) ++end;
    if (pendingSpace && !out.empty()) out += ' ';
    pendingSpace = false;
    out.append(rest.substr(i, end - i));
    i = end;
  }
}

// The end of the tag that begins at html[at] == '<': the index after its
// '>', quoted attribute values passed over; html.size() when it is not closed.
std::size_t TagEnd(std::string_view html, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at + 1; i < html.size(); ++i) {
    const char c = html[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      // Only a quote that opens an attribute value counts.
      if (i > 0 && html[i - 1] == '=') quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return html.size();
}

// The lower-cased name of the tag at html[at] == '<' ("/p" for an end tag).
std::string TagName(std::string_view html, std::size_t at) {
  std::string name;
  std::size_t i = at + 1;
  if (i < html.size() && html[i] == '/') name += html[i++];
  while (i < html.size() && (IsAlpha(html[i]) || (html[i] >= '0' && html[i] <= '9'))) {
    name += ascii::ToLower(html[i++]);
  }
  return name;
}

// Where the end tag </name> of a raw-text element begins, from `from`.
std::size_t RawTextEnd(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t i = html.find("</", from); i != std::string_view::npos;
       i = html.find("</", i + 2)) {
    if (ascii::StartsWithIgnoreCase(html.substr(i + 2), name)) return i;
  }
  return html.size();
}

bool IsHidden(std::string_view name) {
  for (std::string_view hidden : kHiddenElements) {
    if (name == hidden) return true;
  }
  return false;
}

std::string Trimmed(std::string text) {
  std::size_t b = 0;
  while (b < text.size() && text[b] == ' ') ++b;
  std::size_t e = text.size();
  while (e > b && text[e - 1] == ' ') --e;
  return text.substr(b, e - b);
}

}  // namespace

void AppendUtf8(std::string& out, char32_t c) {
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string DecodeHtmlEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t amp = std::min(text.find('&', i), text.size());
    out.append(text.substr(i, amp - i));  // the text up to the next reference, whole
    i = amp;
    if (i == text.size()) break;
    std::size_t used = 0;
    if (DecodeOne(text, i, out, used)) {
      i += used;
    } else {
      out += text[i++];
    }
  }
  return out;
}

HtmlText VisibleHtmlText(std::string_view html) {
  HtmlText result;
  bool pendingSpace = false;
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t lt = html.find('<', i);
    const std::size_t textEnd = lt == std::string_view::npos ? html.size() : lt;
    AppendText(result.text, html.substr(i, textEnd - i), pendingSpace);
    if (lt == std::string_view::npos) break;
    if (html.substr(lt, 4) == "<!--") {
      const std::size_t close = html.find("-->", lt + 4);
      i = close == std::string_view::npos ? html.size() : close + 3;
      continue;
    }
    const char next = lt + 1 < html.size() ? html[lt + 1] : '\0';
    if (!IsAlpha(next) && next != '/' && next != '!' && next != '?') {
      AppendText(result.text, "<", pendingSpace);  // a lone '<' is text
      i = lt + 1;
      continue;
    }
    const std::string name = TagName(html, lt);
    i = TagEnd(html, lt);
    if (!IsInline(name)) pendingSpace = true;  // <br>, </p>, <td>: words end there
    if (IsHidden(name) || name == "title") {
      const std::size_t end = RawTextEnd(html, i, name);
      if (name == "title" && result.title.empty()) {
        bool titleSpace = false;
        AppendText(result.title, html.substr(i, end - i), titleSpace);
        result.title = Trimmed(std::move(result.title));
      }
      i = end < html.size() ? TagEnd(html, end) : end;
    }
  }
  result.text = Trimmed(std::move(result.text));
  return result;
}

}  // namespace korvane
