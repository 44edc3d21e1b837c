#include "cache/CacheEntry.h"

#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>

#include <sys/stat.h>
#include <sys/types.h>

#include "config/ProxySettings.h"
#include "base/AsciiCase.h"
#include "base/Clock.h"
#include "base/Sha256.h"
#include "cache/PublishWait.h"
#include "http/UrlComponents.h"

namespace korvane {

namespace {

// The longest a look-up waits for a publish that is running: a publish is a
// few renames and links, so this bounds only a stalled file system.
constexpr std::chrono::milliseconds kPublishWaitLimit{2000};

std::string WithTrailingSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir;
}

// A host or path segment that may become one level of a file name below a
// cache directory. The last component may be empty (a directory URL); no
// other may, since the file system would fold an empty level away.
bool IsSafeComponent(std::string_view name, bool mayBeEmpty) {
  if (name.empty()) return mayBeEmpty;
  if (name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == '/') return false;
  }
  return true;
}

// Longest data file name a query name may give: room for the longest suffix
// the tree adds (".Hhd" and a side file's two bytes) below 255.
constexpr std::size_t kMaxQueryName = 240;

// True when the URL before its query or fragment holds an encoded '?' or
// '#'. Decoding turns either into the end of the path, so the name would be
// that of a shorter URL ("/f.html%23x" named as "/f.html") while the server
// is asked for the whole one: such a URL has no name in the tree.
bool HoldsEncodedPathEnd(std::string_view url) {
  const std::size_t end = url.find_first_of("?#");
  for (std::size_t at = url.find('%'); at < end; at = url.find('%', at + 1)) {
    const std::string_view escape = url.substr(at, 3);
    if (ascii::EqualsIgnoreCase(escape, "%3f") || ascii::EqualsIgnoreCase(escape, "%23")) {
      return true;
    }
  }
  return false;
}

// The query of the URL as it came ("id=7&size=64"): its bytes with '%', '/'
// and control bytes written as %XX, so that every query has a name of its
// own and none has a name the tree keeps for another file. Nothing when
// the URL has no query or its path holds an encoded '?' or '#'.
std::optional<std::string> EscapedQuery(std::string_view requestUrl) {
  const std::size_t question = requestUrl.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  if (HoldsEncodedPathEnd(requestUrl)) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : requestUrl.substr(question + 1)) {
    if (c == '%' || c == '/' || c < 0x20 || c == 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  // "a?x.Hhd" would be the header file of "a?x".
  const std::string_view header = CacheEntry::kHeaderSuffix;
  if (out.size() >= header.size() && out.compare(out.size() - header.size(), header.size(), header) == 0) {
    out.replace(out.size() - header.size(), 1, "%2E");
  }
  return out;
}

}  // namespace

std::optional<std::string> CacheEntry::QueryNameSuffix(std::string_view requestUrl,
                                                       std::size_t nameLength) {
  const std::optional<std::string> escaped = EscapedQuery(requestUrl);
  if (!escaped) return std::nullopt;
  if (nameLength + 1 + escaped->size() <= kMaxQueryName) return "?" + *escaped;
  // A long query: its digest stands for it ('#' is never a byte of a query).
  const std::size_t question = requestUrl.find('?');
  std::string hashed = "?#" + Sha256Hex(requestUrl.substr(question + 1));
  if (nameLength + hashed.size() > kMaxQueryName) return std::nullopt;
  return hashed;
}

CacheEntry::CacheEntry() : CacheEntry(GetProxySettings()) {}

CacheEntry::CacheEntry(const ProxySettings& settings) : settings_(settings) {}

CacheEntry::~CacheEntry() = default;

