#include "config/ProxySettings.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <new>
#include <utility>

#include "base/AsciiCase.h"
#include "config/ExtensionListMatch.h"
#include "config/PassHostMatch.h"
#include "config/ProfileFile.h"
#include "config/ProfileKey.h"
#include "config/ProfileLocation.h"

namespace korvane {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// A profile number brought into [min, max], both compared as unsigned
// numbers: a negative number in the file is a very large one here.
int Limited(std::uint32_t value, std::uint32_t min, std::uint32_t max) {
  // With the range 10 to 900, a file value of -1 arrives as 0xFFFFFFFF and gives 900, 5 gives 10,
  // and 120 stays 120.
  if (value >= max) return static_cast<int>(max);
  if (value <= min) return static_cast<int>(min);
  return static_cast<int>(value);
}

// The index is not padded: "DenyUrl" and 3 give "DenyUrl3". Loading and saving both build their
// key names here, so the two sides agree.
std::string Indexed(std::string_view key, std::size_t i) {
  return std::string(key) + std::to_string(i);
}

std::string Number(int value) { return std::to_string(value); }

// A list of texts kept as `countKey`=n and `key`0 .. `key`n-1. Reading takes
// at most `max`, drops empty texts and hands each other one to `append`.
template <typename Append>
void ReadTextList(const ProfileFile& ini, std::string_view section, std::string_view countKey,
                  std::string_view key, std::uint32_t max, Append append) {
  // The count only bounds the search. A count of -1 is a very large unsigned number and becomes
  // max, so each index below max is tried; missing keys read as empty texts and are skipped.
  const int n = Limited(ini.GetInt(section, countKey, 0), 0, max);
  for (int i = 0; i < n; ++i) {
    auto text = ini.GetString(section, Indexed(key, i), "");
    // Gaps close up: with texts at 0 and 2 and nothing at 1, append is called twice, and the
    // indexes from the file are not passed on.
    if (!text.empty()) append(std::move(text));
  }
}

// Writes entries 0 .. count-1, each got by `get(i, text)`.
template <typename Get>
void WriteTextList(ProfileFile& ini, std::string_view section, std::string_view countKey,
                   std::string_view key, int count, Get get) {
  // The count alone tells a later read where the list ends. When a list shrinks from five entries
  // to three, the keys numbered 3 and 4 stay in the file but are not read, because the count now
  // says 3.
  ini.WriteString(section, countKey, std::to_string(count));
  std::string text;
  for (int i = 0; i < count && get(i, text); ++i) ini.WriteString(section, Indexed(key, i), text);
}

// Any non-zero value is written as 1, the same form that LoadLocked gives a switch when it reads
// one.
std::string Switch(int value) { return value != 0 ? "1" : "0"; }

}  // namespace

ProxySettings::ProxySettings() : profilePath(DefaultProfilePath()) {
  for (const ProfileKey& key : ProfileKeys()) {
    if (key.IsNumber()) NumberOf(key) = key.numberDefault;
    if (key.form == ProfileKey::Form::kText) this->*key.text = key.textDefault;
  }
}

ProxySettings::~ProxySettings() = default;

// The function-local static is initialised once, even when several threads make the first call
// together.
ProxySettings& GetProxySettings() {
  // Never destroyed: worker threads that outlive main's return must not find
  // the store gone.
  static ProxySettings* const settings = new ProxySettings();
  return *settings;
}

// ---- Profile -------------------------------------------------------------

std::filesystem::path ProxySettings::DefaultProfilePath() {
  // Only the executable's directory is considered here. A place chosen by ProfileLocation::Choose
  // has to be handed in through SetProfilePath or Load(path). When the directory is unknown the
  // path stays empty, and Save() then returns false.
  const std::filesystem::path dir = ProfileLocation::ExecutableDir();
  if (dir.empty()) return {};
  return dir / ProfileLocation::kProfileName;
}

std::string ProxySettings::ResolveLogName(std::string_view name) const {
  // GetProfilePath hands back a copy taken under the lock, so the path work itself runs without
  // it.
  return ProfileLocation::ResolveAgainstProfile(name, GetProfilePath());
}

void ProxySettings::SetProfilePath(const std::filesystem::path& path) {
  Guard guard(lock);
  profilePath = path;
}

