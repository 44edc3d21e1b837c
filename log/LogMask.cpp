#include "log/LogMask.h"

#include <array>

#include "base/AsciiCase.h"

namespace korvane {

namespace {

// Ends the authority part of a URL: path, query, fragment, or anything that
// cannot be inside a URL in a log line.
bool EndsAuthority(char c) {
  return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\r' ||
         c == '\n' || c == '"' || c == '<' || c == '>' || c == '\0';
}

// Ends the authority part when the bytes above do not: a password holding
// '"', '<' or '>' is still a password.
bool EndsAuthorityLoosely(char c) {
  return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\r' ||
         c == '\n' || c == '\0';
}

// A fixed mark, so the length of the password does not show either.
constexpr std::string_view kHiddenPassword = "***";

bool IsShownAsIs(unsigned char c, bool keepTabs) {
  return (c >= 0x20 && c != 0x7F) || (keepTabs && c == '\t');
}

// Appends `text` to `out` with its control bytes as %XX: the runs between
// them go in whole.
void AppendEscaped(std::string& out, std::string_view text, bool keepTabs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (IsShownAsIs(c, keepTabs)) continue;
    out.append(text.data() + run, i - run);
    const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 0x0F]};
    out.append(escaped, sizeof escaped);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace

bool LogMask::IsSecretField(std::string_view name) {
  // Credentials and session state: a log must never be enough to act as the
  // user.
  static constexpr std::array<std::string_view, 7> kSecret = {
      "Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie",
      "Cookie2",       "X-Api-Key",           "X-Auth-Token"};
  for (auto secret : kSecret) {
    if (ascii::EqualsIgnoreCase(name, secret)) return true;
  }
  // The suffixes cover names outside the list, such as "X-Csrf-Token". The hyphen is part of the
  // match, so a field named just "Token" is not caught.
  return ascii::EndsWithIgnoreCase(name, "-Token") || ascii::EndsWithIgnoreCase(name, "-Secret");
}

std::string LogMask::MaskUrlPasswords(std::string_view text) {
  std::string out;
  // Everything before copied is already in out, in masked form where needed. search moves
  // separately, because a URL without a password is passed over without being copied yet.
  std::size_t copied = 0;
  std::size_t search = 0;
  for (;;) {
    std::size_t scheme = text.find("://", search);
    if (scheme == std::string_view::npos) break;
    std::size_t start = scheme + 3;
    std::size_t end = start;
    while (end < text.size() && !EndsAuthority(text[end])) ++end;
    std::string_view authority = text.substr(start, end - start);
    std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) {
      while (end < text.size() && !EndsAuthorityLoosely(text[end])) ++end;
      authority = text.substr(start, end - start);
      at = authority.rfind('@');
    }
    if (at != std::string_view::npos) {
      // Only the part before the '@' is searched, so the colon of a port, as in "u@h:80", is not
      // taken for the start of a password.
      std::size_t colon = authority.substr(0, at).find(':');
      if (colon != std::string_view::npos) {
        std::size_t passwordStart = start + colon + 1;
        out.append(text.substr(copied, passwordStart - copied));
        out.append(kHiddenPassword);
        copied = start + at;  // from the '@' on
      }
    }
    search = end;
  }
  // A masked password always moves copied past "://", so 0 means that nothing was replaced.
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

std::string LogMask::MaskHeaderBlock(std::string_view block) {
  std::string out;
  out.reserve(block.size());
  bool hidingContinuation = false;
  std::size_t pos = 0;
  bool firstLine = true;
  while (pos < block.size()) {
    std::size_t eol = block.find('\n', pos);
    std::size_t next = eol == std::string_view::npos ? block.size() : eol + 1;
    std::string_view line = block.substr(pos, next - pos);
    // The line is split into content and its ending (CRLF, LF or nothing), so that a hidden line
    // keeps the ending it had and the byte counts leave it out.
    std::size_t contentEnd = line.size();
    if (contentEnd > 0 && line[contentEnd - 1] == '\n') --contentEnd;
    if (contentEnd > 0 && line[contentEnd - 1] == '\r') --contentEnd;
    std::string_view content = line.substr(0, contentEnd);
    std::string_view ending = line.substr(contentEnd);
    // Advanced before the branches below, because two of them leave the iteration with continue.
    pos = next;

    // Without this a secret folded over several lines would show from its second line on. An empty
    // line or one that does not start with a blank ends the hiding.
    if (!firstLine && hidingContinuation && !content.empty() &&
        (content[0] == ' ' || content[0] == '\t')) {
      // A folded continuation of a hidden value: hidden as well.
      out.append("  <hidden, ")
          .append(std::to_string(content.size()))
          .append(" bytes>")
          .append(ending);
      continue;
    }
    hidingContinuation = false;
    std::size_t colon = content.find(':');
    std::string_view name = colon == std::string_view::npos ? content : content.substr(0, colon);
    // Read as the header parser reads it: blanks and quotes before the colon
    // do not make it another field.
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '"')) {
      name.remove_suffix(1);
    }
    // The first line is the request or status line, not a field, so a colon in it does not start a
    // value.
    if (!firstLine && colon != std::string_view::npos && IsSecretField(name)) {
      std::string_view value = content.substr(colon + 1);
      std::size_t lead = 0;
      while (lead < value.size() && (value[lead] == ' ' || value[lead] == '\t')) ++lead;
      value.remove_prefix(lead);
      // "Cookie: a=b" becomes "Cookie: <hidden, 3 bytes>": the blanks in front of the value are
      // not counted.
      out.append(content.substr(0, colon + 1))
          .append(" <hidden, ")
          .append(std::to_string(value.size()))
          .append(" bytes>")
          .append(ending);
      hidingContinuation = true;
      firstLine = false;
      continue;
    }
    out.append(line);
    firstLine = false;
  }
  // Runs over the finished text, so URLs in the first line and in fields that were copied are
  // covered too. CR and LF end an authority, so a match cannot reach across lines.
  return MaskUrlPasswords(out);
}

std::string LogMask::EscapeControls(std::string_view text, bool keepTabs) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text, keepTabs);
  return out;
}

std::string LogMask::EscapeBlockLines(std::string_view block) {
  std::string out;
  out.reserve(block.size());
  while (!block.empty()) {
    const std::size_t eol = block.find('\n');
    std::string_view line = block.substr(0, eol);
    std::string_view ending;
    if (eol != std::string_view::npos) {
      const bool crlf = !line.empty() && line.back() == '\r';
      if (crlf) line.remove_suffix(1);
      ending = crlf ? "\r\n" : "\n";
    }
    AppendEscaped(out, line, true);
    out += ending;
    block.remove_prefix(eol == std::string_view::npos ? block.size() : eol + 1);
  }
  return out;
}

}  // namespace korvane