bool CacheEntry::ResolveUrl(const std::string& mainDir, const std::string& requestUrl,
                            const std::string& baseUrl) {
  if (mainDir.empty()) return false;
  url = CombineUrl(requestUrl, baseUrl);
  if (url.empty()) return false;

  components.clear();
  relDataPath.clear();
  relHeaderPath.clear();
  portlessRelDataPath_.clear();
  portlessFoundAt_ = -1;
  isDefaultFile = false;
  // A refused split keeps its components: the deny check still needs the
  // extension of a URL that is not cacheable. Without relative paths nothing
  // is found or stored for it.
  if (!SplitComponents()) return false;
  // A relative URL takes its path from the base as well.
  UrlComponents absolute;
  if (HoldsEncodedPathEnd(requestUrl) ||
      (!CrackUrl(requestUrl, absolute) && HoldsEncodedPathEnd(baseUrl))) {
    return false;
  }

  cacheDir = WithTrailingSlash(mainDir);
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    relDataPath += components[i];
    relDataPath += '/';
  }
  if (components.back().empty()) {
    relDataPath += kDefaultFileName;
    isDefaultFile = true;
  } else {
    relDataPath += components.back();
  }
  hasQueryName = false;
  std::string extension;
  if (requestUrl.find('?') != std::string::npos && settings_.GetQueryCopies() != 0 &&
      ResourceExtension(extension) && !settings_.IsForceCacheExt(extension)) {
    const std::size_t name = relDataPath.size() - (relDataPath.rfind('/') + 1);
    if (std::optional<std::string> suffix = QueryNameSuffix(requestUrl, name)) {
      relDataPath += *suffix;
      hasQueryName = true;
    }
  }
  relHeaderPath = relDataPath + kHeaderSuffix;
  if (portless_ != components.front()) {
    portlessRelDataPath_ = portless_ + relDataPath.substr(components.front().size());
  }
  return true;
}

bool CacheEntry::SplitComponents() {
  UrlComponents parts;
  if (CrackUrl(url, parts) != 1) return false;
  // Two servers on one host are two sites: a port other than the scheme's
  // own is part of the host level. The scheme's default keeps the plain
  // host, so trees stored before keep their names.
  std::string host(parts.host);
  // https copies live under a folder of their own, "https/host"; a plain
  // host that is itself named "https" is kept as "https." so the two can
  // never meet.
  const bool secure = ascii::EqualsIgnoreCase(parts.scheme, "https");
  if (!secure && ascii::EqualsIgnoreCase(host, kHttpsFolder)) host += '.';
  portless_ = host;
  if (parts.port != UrlComponents::DefaultPort(parts.scheme)) {
    host += ':';
    host += std::to_string(parts.port);
  }
  components.push_back(std::move(host));
  const std::string path(parts.path);

  std::size_t start = path.find_first_not_of(" /");
  if (start == std::string::npos) start = path.size();
  for (;;) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) {
      components.push_back(path.substr(start));
      break;
    }
    components.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }

  for (std::size_t i = 0; i < components.size(); ++i) {
    bool last = i + 1 == components.size();
    if (!IsSafeComponent(components[i], last && i > 0)) return false;
  }
  if (secure) {
    components.front().insert(0, std::string(kHttpsFolder) + "/");
    portless_.insert(0, std::string(kHttpsFolder) + "/");
  }
  // A file name the tree keeps for another URL: the header file of a
  // sibling, or the data file of the directory URL.
  const std::string_view name = components.back();
  const std::string_view header = kHeaderSuffix;
  if (name == kDefaultFileName) return false;
  if (name.size() >= header.size() && name.substr(name.size() - header.size()) == header) {
    return false;
  }
  return true;
}

std::string CacheEntry::ReadOnlyDir(int k) const {
  std::string dir;
  if (k < 0 || !settings_.GetReadCacheDir(k, dir)) return std::string();
  if (dir.empty()) return std::string();
  return WithTrailingSlash(std::move(dir));
}

const std::string& CacheEntry::ReadOnlyRelDataPath(int index) const {
  return index == portlessFoundAt_ ? portlessRelDataPath_ : relDataPath;
}

std::string CacheEntry::DataPath(int index) {
  if (index < 0) return std::string();
  if (index == 0) {
    lastDataPath = cacheDir + relDataPath;
    return lastDataPath;
  }
  std::string dir = ReadOnlyDir(index - 1);
  if (dir.empty()) return std::string();
  lastDataPath = dir + ReadOnlyRelDataPath(index);
  return lastDataPath;
}

std::string CacheEntry::HeaderPath(int index) const {
  if (index < 0) return std::string();
  if (index == 0) return cacheDir + relHeaderPath;
  std::string dir = ReadOnlyDir(index - 1);
  if (dir.empty()) return std::string();
  return dir + ReadOnlyRelDataPath(index) + kHeaderSuffix;
}