std::filesystem::path ProxySettings::GetProfilePath() const {
  Guard guard(lock);
  return profilePath;
}

bool ProxySettings::IsLoaded() const {
  Guard guard(lock);
  return loaded;
}

// Takes effect at the next Load or Reload; the own addresses already given to the client list stay
// until then.
void ProxySettings::SetLocalAddressSource(std::function<std::vector<std::string>()> source) {
  Guard guard(lock);
  localAddressSource = std::move(source);
}

void ProxySettings::SetLocalAddressSource(std::function<std::string()> source) {
  if (!source) {
    // An empty function has to be passed on as an empty one. Wrapped in the lambda below it would
    // look like a usable source, and calling it would throw instead of falling back to
    // FindLocalAddresses.
    SetLocalAddressSource(std::function<std::vector<std::string>()>());
    return;
  }
  // Adapts a source of one address to the list form. An empty answer becomes an empty list, not a
  // list holding one empty text.
  SetLocalAddressSource([one = std::move(source)]() -> std::vector<std::string> {
    std::string address = one();
    if (address.empty()) return {};
    return {std::move(address)};
  });
}

// Walks the system's interface list and returns each IPv4 and IPv6 address once, in the order
// first met. Loopback addresses are not filtered out. When the system cannot give the list the
// result is empty, which callers cannot tell from a computer without addresses.
std::vector<std::string> ProxySettings::FindLocalAddresses() {
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return {};
  std::vector<IpAddress> found;
  for (const ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
    // getifaddrs may leave ifa_addr null for an interface that has no address, so this test must
    // come before the family is read.
    if (i->ifa_addr == nullptr) continue;
    std::optional<IpAddress> address;
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      // s_addr is in network byte order, so its bytes in memory are already in the order the
      // address is written: 127, 0, 0, 1 for 127.0.0.1.
      address = IpAddress::FromV4Bytes(reinterpret_cast<const std::uint8_t*>(&in->sin_addr.s_addr));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      address = IpAddress::FromV6Bytes(in6->sin6_addr.s6_addr);
    }
    // Other address families, such as link-layer entries, leave address unset and are passed over.
    // The search drops an address that several interfaces share.
    if (address && std::find(found.begin(), found.end(), *address) == found.end()) {
      found.push_back(*address);
    }
  }
  ::freeifaddrs(interfaces);
  std::vector<std::string> texts;
  for (const auto& address : found) texts.push_back(address.ToString());
  return texts;
}

bool ProxySettings::Load(const std::filesystem::path& path) {
  SetProfilePath(path);
  return Load();
}

namespace {

// This computer's own addresses as `source` (or the system) names them.
// Asking the system may take a while: callers run it outside the lock.
std::vector<IpAddress> OwnAddresses(const std::function<std::vector<std::string>()>& source) {
  std::vector<IpAddress> own;
  for (const auto& text : source ? source() : ProxySettings::FindLocalAddresses()) {
    // A text that does not parse as an address is left out without failing the load.
    if (auto address = IpAddress::Parse(text)) own.push_back(*address);
  }
  return own;
}

}  // namespace

bool ProxySettings::Load() {
  std::function<std::vector<std::string>()> source;
  {
    Guard guard(lock);
    source = localAddressSource;
  }
  std::vector<IpAddress> own = OwnAddresses(source);
  Guard guard(lock);
  clientList.SetOwnAddresses(std::move(own));
  // An unreadable profile reads like a missing one: every setting takes its
  // default.
  std::string text;
  const auto state = ProfileFile::ReadBytes(profilePath, text);
  ProfileFile ini;
  ini.Parse(text);
  return LoadLocked(ini, state == ProfileFile::FileState::kRead
                             ? std::optional<std::string>(std::move(text))
                             : std::nullopt);
}

std::string_view ProxySettings::MissingSection(const ProfileFile& ini) {
  for (const ProfileKey& key : ProfileKeys()) {
    if (ReloadNeedsSection(key.section) && !ini.HasSection(key.section)) return key.section;
  }
  return {};
}

