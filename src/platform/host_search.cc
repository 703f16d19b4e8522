// Directory search on a host tree. The DOS names of a directory depend on all
// its names, so a listing reads the whole directory, maps the names, then
// stats each entry (without following links). Resolving a DOS path reads each
// directory on the way; a component that exists under its exact upper-case
// name as a real directory is taken without reading its parent, since such a
// name always keeps itself in the mapping (upper case sorts first among the
// spellings of one name).
#include "platform/host_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos_names.h"
#include "platform/dos_time.h"

namespace cdindex {
namespace {

struct RawName {
  std::string name;
  unsigned char type;  // d_type: DT_DIR, DT_REG ..., DT_UNKNOWN
};

// Owns a directory stream.
class DirStream {
 public:
  explicit DirStream(const std::string& path) : dir_(opendir(path.c_str())) {}
  ~DirStream() {
    if (dir_ != nullptr) closedir(dir_);
  }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// The names of a directory that take part in the name mapping: all but ".",
// ".." and symbolic links. False when the directory cannot be read.
bool ReadNames(DIR* dir, std::vector<RawName>* names) {
  const int fd = dirfd(dir);
  errno = 0;
  while (const dirent* d = readdir(dir)) {
    const std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_LNK) continue;
    names->push_back(RawName{std::string(name), type});
  }
  return errno == 0;
}

std::vector<std::string> DosNamesOf(const std::vector<RawName>& names) {
  std::vector<std::string> host_names;
  host_names.reserve(names.size());
  for (const RawName& n : names) host_names.push_back(n.name);
  return MapDosNames(host_names);
}

bool IsRealDirectory(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The host name of the subdirectory of dir whose DOS name is dos_name.
std::optional<std::string> FindSubdirectory(const std::string& dir, const std::string& dos_name) {
  const std::string wanted = UpperAscii(dos_name);
  if (wanted == dos_name && IsPlainDosName(wanted) && IsRealDirectory(dir + "/" + wanted))
    return wanted;
  DirStream stream(dir);
  if (stream.get() == nullptr) return std::nullopt;
  std::vector<RawName> names;
  if (!ReadNames(stream.get(), &names)) return std::nullopt;
  const std::vector<std::string> dos_names = DosNamesOf(names);
  for (size_t i = 0; i < names.size(); ++i) {
    if (dos_names[i] != wanted) continue;
    if (names[i].type != DT_DIR) return std::nullopt;
    return names[i].name;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<HostEntry>> ListHostDirectory(const std::string& host_dir) {
  DirStream stream(host_dir);
  if (stream.get() == nullptr) return std::nullopt;
  std::vector<RawName> names;
  if (!ReadNames(stream.get(), &names)) return std::nullopt;
  const std::vector<std::string> dos_names = DosNamesOf(names);
  const int fd = dirfd(stream.get());

  std::vector<HostEntry> entries;
  entries.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    struct stat st;
    if (fstatat(fd, names[i].name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) continue;  // replaced by a link since it was read
    HostEntry e;
    e.host_name = std::move(names[i].name);
    e.entry.name = dos_names[i];
    e.entry.attributes = DosAttributesFromMode(e.host_name, st.st_mode);
    const DosStamp stamp = DosStampFromTime(st.st_mtim.tv_sec);
    e.entry.date = stamp.date;
    e.entry.time = stamp.time;
    e.entry.size = S_ISREG(st.st_mode) ? DosSize(st.st_size) : 0;
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end(), [](const HostEntry& a, const HostEntry& b) {
    return IsoNameLess(a.entry.name, b.entry.name);
  });
  return entries;
}

std::optional<std::string> ResolveHostDirectory(const std::string& root,
                                                const std::vector<std::string>& path) {
  std::string dir = root;
  for (const std::string& component : path) {
    std::optional<std::string> host_name = FindSubdirectory(dir, component);
    if (!host_name) return std::nullopt;
    dir += "/" + *host_name;
  }
  return dir;
}

std::optional<std::vector<DirEntry>> SearchHostTree(const std::string& root,
                                                    const std::vector<std::string>& path) {
  const std::optional<std::string> dir = ResolveHostDirectory(root, path);
  if (!dir) return std::nullopt;
  std::optional<std::vector<HostEntry>> listed = ListHostDirectory(*dir);
  if (!listed) return std::nullopt;
  std::vector<DirEntry> entries;
  entries.reserve(listed->size());
  for (HostEntry& e : *listed) entries.push_back(std::move(e.entry));
  return entries;
}

}  // namespace cdindex
