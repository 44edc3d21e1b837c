#include "http/TextCharset.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <iconv.h>

#include "base/AsciiCase.h"
#include "http/HtmlText.h"

namespace korvane {

namespace {

constexpr std::size_t kSniffLength = 1024;

// The token after "charset=" at `at` in `text`: quotes and blanks skipped,
// up to a quote, ';', blank or '>'.
std::string CharsetToken(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i < text.size() && (text[i] == ' ' || text[i] == '"' || text[i] == '\'')) ++i;
  std::size_t end = i;
  while (end < text.size() && text[end] != '"' && text[end] != '\'' && text[end] != ';' &&
         text[end] != ' ' && text[end] != '>' && text[end] != '/' && end - i < 40) {
    ++end;
  }
  return ascii::Lowered(text.substr(i, end - i));
}

// The iconv name of a page's charset label; empty for UTF-8 and for labels
// left to the guess.
std::string IconvName(std::string_view label) {
  if (label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8") {
    return {};
  }
  if (label == "iso-8859-1" || label == "latin1" || label == "l1" || label == "us-ascii" ||
      label == "ascii" || label == "windows-1252" || label == "cp1252" || label == "x-cp1252" ||
      label == "iso8859-1" || label == "iso_8859-1") {
    return "WINDOWS-1252";
  }
  if (label == "shift_jis" || label == "shift-jis" || label == "sjis" || label == "x-sjis" ||
      label == "ms_kanji" || label == "windows-31j" || label == "cp932" || label == "ms932" ||
      label == "csshiftjis") {
    return "CP932";  // the superset pages labelled Shift_JIS are written in
  }
  if (label == "euc-jp" || label == "eucjp" || label == "x-euc-jp" || label == "cseucpkdfmtjapanese") {
    return "EUC-JP";
  }
  return std::string(label);
}

// The length of the well-formed UTF-8 sequence at `i`, 0 when it is not one.
std::size_t SequenceAt(std::string_view bytes, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(bytes[i]);
  if (c < 0x80) return 1;
  const std::size_t length = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (length == 0 || i + length > bytes.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return 0;
  }
  const unsigned char c1 = static_cast<unsigned char>(bytes[i + 1]);
  const bool overlongOrOutside = c == 0xC0 || c == 0xC1 || c > 0xF4 || (c == 0xE0 && c1 < 0xA0) ||
                                 (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
                                 (c == 0xF4 && c1 > 0x8F);
  return overlongOrOutside ? 0 : length;
}

// Where the well-formed run of `bytes` from `i` ends.
std::size_t WellFormedEnd(std::string_view bytes, std::size_t i) {
  while (i < bytes.size()) {
    std::uint64_t eight = 0;  // eight ASCII bytes at once: most of a page's markup
    if (i + sizeof eight <= bytes.size()) {
      std::memcpy(&eight, bytes.data() + i, sizeof eight);
      if ((eight & 0x8080808080808080ULL) == 0) {
        i += sizeof eight;
        continue;
      }
    }
    const std::size_t length = SequenceAt(bytes, i);
    if (length == 0) break;
    i += length;
  }
  return i;
}

// Appends `bytes` to `out` with every ill-formed UTF-8 sequence replaced,
// the well-formed runs between them in one piece each.
void AppendCheckedUtf8(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t end = WellFormedEnd(bytes, i);
    out.append(bytes.substr(i, end - i));
    if (end == bytes.size()) break;
    AppendUtf8(out, 0xFFFD);
    i = end + 1;
  }
}

bool Convert(std::string_view bytes, const std::string& from, std::string& out) {
  iconv_t cd = ::iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* dst = buffer;
    std::size_t dstLeft = sizeof buffer;
    const std::size_t r = ::iconv(cd, &in, &inLeft, &dst, &dstLeft);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (r != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    if (errno == EILSEQ) {  // one bad byte: mark it and go on after it
      AppendUtf8(out, 0xFFFD);
      ++in;
      --inLeft;
      continue;
    }
    break;  // EINVAL: a sequence cut at the end
  }
  ::iconv_close(cd);
  return true;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) { return WellFormedEnd(bytes, 0) == bytes.size(); }

std::string CharsetOfContentType(std::string_view contentType) {
  const std::string lowered = ascii::Lowered(contentType);
  const std::size_t at = lowered.find("charset=");
  if (at == std::string::npos) return {};
  return CharsetToken(lowered, at + 8);
}

std::string DeclaredHtmlCharset(std::string_view page) {
  if (page.substr(0, 3) == "\xEF\xBB\xBF") return "utf-8";
  const std::string head = ascii::Lowered(page.substr(0, kSniffLength));
  for (std::size_t meta = head.find("<meta"); meta != std::string::npos;
       meta = head.find("<meta", meta + 5)) {
    const std::size_t close = head.find('>', meta);
    const std::string_view tag =
        std::string_view(head).substr(meta, close == std::string::npos ? std::string::npos : close - meta);
    const std::size_t at = tag.find("charset=");
    if (at != std::string_view::npos) {
      std::string token = CharsetToken(tag, at + 8);
      if (!token.empty()) return token;
    }
  }
  return {};
}

std::string TextToUtf8(std::string_view bytes, std::string_view charset) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::string name = IconvName(ascii::Lowered(charset));
  if (name.empty()) {
    if (IsValidUtf8(bytes)) return std::string(bytes);  // the common case: one look, one copy
    if (charset.empty()) name = "WINDOWS-1252";
  }
  std::string out;
  if (!name.empty() && Convert(bytes, name, out)) return out;
  out.clear();
  if (!name.empty() && !IsValidUtf8(bytes)) {  // a label iconv does not know
    if (Convert(bytes, "WINDOWS-1252", out)) return out;
    out.clear();
  }
  AppendCheckedUtf8(out, bytes);
  return out;
}

}  // namespace korvane
