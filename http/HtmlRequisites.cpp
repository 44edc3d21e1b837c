#include "http/HtmlRequisites.h"

#include <algorithm>

#include "base/AsciiCase.h"
#include "http/HtmlText.h"

namespace korvane {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The attributes of the tag whose text (after '<', before '>') is `tag`:
// name (lower-cased) and value (entities decoded).
std::vector<std::pair<std::string, std::string>> Attributes(std::string_view tag) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = 0;
  while (i < tag.size() && !IsBlank(tag[i])) ++i;  // the element name
  while (i < tag.size()) {
    while (i < tag.size() && (IsBlank(tag[i]) || tag[i] == '/')) ++i;
    const std::size_t nameStart = i;
    while (i < tag.size() && !IsBlank(tag[i]) && tag[i] != '=' && tag[i] != '/') ++i;
    std::string name = ascii::Lowered(tag.substr(nameStart, i - nameStart));
    while (i < tag.size() && IsBlank(tag[i])) ++i;
    std::string value;
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      while (i < tag.size() && IsBlank(tag[i])) ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        const char quote = tag[i++];
        const std::size_t end = tag.find(quote, i);
        value = tag.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        i = end == std::string_view::npos ? tag.size() : end + 1;
      } else {
        const std::size_t start = i;
        while (i < tag.size() && !IsBlank(tag[i])) ++i;
        value = tag.substr(start, i - start);
      }
    }
    if (!name.empty()) out.emplace_back(std::move(name), DecodeHtmlEntities(value));
  }
  return out;
}

std::string Attribute(const std::vector<std::pair<std::string, std::string>>& attributes,
                      std::string_view name) {
  for (const auto& [n, v] : attributes) {
    if (n == name) return v;
  }
  return {};
}

std::string Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The references a tag asks for.
void TagReferences(std::string_view name, const std::vector<std::pair<std::string, std::string>>& a,
                   std::vector<std::string>& out) {
  if (name == "img") {
    out.push_back(Attribute(a, "src"));
    const std::string srcset = Trimmed(Attribute(a, "srcset"));
    const std::size_t end = srcset.find_first_of(" \t\n,");
    out.push_back(srcset.substr(0, end));
  } else if (name == "script") {
    out.push_back(Attribute(a, "src"));
  } else if (name == "link") {
    const std::string rel = " " + ascii::Lowered(Attribute(a, "rel")) + " ";
    if (rel.find(" stylesheet ") != std::string::npos || rel.find(" icon ") != std::string::npos) {
      out.push_back(Attribute(a, "href"));
    }
  }
}

// Dot segments of an absolute path removed.
std::string WithoutDotSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t i = 1;  // after the leading '/'
  bool trailing = false;
  while (i <= path.size()) {
    const std::size_t slash = std::min(path.find('/', i), path.size());
    const std::string_view segment = path.substr(i, slash - i);
    trailing = slash == path.size() && (segment == "." || segment == "..");
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (segment != ".") {
      segments.push_back(segment);
    }
    i = slash + 1;
  }
  std::string out;
  for (std::string_view segment : segments) out.append("/").append(segment);
  if (trailing || out.empty()) out += '/';
  return out;
}

}  // namespace

std::string ResolveReference(std::string_view reference, std::string_view base) {
  std::string ref = Trimmed(reference);
  ref = ref.substr(0, ref.find('#'));
  if (ref.empty()) return {};
  const std::size_t schemeEnd = base.find("://");
  if (schemeEnd == std::string_view::npos) return {};
  const std::string_view scheme = base.substr(0, schemeEnd);
  const std::size_t pathStart = std::min(base.find_first_of("/?#", schemeEnd + 3), base.size());
  const std::string_view authority = base.substr(0, pathStart);  // "http://host:port"
  std::string_view basePath = base.substr(pathStart);
  basePath = basePath.substr(0, basePath.find_first_of("?#"));
  if (basePath.empty()) basePath = "/";
  const std::size_t colon = ref.find(':');
  const std::size_t firstSlash = ref.find('/');
  if (colon != std::string::npos && (firstSlash == std::string::npos || colon < firstSlash) &&
      ref.find_first_of("?") > colon) {
    const std::string refScheme = ascii::Lowered(ref.substr(0, colon));
    if (ref.compare(colon, 3, "://") != 0) return {};  // mailto:, data:, javascript:
    const std::size_t refPath = std::min(ref.find_first_of("/?", colon + 3), ref.size());
    std::string path = ref.substr(refPath);
    std::string query;
    if (const std::size_t q = path.find('?'); q != std::string::npos) {
      query = path.substr(q);
      path.resize(q);
    }
    return refScheme + ref.substr(colon, refPath - colon) + WithoutDotSegments(path.empty() ? "/" : path) + query;
  }
  if (ref.rfind("//", 0) == 0) return ResolveReference(std::string(scheme) + ":" + ref, base);
  std::string path;
  std::string query;
  if (ref[0] == '?') {
    path = basePath;
    query = ref;
  } else {
    const std::size_t q = ref.find('?');
    const std::string refPath = ref.substr(0, q);
    if (q != std::string::npos) query = ref.substr(q);
    path = refPath[0] == '/' ? refPath
                             : std::string(basePath.substr(0, basePath.rfind('/') + 1)) + refPath;
  }
  return std::string(authority) + WithoutDotSegments(path) + query;
}

std::vector<std::string> PageRequisites(std::string_view html, std::string_view pageUrl) {
  std::vector<std::string> found;
  std::string base(pageUrl);
  const std::string scheme = ascii::Lowered(pageUrl.substr(0, pageUrl.find("://") + 3));
  for (std::size_t lt = html.find('<'); lt != std::string_view::npos && found.size() < kMaxRequisites;
       lt = html.find('<', lt + 1)) {
    if (html.substr(lt, 4) == "<!--") {
      const std::size_t close = html.find("-->", lt);
      if (close == std::string_view::npos) break;
      lt = close;
      continue;
    }
    const std::size_t gt = html.find('>', lt);
    if (gt == std::string_view::npos) break;
    const std::string_view tag = html.substr(lt + 1, gt - lt - 1);
    std::size_t nameEnd = 0;
    while (nameEnd < tag.size() && !IsBlank(tag[nameEnd]) && tag[nameEnd] != '/') ++nameEnd;
    const std::string name = ascii::Lowered(tag.substr(0, nameEnd));
    const auto attributes = Attributes(tag);
    if (name == "base") {
      const std::string href = ResolveReference(Attribute(attributes, "href"), pageUrl);
      if (!href.empty()) base = href;
      continue;
    }
    std::vector<std::string> references;
    TagReferences(name, attributes, references);
    for (const std::string& reference : references) {
      std::string url = ResolveReference(reference, base);
      if (url.empty() || ascii::Lowered(url.substr(0, scheme.size())) != scheme) continue;
      std::string escaped;
      bool control = false;
      for (char c : url) {
        if (c == ' ') escaped += "%20";
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) control = true;
        else escaped += c;
      }
      if (control || std::find(found.begin(), found.end(), escaped) != found.end()) continue;
      found.push_back(std::move(escaped));
      if (found.size() == kMaxRequisites) break;
    }
    lt = gt;
  }
  return found;
}

}  // namespace korvane