ProxySettings::ReloadResult ProxySettings::Reload() {
  std::function<std::vector<std::string>()> source;
  std::filesystem::path path;
  {
    Guard guard(lock);
    source = localAddressSource;
    path = profilePath;
  }
  // Read before anything changes: a profile that is gone, cannot be read or
  // is not whole must not turn the running settings into defaults.
  ReloadResult result;
  std::error_code error;
  std::string text;
  if (!std::filesystem::is_regular_file(path, error) ||
      ProfileFile::ReadBytes(path, text) != ProfileFile::FileState::kRead) {
    return result;
  }
  ProfileFile ini;
  ini.Parse(text);
  result.missingSection = MissingSection(ini);
  if (!result.missingSection.empty()) return result;
  std::vector<IpAddress> own = OwnAddresses(source);
  std::unique_lock<std::recursive_mutex> guard(lock);
  if (profilePath != path) return result;  // moved meanwhile: what was read is not the profile
  clientList.SetOwnAddresses(std::move(own));
  const int offlineBefore = offlineMode.load();
  result.applied = LoadLocked(ini, std::move(text));
  const int offlineAfter = offlineMode.load();
  if (offlineBefore != offlineAfter && offlineWatcher) {
    std::function<void(int)> watcher = offlineWatcher;
    guard.unlock();
    watcher(offlineAfter);
  }
  return result;
}

bool ProxySettings::SetOfflineMode(int value) {
  std::function<void(int)> watcher;
  {
    Guard guard(lock);
    if (offlineMode.exchange(value) == value) return true;
    watcher = offlineWatcher;
  }
  if (watcher) watcher(value);
  return true;
}

void ProxySettings::SetOfflineWatcher(std::function<void(int)> watcher) {
  Guard guard(lock);
  offlineWatcher = std::move(watcher);
}

std::atomic<int>& ProxySettings::NumberOf(const ProfileKey& key) {
  return key.number != nullptr ? this->*key.number : window.*key.windowNumber;
}

const std::atomic<int>& ProxySettings::NumberOf(const ProfileKey& key) const {
  return key.number != nullptr ? this->*key.number : window.*key.windowNumber;
}

void ProxySettings::LoadKey(const ProfileFile& ini, const ProfileKey& key) {
  using Form = ProfileKey::Form;
  if (key.form == Form::kList) {
    // A count key with no limit is written for the record only.
    if (key.max > 0) {
      NoteIfClamped(ini, key, Limited(ini.GetInt(key.section, key.key, 0), 0, key.max));
    }
    (this->*key.loadList)(ini, key);
    return;
  }
  if (key.form == Form::kText) {
    this->*key.text = ini.GetString(key.section, key.key, key.textDefault);
    return;
  }
  const std::uint32_t read =
      ini.GetInt(key.section, key.key, static_cast<std::uint32_t>(key.numberDefault));
  int value = static_cast<int>(read);
  if (key.form == Form::kSwitch) value = read != 0 ? 1 : 0;
  if (key.form == Form::kLimited) value = Limited(read, key.min, key.max);
  if (key.form == Form::kOrigin) value = WindowSettings::LimitOrigin(value);
  if (key.form == Form::kLimited || key.form == Form::kOrigin) NoteIfClamped(ini, key, value);
  NumberOf(key) = value;
}

namespace {

// Whether `text` is the decimal form of `value`: an optional sign, then
// digits only (leading zeros allowed).
bool SpellsNumber(std::string_view text, int value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size() && number == value;
}

}  // namespace

void ProxySettings::NoteIfClamped(const ProfileFile& ini, const ProfileKey& key, int used) {
  const std::optional<std::string> read = ini.GetString(key.section, key.key);
  // A missing key or an empty value gives the default: nothing was written
  // that could not be taken.
  if (!read || read->empty() || SpellsNumber(*read, used)) return;
  clamped.push_back(ClampedValue{std::string(key.section), std::string(key.key), *read, used});
}

bool ProxySettings::LoadLocked(const ProfileFile& ini, std::optional<std::string> fileText) {
  clamped.clear();
  for (const ProfileKey& key : ProfileKeys()) LoadKey(ini, key);
  loaded = true;
  NoteSynced(std::move(fileText));
  return true;
}

