#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace korvane {

class ProxySettings;

// Where one request URL's stored copy lives in the disk cache.
//
// The tree mirrors the URL: CacheDir/host/dir/.../name holds the body and
// CacheDir/host/dir/.../name.Hhd the raw response header block. A URL whose
// last path segment is empty stores its body as "$$Default$$.dat". The host
// level is the host followed by ":" and the port when the port is not the
// scheme's default ("h.test:8080", "[::1]:8080"), else the host alone.
// Scheme, user, password, query and fragment are not part of any name. The
// main cache directory is read and written; the read-only cache directories
// of the settings are searched after it, in order. A read-only directory is a
// tree someone copied or made with another tool, whose host levels may not
// name the port: there "h.test:8080/path" is looked up first, then
// "h.test/path".
//
// An entry lives for one request on one worker thread and is not shared. The
// settings object it reads the read-only directories from must outlive it;
// each directory is read with one settings call (under the settings lock).
class CacheEntry {
 public:
  static constexpr const char* kDefaultFileName = "$$Default$$.dat";
  static constexpr const char* kHeaderSuffix = ".Hhd";
  // The folder below the cache directory that holds every https copy
  // ("https/host[:port]/..."); a plain-HTTP host named so is stored as
  // "https." instead.
  static constexpr const char* kHttpsFolder = "https";

  // Reads the read-only directories from GetProxySettings().
  CacheEntry();
  explicit CacheEntry(const ProxySettings& settings);
  virtual ~CacheEntry();
  CacheEntry(const CacheEntry&) = delete;
  CacheEntry& operator=(const CacheEntry&) = delete;

  // Combines `requestUrl` with `baseUrl` (empty: none) with every %XX escape
  // decoded and dot segments kept, splits the result into components and
  // forms the relative paths. False (and the relative paths stay empty) when
  // `mainDir` is empty, the URL cannot be combined or cracked, is too long,
  // or a component is not a safe file name: ".", "..", an empty host or
  // directory level, a name with '/', NUL or a byte below 0x20, or a last
  // segment that names a file the tree keeps for another URL (one ending in
  // ".Hhd", or "$$Default$$.dat"), or a URL whose text before its query
  // holds an encoded '?' or '#' (%3F, %23: decoded, either would end the
  // path and name the copy of a shorter URL). `url` is set whenever combining
  // succeeded, even when the split then fails; a refused split also keeps
  // its components, so that ResourceExtension still gives the URL's
  // extension for the deny check.
  //
  // With QueryCopies on, a URL with a query whose extension is not in
  // ForceCacheExt has a copy of its own: the data file's name is the last
  // segment (or "$$Default$$.dat"), '?', and the query's bytes as they came
  // with '%', '/' and control bytes written %XX (and a final ".Hhd" as
  // "%2EHhd"); a name that would pass kMaxQueryName takes "?#" and the
  // SHA-256 of the query in hexadecimal instead. hasQueryName tells.
  bool ResolveUrl(const std::string& mainDir, const std::string& requestUrl,
                  const std::string& baseUrl);

  // What ResolveUrl appends to a data file name of `nameLength` bytes for
  // the query of `requestUrl`; nothing when the URL has none, or its path
  // holds an encoded '?' or '#', or even the hashed form is too long.
  static std::optional<std::string> QueryNameSuffix(std::string_view requestUrl,
                                                    std::size_t nameLength);

  // Full path of the data (header) file in cache directory `index`: 0 is the
  // main directory, k >= 1 the read-only directory k-1 (with the host level
  // FindStoredCopy found there, the one with the port when it found none).
  // Empty for a negative index or a read-only directory that is not
  // configured. DataPath also remembers its result in `lastDataPath` (always
  // for 0; for k >= 1 only when that directory exists).
  std::string DataPath(int index);
  std::string HeaderPath(int index) const;

  // How FindStoredCopy looks at the main directory's copy.
  enum class MainLook {
    kBoth,        // its data file and then its header file
    kHeaderOnly,  // its header file alone: the caller's open of the pair
                  // (CacheFile::HeldDataUsable) judges the data file, and
                  // looks again with kBoth when that fails
  };
  // Index of the first cache directory whose data file and then header file
  // are both usable, or -1. On success `finder` holds the header file found
  // and `lastDataPath` names the data file.
  int FindStoredCopy(MainLook look = MainLook::kBoth);

  // The main directory's copy was opened as a pair without a look first
  // (its header file as `header` found it): the entry then holds what
  // FindStoredCopy would have left for index 0.
  void NoteMainCopyOpened(const struct stat& header);

  // True for an existing, non-empty plain file named exactly `path`.
  // Records what was found in `finder`.
  bool IsUsableFile(const std::string& path);

  // "html" for a default file; otherwise the text after the last '.' of the
  // last component (empty without a '.'), letter case kept. False, with
  // `extension` unchanged, when the entry has no components.
  bool ResourceExtension(std::string& extension) const;

  // Seconds from the last-write time of the file `finder` holds to `now`;
  // 0 when that is negative, -1 when `finder` holds nothing.
  long long StoredCopyAge(std::time_t now) const;
  // The same against Clock::Now().
  long long StoredCopyAge() const;

  // Makes every directory level of the entry below the main cache directory,
  // which must already exist. False when the entry was not resolved, the
  // main directory is missing, a level exists as something other than a
  // directory, or a level cannot be created; levels made before a failure
  // stay.
  bool CreateDirectories();

  // What the most recent IsUsableFile found.
  struct Finder {
    bool found = false;
    std::string name;
    struct stat info {};
  };

  // Written by the entry itself; read by the request pipeline (url for the
  // deny check and log lines, lastDataPath for the served-copy log line).
  std::string url;
  bool isDefaultFile = false;
  bool hasQueryName = false;  // the names hold the URL's query (see ResolveUrl)
  std::string lastDataPath;
  std::string relDataPath;
  // Set by the request pipeline: the recency index knows the main
  // directory's copy, so its pair is opened without a look first (a hint:
  // a failed open looks as always).
  bool indexedCopy = false;
  std::string relHeaderPath;
  std::string cacheDir;  // always ends with '/'
  std::vector<std::string> components;
  Finder finder;
  // Written by FinishStoring: the bytes of the copy it published into the
  // main directory (data, header and side files), -1 when it published none.
  std::int64_t publishedBytes = -1;

 private:
  bool SplitComponents();
  std::string ReadOnlyDir(int k) const;  // with a trailing '/', or empty
  // relDataPath, or its port-less form for the read-only directory where
  // FindStoredCopy found the copy under that name.
  const std::string& ReadOnlyRelDataPath(int index) const;

  std::string portless_;             // the host level without a port
  std::string portlessRelDataPath_;  // relDataPath under portless_; empty when the same
  int portlessFoundAt_ = -1;         // the index FindStoredCopy found it at, or -1

  const ProxySettings& settings_;
};

}  // namespace korvane
