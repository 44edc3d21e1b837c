/*
 * Turns a stored header and body into UTF-8 title and text. ReadStoredPageText loads the two files
 * and passes them to PageTextOf, which checks the kind, has DecodedBody undo the chunked framing
 * and then the content coding, and converts the charset before HTML is reduced to its visible
 * text. Each step needs the output of the one before. A refusal on the way gives nothing, while a
 * body that was merely cut short still yields the text that came.
 */
#include "cache/StoredPageText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "base/AsciiCase.h"
#include "cache/CacheEntry.h"
#include "http/HtmlText.h"
#include "http/TextCharset.h"

namespace korvane {

namespace {

constexpr std::size_t kMaxHeaderBytes = 65536;

// The value of the first field `name` in the raw header block, trimmed.
std::string RawField(std::string_view header, std::string_view name) {
  // The search starts at the end of the status line, so that line is not taken for a field.
  std::size_t line = header.find('\n');
  while (line != std::string_view::npos && line + 1 < header.size()) {
    const std::size_t begin = line + 1;
    const std::size_t end = header.find('\n', begin);
    std::string_view text = header.substr(begin, end == std::string_view::npos ? end : end - begin);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.empty()) break;  // the blank line ends the block
    // The colon must stand right after the name, so a search for Content-Type does not stop at a
    // longer field name that begins the same way.
    if (text.size() > name.size() && text[name.size()] == ':' &&
        ascii::StartsWithIgnoreCase(text, name)) {
      std::string_view value = text.substr(name.size() + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      return std::string(value);
    }
    line = end;
  }
  return {};
}

// A file over the limit is refused, not cut. The size is taken once from the open descriptor:
// bytes appended later are not read, and if reading ends early, what was read is kept and the
// result is still true.
bool ReadUpTo(const std::string& path, std::size_t limit, std::string& out, std::time_t* mtime) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<std::uint64_t>(info.st_size) <= limit;
  if (ok) {
    out.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
      const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    if (mtime != nullptr) *mtime = info.st_mtime;
  }
  ::close(fd);
  return ok;
}

// gzip or zlib (windowBits 15 + 32 detects either), or raw deflate.
std::optional<std::string> Inflated(std::string_view body, int windowBits) {
  z_stream z{};
  if (::inflateInit2(&z, windowBits) != Z_OK) return std::nullopt;
  std::string out;
  char buffer[16384];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  int r = Z_OK;
  // The size is checked between rounds of at most 16384 bytes, so a body that expands enormously
  // stops near the limit; the resize below cuts off the excess of the last round.
  while (r == Z_OK && out.size() < kMaxDecodedBytes) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    r = ::inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    if (r == Z_BUF_ERROR && z.avail_in == 0) break;  // a body cut short: keep what came
  }
  ::inflateEnd(&z);
  // Z_OK is left when the limit ended the loop and Z_BUF_ERROR when the input ran out; both keep
  // their output. Other codes mean broken data or no memory.
  if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return std::nullopt;
  if (out.size() > kMaxDecodedBytes) out.resize(kMaxDecodedBytes);
  return out;
}

std::optional<std::string> Decoded(std::string_view body, const std::string& coding) {
  if (coding.empty() || coding == "identity") return std::string(body.substr(0, kMaxDecodedBytes));
  if (coding == "gzip" || coding == "x-gzip") return Inflated(body, 15 + 32);
  if (coding == "deflate") {
    // Servers send deflate both with the zlib wrapper and as a bare stream. The wrapped form is
    // tried first because its header can be checked; negative windowBits make zlib expect no
    // header. The second try starts again from the first byte.
    std::optional<std::string> z = Inflated(body, 15 + 32);
    return z ? z : Inflated(body, -15);
  }
  // Also reached by a list of several codings, as the whole field value is compared.
  return std::nullopt;
}

}  // namespace