void ProxySettings::NoteSynced(std::optional<std::string> fileText) {
  syncedText = std::move(fileText);
  syncedKeys.clear();
  for (const ProfileKey& key : ProfileKeys()) syncedKeys.push_back(Rendered(key));
  keepingOutsideEdit = false;
}

std::string ProxySettings::Rendered(const ProfileKey& key) const {
  ProfileFile lines;
  SaveKey(lines, key);
  return lines.Text();
}

std::vector<ProxySettings::ClampedValue> ProxySettings::ClampedAtLoad() const {
  Guard guard(lock);
  return clamped;
}

ProxySettings::SaveReport ProxySettings::LastSave() const {
  Guard guard(lock);
  return lastSave;
}

void ProxySettings::LoadReadCacheDirs(const ProfileFile& ini, const ProfileKey& row) {
  readCacheDirs.Clear();
  ReadTextList(ini, row.section, row.key, "ReadCacheDir", row.max,
               [&](std::string text) { readCacheDirs.Append(std::move(text)); });
}

void ProxySettings::LoadClientList(const ProfileFile& ini, const ProfileKey& row) {
  clientList.Clear();
  ReadTextList(ini, row.section, row.key, "ClientAddr", row.max,
               [&](std::string text) { clientList.Append(std::move(text)); });
}

void ProxySettings::LoadDenyList(const ProfileFile& ini, const ProfileKey& row) {
  const int n = Limited(ini.GetInt(row.section, row.key, 0), 0, row.max);
  denyList.Clear();
  for (int i = 0; i < n; ++i) {
    DenyEntry entry(ini.GetString(row.section, Indexed("DenyUrl", i), ""),
                    ini.GetString(row.section, Indexed("DenyExt", i), ""),
                    ini.GetInt(row.section, Indexed("DenyExcept", i), 0) != 0 ? 1 : 0);
    // A record with an empty url would refuse every request.
    if (!entry.url.empty()) denyList.Append(std::move(entry));
  }
}

void ProxySettings::LoadReqFilters(const ProfileFile& ini, const ProfileKey& row) {
  reqFilters.Clear();
  // Only the Referer switch is kept for requests; the other keys of the
  // section are written for the record but never read back.
  if (ascii::EqualsIgnoreCase(ini.GetString(row.section, "ReqHeader00", ""), "referer")) {
    reqFilters.Append(HeaderFilterEntry("Referer", 1, ""));
  }
}

void ProxySettings::LoadResFilters(const ProfileFile& ini, const ProfileKey& row) {
  const int n = Limited(ini.GetInt(row.section, row.key, 0), 0, row.max);
  resFilters.Clear();
  for (int i = 0; i < n; ++i) {
    auto name = ini.GetString(row.section, Indexed("ResHeader", i), "");
    if (ClassifyResponseField(name) != FieldClass::FieldFilterable || name.empty()) continue;
    resFilters.Append(HeaderFilterEntry(
        std::move(name), ini.GetInt(row.section, Indexed("ResDel", i), 0) != 0 ? 1 : 0,
        ini.GetString(row.section, Indexed("ResVal", i), "")));
  }
}

bool ProxySettings::Save() {
  Guard guard(lock);
  return SaveLocked(profilePath);
}

// Writes to the given file without making it the store's profile; profilePath, and with it later
// calls of Save() and Reload, stay as they are.
bool ProxySettings::Save(const std::filesystem::path& path) {
  Guard guard(lock);
  return SaveLocked(path);
}

void ProxySettings::SaveKey(ProfileFile& ini, const ProfileKey& key) const {
  using Form = ProfileKey::Form;
  if (key.form == Form::kList) {
    (this->*key.saveList)(ini, key);
  } else if (key.form == Form::kText) {
    ini.WriteString(key.section, key.key, this->*key.text);
  } else {
    const int value = NumberOf(key);
    ini.WriteString(key.section, key.key, key.form == Form::kSwitch ? Switch(value) : Number(value));
  }
}

