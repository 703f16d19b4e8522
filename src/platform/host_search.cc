// Directory search on a host tree. The DOS names of a directory depend on all
// its names, so a listing reads the whole directory, maps the names, then
// stats each entry (without following links). Resolving a DOS path reads each
// directory on the way, unless the cache still holds it; a component that
// exists under its exact upper-case name as a real directory is taken without
// reading its parent, since such a name always keeps itself in the mapping
// (upper case sorts first among the spellings of one name).
#include "platform/host_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos_names.h"
#include "platform/dos_time.h"
#include "platform/upper_case.h"

namespace cdindex {
namespace {


// Owns a file descriptor.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int OpenDirectory(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The names of the directory open as fd that take part in the name mapping:
// all but ".", ".." and symbolic links, with whether each is a directory.
// Read in large batches straight from the kernel (no stream buffer to
// allocate per directory). False when the directory cannot be read.
bool ReadNames(int fd, std::vector<std::string>* names, std::vector<bool>* directories) {
  alignas(8) char buffer[32768];
  for (;;) {
    const ssize_t n = getdents64(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buffer + at);
      at += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      unsigned char type = d->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      if (type == DT_LNK) continue;
      names->emplace_back(name);
      directories->push_back(type == DT_DIR);
    }
  }
}

bool IsRealDirectory(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

timespec Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// Reads the names of dir with their DOS names; records its subdirectories in
// the cache when there is one. False when dir cannot be read.
bool ReadDirectory(const std::string& dir, HostDirectoryCache* cache, int fd,
                   std::vector<std::string>* names, std::vector<bool>* directories,
                   std::vector<std::string>* dos_names) {
  if (fd < 0) return false;
  struct stat st;
  const bool have_status = cache != nullptr && fstat(fd, &st) == 0;
  const timespec read_time = cache != nullptr ? Now() : timespec{};
  if (!ReadNames(fd, names, directories)) return false;
  *dos_names = MapDosNames(*names);
  if (cache != nullptr && have_status) {
    std::map<std::string, std::string> subdirectories;
    for (size_t i = 0; i < names->size(); ++i)
      if ((*directories)[i]) subdirectories.emplace((*dos_names)[i], (*names)[i]);
    cache->Store(dir, st, read_time, std::move(subdirectories));
  }
  return true;
}

// The host name of the subdirectory of dir whose DOS name is dos_name.
std::optional<std::string> FindSubdirectory(const std::string& dir, const std::string& dos_name,
                                            HostDirectoryCache* cache) {
  const std::string wanted = UpperAscii(dos_name);
  if (wanted == dos_name && IsPlainDosName(wanted) && IsRealDirectory(dir + "/" + wanted))
    return wanted;
  if (cache != nullptr) {
    bool known = false;
    std::optional<std::string> cached = cache->Find(dir, wanted, &known);
    if (known) return cached;
  }
  OwnedFd fd(OpenDirectory(dir));
  std::vector<std::string> names;
  std::vector<bool> directories;
  std::vector<std::string> dos_names;
  if (!ReadDirectory(dir, cache, fd.get(), &names, &directories, &dos_names))
    return std::nullopt;
  for (size_t i = 0; i < names.size(); ++i) {
    if (dos_names[i] != wanted) continue;
    if (!directories[i]) return std::nullopt;
    return names[i];
  }
  return std::nullopt;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Directories changed less than this before they were read are not cached:
// a further change within the timestamp granularity would leave the same
// times behind.
constexpr time_t kSettleSeconds = 2;
constexpr size_t kMaxCachedDirectories = 4096;

}  // namespace

std::optional<std::string> HostDirectoryCache::Find(const std::string& dir,
                                                    const std::string& dos_name,
                                                    bool* known) const {
  *known = false;
  const auto it = entries_.find(dir);
  if (it == entries_.end()) return std::nullopt;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return std::nullopt;
  const Entry& e = it->second;
  if (st.st_dev != e.device || st.st_ino != e.inode || !SameTime(st.st_mtim, e.modified) ||
      !SameTime(st.st_ctim, e.changed))
    return std::nullopt;
  *known = true;
  const auto sub = e.subdirectories.find(dos_name);
  if (sub == e.subdirectories.end()) return std::nullopt;
  return sub->second;
}

void HostDirectoryCache::Store(const std::string& dir, const struct stat& st,
                               const timespec& read_time,
                               std::map<std::string, std::string> subdirectories) {
  const time_t settled = read_time.tv_sec - kSettleSeconds;
  if (st.st_mtim.tv_sec >= settled || st.st_ctim.tv_sec >= settled) {
    entries_.erase(dir);
    return;
  }
  if (entries_.size() >= kMaxCachedDirectories) entries_.clear();
  Entry& e = entries_[dir];
  e.device = st.st_dev;
  e.inode = st.st_ino;
  e.modified = st.st_mtim;
  e.changed = st.st_ctim;
  e.subdirectories = std::move(subdirectories);
}

namespace {

// An 8.3 name as the 11 bytes of its padded base and extension, big-endian
// in two integers: comparing those is comparing the names in disc order.
struct DiscOrderKey {
  uint64_t high = 0;  // the base's 8 bytes
  uint32_t low = 0;   // the extension's 3 bytes
  uint32_t index = 0;
  bool operator<(const DiscOrderKey& other) const {
    return high != other.high ? high < other.high : low < other.low;
  }
};

bool MakeDiscOrderKey(const std::string& name, DiscOrderKey* key) {
  const size_t dot = name.find('.');
  const size_t base = dot == std::string::npos ? name.size() : dot;
  const size_t ext = dot == std::string::npos ? 0 : name.size() - dot - 1;
  if (base > 8 || ext > 3) return false;
  key->high = 0;
  for (size_t i = 0; i < 8; ++i)
    key->high = key->high << 8 | (i < base ? static_cast<unsigned char>(name[i]) : ' ');
  key->low = 0;
  for (size_t i = 0; i < 3; ++i)
    key->low = key->low << 8 | (i < ext ? static_cast<unsigned char>(name[dot + 1 + i]) : ' ');
  return true;
}

// Sorts by IsoNameLess on the DOS names: through fixed-size keys when every
// name is an 8.3 name (as the name mapping makes them), moving each entry once.
void SortInDiscOrder(std::vector<HostEntry>* entries) {
  std::vector<DiscOrderKey> keys(entries->size());
  for (size_t i = 0; i < entries->size(); ++i) {
    if (!MakeDiscOrderKey((*entries)[i].entry.name, &keys[i])) {
      std::sort(entries->begin(), entries->end(), [](const HostEntry& a, const HostEntry& b) {
        return IsoNameLess(a.entry.name, b.entry.name);
      });
      return;
    }
    keys[i].index = static_cast<uint32_t>(i);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<HostEntry> sorted;
  sorted.reserve(entries->size());
  for (const DiscOrderKey& key : keys) sorted.push_back(std::move((*entries)[key.index]));
  *entries = std::move(sorted);
}

}  // namespace

// The entries read by ReadDirectory, in disc order, their status not yet
// taken.
static std::vector<HostEntry> NamedEntries(std::vector<std::string>* names,
                                           const std::vector<bool>& directories,
                                           std::vector<std::string>* dos_names) {
  std::vector<HostEntry> entries(names->size());
  for (size_t i = 0; i < names->size(); ++i) {
    entries[i].host_name = std::move((*names)[i]);
    entries[i].entry.name = std::move((*dos_names)[i]);
    entries[i].entry.attributes = directories[i] ? kAttrDirectory : 0;
  }
  SortInDiscOrder(&entries);
  return entries;
}

bool StatEntryAt(int fd, HostEntry* e, LocalStampCache* stamps) {
  struct stat st;
  if (fstatat(fd, e->host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(st.st_mode)) return false;  // replaced by a link since it was read
  e->entry.attributes = DosAttributesFromMode(e->host_name, st.st_mode);
  const DosStamp stamp =
      stamps != nullptr ? stamps->Stamp(st.st_mtim.tv_sec) : DosStampFromTime(st.st_mtim.tv_sec);
  e->entry.date = stamp.date;
  e->entry.time = stamp.time;
  e->entry.size = S_ISREG(st.st_mode) ? DosSize(st.st_size) : 0;
  return true;
}

// The entries of the directory open as fd, their names read, with their
// status; those that are gone are left out.
static std::vector<HostEntry> StatEntries(int fd, std::vector<HostEntry> entries) {
  size_t kept = 0;
  for (HostEntry& e : entries) {
    if (!StatEntryAt(fd, &e)) continue;
    if (&entries[kept] != &e) entries[kept] = std::move(e);
    ++kept;
  }
  entries.resize(kept);
  return entries;
}

std::optional<std::vector<HostEntry>> ListHostDirectory(const std::string& host_dir,
                                                        HostDirectoryCache* cache) {
  OwnedFd fd(OpenDirectory(host_dir));
  std::vector<std::string> names;
  std::vector<bool> directories;
  std::vector<std::string> dos_names;
  if (!ReadDirectory(host_dir, cache, fd.get(), &names, &directories, &dos_names))
    return std::nullopt;
  return StatEntries(fd.get(), NamedEntries(&names, directories, &dos_names));
}

std::optional<std::vector<HostEntry>> ReadDirectoryAt(int fd) {
  std::vector<std::string> names;
  std::vector<bool> directories;
  std::vector<std::string> dos_names;
  if (!ReadDirectory(std::string(), nullptr, fd, &names, &directories, &dos_names))
    return std::nullopt;
  return NamedEntries(&names, directories, &dos_names);
}

std::optional<std::vector<HostEntry>> ListDirectoryAt(int fd) {
  std::optional<std::vector<HostEntry>> entries = ReadDirectoryAt(fd);
  if (!entries) return std::nullopt;
  return StatEntries(fd, std::move(*entries));
}

std::optional<std::string> ResolveHostDirectory(const std::string& root,
                                                const std::vector<std::string>& path,
                                                HostDirectoryCache* cache) {
  std::string dir = root;
  for (const std::string& component : path) {
    std::optional<std::string> host_name = FindSubdirectory(dir, component, cache);
    if (!host_name) return std::nullopt;
    dir += "/" + *host_name;
  }
  return dir;
}

std::optional<std::vector<DirEntry>> SearchHostTree(const std::string& root,
                                                    const std::vector<std::string>& path,
                                                    HostDirectoryCache* cache) {
  const std::optional<std::string> dir = ResolveHostDirectory(root, path, cache);
  if (!dir) return std::nullopt;
  std::optional<std::vector<HostEntry>> listed = ListHostDirectory(*dir, cache);
  if (!listed) return std::nullopt;
  std::vector<DirEntry> entries;
  entries.reserve(listed->size());
  for (HostEntry& e : *listed) entries.push_back(std::move(e.entry));
  return entries;
}

}  // namespace cdindex