// Reads a size line, then that many bytes, until a size of zero. For 5, CRLF, hello, CRLF, 0, CRLF
// the result is hello. Anything after the digits on a size line is skipped, and trailer fields
// after the zero chunk are not read. An empty body gives an empty string.
std::optional<std::string> Unchunked(std::string_view body) {
  std::string out;
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t lineEnd = body.find('\n', at);
    if (lineEnd == std::string_view::npos) return std::nullopt;
    std::uint64_t size = 0;
    std::size_t i = at;
    int digits = 0;
    // Sixteen hex digits fill the 64 bits of size exactly, so the multiplication cannot overflow.
    for (; i < lineEnd && digits < 16; ++i, ++digits) {
      const char c = ascii::ToLower(body[i]);
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) break;
      size = size * 16 + static_cast<std::uint64_t>(d);
    }
    if (digits == 0) return std::nullopt;
    if (size == 0) return out;
    at = lineEnd + 1;
    // Compared with what is left rather than by adding size to at, which could wrap for a huge
    // size; at is at most body.size() here, so the subtraction cannot.
    if (size > body.size() - at) {
      out.append(body.substr(at));  // cut in the middle of a chunk
      return out;
    }
    out.append(body.substr(at, static_cast<std::size_t>(size)));
    at += static_cast<std::size_t>(size);
    if (at < body.size() && body[at] == '\r') ++at;
    if (at < body.size() && body[at] == '\n') ++at;
  }
  return out;
}

SearchableKind SearchableKindOf(std::string_view header) {
  // Twelve characters are the length of HTTP/1.1 200, the shortest status line of that form.
  if (header.size() < 12 || !ascii::StartsWithIgnoreCase(header, "HTTP/")) {
    return SearchableKind::kNone;
  }
  const std::size_t space = header.find(' ');
  if (space == std::string_view::npos || header.substr(space + 1, 3) != "200") {
    return SearchableKind::kNone;
  }
  const std::string type = RawField(header, "Content-Type");
  // Parameters are cut off before the comparison: Text/HTML; charset=utf-8 becomes text/html.
  // Without a semicolon the whole value is kept.
  const std::string mime = ascii::Lowered(type.substr(0, type.find(';')));
  if (mime == "text/html" || mime == "application/xhtml+xml") return SearchableKind::kHtml;
  return mime == "text/plain" ? SearchableKind::kPlainText : SearchableKind::kNone;
}

std::optional<std::string> DecodedBody(std::string_view header, std::string_view body) {
  // Declared outside the branch because body becomes a view of it and is read after the branch
  // ends.
  std::string framed;
  if (ascii::Lowered(RawField(header, "Transfer-Encoding")).find("chunked") != std::string::npos) {
    std::optional<std::string> plain = Unchunked(body);
    if (!plain) return std::nullopt;
    framed = std::move(*plain);
    body = framed;
  }
  return Decoded(body, ascii::Lowered(RawField(header, "Content-Encoding")));
}

std::optional<StoredPageText> PageTextOf(std::string_view header, std::string_view body) {
  const SearchableKind kind = SearchableKindOf(header);
  if (kind == SearchableKind::kNone) return std::nullopt;
  const bool html = kind == SearchableKind::kHtml;
  const std::string type = RawField(header, "Content-Type");
  std::optional<std::string> bytes = DecodedBody(header, body);
  if (!bytes) return std::nullopt;
  // A charset in the header field wins over one declared in the page; plain text has no
  // declaration to look for.
  std::string charset = CharsetOfContentType(type);
  if (charset.empty() && html) charset = DeclaredHtmlCharset(*bytes);
  std::string utf8 = TextToUtf8(*bytes, charset);
  StoredPageText page;
  if (html) {
    HtmlText visible = VisibleHtmlText(utf8);
    page.title = std::move(visible.title);
    page.text = std::move(visible.text);
  } else {
    page.text = std::move(utf8);
  }
  return page;
}

std::optional<StoredPageText> ReadStoredPageText(const std::string& dataPath) {
  std::string header;
  std::string body;
  std::time_t stored = 0;
  if (!ReadUpTo(dataPath + CacheEntry::kHeaderSuffix, kMaxHeaderBytes, header, &stored)) {
    return std::nullopt;
  }
  // Checked before the data file is opened, so copies of other kinds cost only the read of their
  // header.
  if (SearchableKindOf(header) == SearchableKind::kNone) return std::nullopt;
  if (!ReadUpTo(dataPath, static_cast<std::size_t>(kMaxIndexedBytes), body, nullptr)) {
    return std::nullopt;
  }
  std::optional<StoredPageText> page = PageTextOf(header, body);
  // PageTextOf sees no files and leaves the time at 0, so it is filled in here.
  if (page) page->stored = stored;
  return page;
}

}  // namespace korvane