bool ProxySettings::SaveLocked(const std::filesystem::path& path) {
  // A store that never read the profile holds only defaults; writing them
  // would wipe the user's settings.
  if (!loaded || path.empty()) return false;
  std::string text;
  const auto state = ProfileFile::ReadBytes(path, text);
  if (state == ProfileFile::FileState::kFailed) return false;
  ProfileFile ini;
  ini.Parse(text);
  const bool profile = path == profilePath;
  if (profile) {
    const auto onDisk = state == ProfileFile::FileState::kRead
                            ? std::optional<std::string>(std::move(text))
                            : std::nullopt;
    if (keepingOutsideEdit || onDisk != syncedText) return SaveChangedKeys(ini, path);
    lastSave = SaveReport{};
  }
  for (const ProfileKey& key : ProfileKeys()) SaveKey(ini, key);
  if (!ini.Write(path)) return false;
  if (profile) {
    lastSave.written = true;
    NoteSynced(ini.Text());
  }
  return true;
}

bool ProxySettings::SaveChangedKeys(ProfileFile& ini, const std::filesystem::path& path) {
  lastSave = SaveReport{};
  lastSave.keptOutsideEdit = true;
  const auto keys = ProfileKeys();
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (Rendered(keys[i]) == syncedKeys[i]) continue;
    SaveKey(ini, keys[i]);
    changed.push_back(i);
    lastSave.keysWritten.push_back("[" + std::string(keys[i].section) + "] " +
                                   std::string(keys[i].key));
  }
  if (changed.empty() || !ini.Write(path)) return false;
  lastSave.written = true;
  for (std::size_t i : changed) syncedKeys[i] = Rendered(keys[i]);
  syncedText = ini.Text();
  keepingOutsideEdit = true;
  return true;
}

void ProxySettings::SaveReadCacheDirs(ProfileFile& ini, const ProfileKey& row) const {
  WriteTextList(ini, row.section, row.key, "ReadCacheDir", readCacheDirs.Count(),
                [&](int i, std::string& text) { return GetReadCacheDirLocked(i, text); });
}

void ProxySettings::SaveClientList(ProfileFile& ini, const ProfileKey& row) const {
  WriteTextList(ini, row.section, row.key, "ClientAddr", clientList.Count(),
                [&](int i, std::string& text) { return clientList.Get(i, text); });
}

void ProxySettings::SaveDenyList(ProfileFile& ini, const ProfileKey& row) const {
  const auto& denied = denyList.Records();
  ini.WriteString(row.section, row.key, std::to_string(denied.size()));
  for (std::size_t i = 0; i < denied.size(); ++i) {
    ini.WriteString(row.section, Indexed("DenyUrl", i), denied[i].url);
    ini.WriteString(row.section, Indexed("DenyExt", i), denied[i].extensions);
    ini.WriteString(row.section, Indexed("DenyExcept", i), Switch(denied[i].passListed));
  }
}

void ProxySettings::SaveReqFilters(ProfileFile& ini, const ProfileKey& row) const {
  const auto& requestFields = reqFilters.Records();
  ini.WriteString(row.section, row.key, std::to_string(requestFields.size()));
  for (std::size_t i = 0; i < requestFields.size(); ++i) {
    // One fixed key for the name: the request side keeps a single switch.
    ini.WriteString(row.section, "ReqHeader00", requestFields[i].name);
    ini.WriteString(row.section, Indexed("ReqDel", i), Switch(requestFields[i].deleteField));
    ini.WriteString(row.section, Indexed("ReqVal", i), requestFields[i].value);
  }
  // Load reads the switch from ReqHeader00 alone, whatever the count says: a
  // name left there from an earlier save would switch it on again at the
  // next start.
  if (requestFields.empty() && ini.GetString(row.section, "ReqHeader00")) {
    ini.WriteString(row.section, "ReqHeader00", "");
  }
}

void ProxySettings::SaveResFilters(ProfileFile& ini, const ProfileKey& row) const {
  const auto& responseFields = resFilters.Records();
  ini.WriteString(row.section, row.key, std::to_string(responseFields.size()));
  for (std::size_t i = 0; i < responseFields.size(); ++i) {
    ini.WriteString(row.section, Indexed("ResHeader", i), responseFields[i].name);
    ini.WriteString(row.section, Indexed("ResDel", i), Switch(responseFields[i].deleteField));
    ini.WriteString(row.section, Indexed("ResVal", i), responseFields[i].value);
  }
}