bool CacheEntry::IsUsableFile(const std::string& path) {
  finder = Finder{};
  if (path.empty()) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  finder.found = true;
  finder.name = path;
  finder.info = info;
  return S_ISREG(info.st_mode) && info.st_size > 0;
}

void CacheEntry::NoteMainCopyOpened(const struct stat& header) {
  portlessFoundAt_ = -1;
  DataPath(0);  // remembered in lastDataPath
  finder = Finder{};
  finder.found = true;
  finder.name = HeaderPath(0);
  finder.info = header;
}

int CacheEntry::FindStoredCopy(MainLook look) {
  portlessFoundAt_ = -1;
  // Without relative paths every candidate would name a directory.
  if (relDataPath.empty()) return -1;
  // A store of this URL whose answer has just ended may be putting its copy
  // in place right now. Asked before looking: a publish that ends after
  // this question has put the copy in place before the look.
  const std::string dataPath = DataPath(0);
  const bool publishing = GetPublishWait().IsRunning(dataPath);
  const bool dataLooked = look == MainLook::kHeaderOnly || IsUsableFile(dataPath);
  if (dataLooked && IsUsableFile(HeaderPath(0))) return 0;
  if (publishing && GetPublishWait().WaitForEnd(DataPath(0), kPublishWaitLimit) &&
      IsUsableFile(DataPath(0)) && IsUsableFile(HeaderPath(0))) {
    return 0;
  }
  // Each read-only directory is fetched from the settings once, not again for
  // its data and header path (DataPath(k + 1), HeaderPath(k + 1)). A tree
  // someone copied or made elsewhere may name its host levels without the
  // port: that name is looked up after the one with it.
  std::string dir;
  for (int k = 0; settings_.GetReadCacheDir(k, dir); ++k) {
    if (dir.empty()) continue;  // an empty entry would name the root directory
    dir = WithTrailingSlash(std::move(dir));
    for (const std::string* rel : {&relDataPath, &portlessRelDataPath_}) {
      if (rel->empty()) continue;
      lastDataPath = dir + *rel;
      if (IsUsableFile(lastDataPath) && IsUsableFile(lastDataPath + kHeaderSuffix)) {
        if (rel == &portlessRelDataPath_) portlessFoundAt_ = k + 1;
        return k + 1;
      }
    }
  }
  return -1;
}

bool CacheEntry::ResourceExtension(std::string& extension) const {
  if (isDefaultFile) {
    extension = "html";
    return true;
  }
  if (components.empty()) return false;
  const std::string& last = components.back();
  std::size_t dot = last.rfind('.');
  extension = dot == std::string::npos ? std::string() : last.substr(dot + 1);
  return true;
}

long long CacheEntry::StoredCopyAge(std::time_t now) const {
  if (!finder.found) return -1;
  long long age = static_cast<long long>(now) - static_cast<long long>(finder.info.st_mtime);
  return age < 0 ? 0 : age;
}

long long CacheEntry::StoredCopyAge() const { return StoredCopyAge(Clock::Now()); }

bool CacheEntry::CreateDirectories() {
  // Not resolved, or refused by the split (whose components may name levels
  // outside the cache directory).
  if (components.empty() || relDataPath.empty()) return false;
  struct stat info {};
  // Usually every level exists already (a site's second file): one look at
  // the deepest level instead of one per level. It resolves only through
  // levels that the walk below would accept too.
  std::string deepest = cacheDir;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) deepest += components[i] + '/';
  deepest += '.';
  if (::stat(deepest.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
  if (::stat((cacheDir + ".").c_str(), &info) != 0) return false;

  // The https folder above the host level of https copies.
  const std::size_t folderEnd = components.front().find('/');
  if (folderEnd != std::string::npos) {
    const std::string folder = cacheDir + components.front().substr(0, folderEnd);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  std::string prefix = cacheDir;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    std::string name = prefix + components[i];
    prefix = name + '/';
    if (::stat(name.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return false;
      continue;
    }
    if (errno != ENOENT) return false;
    if (::mkdir(name.c_str(), 0700) != 0) {
      // Another worker may have made the same level a moment ago.
      if (errno != EEXIST || ::stat(name.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace korvane