// An absent path means the configured cache directory, but a path that is present and empty is
// refused. GetCacheDir takes the lock just for its copy, so the file system is asked without
// holding it.
bool ProxySettings::CheckCacheDir(TextArg path) const {
  std::string dir = path ? std::string(path.value()) : GetCacheDir();
  // c_str() would end at an embedded null character, and stat would then judge a shorter path than
  // the one given.
  if (dir.empty() || dir.find('\0') != std::string::npos) return false;
  if (dir.back() != '/') dir += '/';
  // The directory's own "." entry exists only for a directory.
  dir += '.';
  struct stat found {};
  // stat follows symbolic links, so a link to a directory is accepted. For "/var/cache" the path
  // tested is "/var/cache/.".
  if (::stat(dir.c_str(), &found) != 0 || !S_ISDIR(found.st_mode)) return false;
  // The root of the file system is no place for a cache tree.
  struct stat root {};
  // Device and inode together identify a directory, so other spellings of the root, such as
  // "/tmp/.." or a link to it, are recognised where a comparison of texts would miss them.
  if (::stat("/", &root) == 0 && root.st_dev == found.st_dev && root.st_ino == found.st_ino) {
    return false;
  }
  return true;
}

// ---- Single settings -----------------------------------------------------

std::string ProxySettings::Copy(const std::string& member) const {
  Guard guard(lock);
  return member;
}

bool ProxySettings::Store(std::string& member, TextArg text, bool emptyAllowed) {
  if (!text) return false;
  if (!emptyAllowed && text.value().empty()) return false;
  Guard guard(lock);
  try {
    member.assign(text.value());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

std::vector<std::string> ProxySettings::GetLocalAddresses() const {
  Guard guard(lock);
  std::vector<std::string> texts;
  for (const auto& address : clientList.OwnAddresses()) texts.push_back(address.ToString());
  return texts;
}

bool ProxySettings::IsPassHost(std::string_view host) const {
  Guard guard(lock);
  return PassHostMatch(host, passHosts);
}

bool ProxySettings::IsTunnelPortAllowed(int port) const {
  Guard guard(lock);
  std::string_view list(tunnelPorts);
  while (!list.empty()) {
    const std::size_t end = std::min(list.find(';'), list.size());
    std::string_view item = list.substr(0, end);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    int value = 0;
    bool digits = !item.empty() && item.size() <= 5;
    for (char c : item) {
      if (c < '0' || c > '9') digits = false;
      else value = value * 10 + (c - '0');
    }
    if (digits && value == port) return true;
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return false;
}

// ---- Lists ---------------------------------------------------------------

bool ProxySettings::GetReadCacheDirLocked(int i, std::string& text) const {
  const std::string* found = readCacheDirs.At(i);
  if (found == nullptr) return false;
  text = *found;
  return true;
}

bool ProxySettings::GetClientAddr(int i, std::string& text) const {
  Guard guard(lock);
  return clientList.Get(i, text);
}

bool ProxySettings::SetClientAddr(int i, TextArg text) {
  Guard guard(lock);
  return clientList.Set(i, text);
}

int ProxySettings::ClientAddrCount() const {
  Guard guard(lock);
  return clientList.Count();
}

bool ProxySettings::GetReadCacheDir(int i, std::string& text) const {
  Guard guard(lock);
  return GetReadCacheDirLocked(i, text);
}

bool ProxySettings::SetReadCacheDir(int i, TextArg text) {
  Guard guard(lock);
  // Whether a text was given is passed separately from the text itself, which is read only if the
  // list calls the lambda.
  return readCacheDirs.Set(i, text.has_value(), [&] { return std::string(text.value()); });
}

int ProxySettings::ReadCacheDirCount() const {
  Guard guard(lock);
  return readCacheDirs.Count();
}

// Returns the whole list as one snapshot. Fetching it entry by entry through GetReadCacheDir could
// mix two states if another thread changes the list between the calls.
std::vector<std::string> ProxySettings::ReadCacheDirs() const {
  Guard guard(lock);
  return readCacheDirs.Items();
}

bool ProxySettings::GetDenyEntry(int i, std::string& url, std::string& extensions,
                                 int& passListed) const {
  // The entry is copied under the lock by the other overload and taken apart after it is released.
  // The three outputs are untouched when there is no entry i.
  DenyEntry entry;
  if (!GetDenyEntry(i, entry)) return false;
  url = std::move(entry.url);
  extensions = std::move(entry.extensions);
  passListed = entry.passListed;
  return true;
}

bool ProxySettings::GetDenyEntry(int i, DenyEntry& entry) const {
  Guard guard(lock);
  return denyList.Get(i, entry);
}

bool ProxySettings::SetDenyEntry(int i, TextArg url, std::string_view extensions,
                                 int passListed) {
  Guard guard(lock);
  return denyList.Set(i, url, extensions, passListed);
}

int ProxySettings::DenyEntryCount() const {
  Guard guard(lock);
  return denyList.Count();
}

namespace {

// Serves both filter lists; the caller holds the lock. The outputs are assigned only after the
// entry was found, so they keep their values on false.
bool CopyFilter(const HeaderFilterList& list, int i, std::string& name, std::string& value,
                int& deleteField) {
  HeaderFilterEntry entry;
  if (!list.Get(i, entry)) return false;
  name = std::move(entry.name);
  value = std::move(entry.value);
  deleteField = entry.deleteField;
  return true;
}

}  // namespace

bool ProxySettings::GetReqFilter(int i, std::string& name, std::string& value,
                                 int& deleteField) const {
  Guard guard(lock);
  return CopyFilter(reqFilters, i, name, value, deleteField);
}

bool ProxySettings::GetReqFilter(int i, HeaderFilterEntry& entry) const {
  Guard guard(lock);
  return reqFilters.Get(i, entry);
}

bool ProxySettings::SetReqFilter(int i, TextArg name, std::string_view value, int deleteField) {
  Guard guard(lock);
  return reqFilters.Set(i, name, value, deleteField);
}

int ProxySettings::ReqFilterCount() const {
  Guard guard(lock);
  return reqFilters.Count();
}

bool ProxySettings::GetResFilter(int i, std::string& name, std::string& value,
                                 int& deleteField) const {
  Guard guard(lock);
  return CopyFilter(resFilters, i, name, value, deleteField);
}

bool ProxySettings::GetResFilter(int i, HeaderFilterEntry& entry) const {
  Guard guard(lock);
  return resFilters.Get(i, entry);
}

bool ProxySettings::SetResFilter(int i, TextArg name, std::string_view value, int deleteField) {
  Guard guard(lock);
  return resFilters.Set(i, name, value, deleteField);
}

int ProxySettings::ResFilterCount() const {
  Guard guard(lock);
  return resFilters.Count();
}

// ---- Matching rules ------------------------------------------------------

bool ProxySettings::ExtensionListMatch(std::string_view extension, std::string_view list) {
  // The namespace has to be named: inside the class the plain name finds this member first, and it
  // would call itself without end.
  return korvane::ExtensionListMatch(extension, list);
}

bool ProxySettings::IsForceCacheExt(std::string_view extension) const {
  Guard guard(lock);
  return korvane::ExtensionListMatch(extension, forceCacheExt);
}

bool ProxySettings::IsNoCacheExt(std::string_view extension) const {
  Guard guard(lock);
  return korvane::ExtensionListMatch(extension, noCacheExt);
}

bool ProxySettings::IsUrlDenied(std::string_view url, std::string_view extension) const {
  // The lock is held for the whole match, so a reload that clears and refills the list cannot be
  // seen halfway.
  Guard guard(lock);
  return denyList.IsDenied(url, extension);
}

bool ProxySettings::IsClientAllowed(std::string_view address) const {
  // Own addresses and allowed clients are replaced under a single lock by Load and Reload, so a
  // decision here rests on one matching pair of them.
  Guard guard(lock);
  return clientList.IsAllowed(address);
}

FieldClass ProxySettings::ClassifyRequestField(TextArg name) {
  // No lock is needed, as the answer uses nothing from the store; this also lets LoadLocked use
  // the response counterpart while it is filling the lists.
  return HeaderFilterList::ClassifyRequestField(name);
}

FieldClass ProxySettings::ClassifyResponseField(TextArg name) {
  return HeaderFilterList::ClassifyResponseField(name);
}

}  // namespace korvane
