// Drive letters through dosdevices/: only letters name drives, so nothing
// else ever reaches a host path built from one.
#include "platform/drive_map.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file.h"

namespace cdindex {
namespace {

enum class Found { kNothing, kDisc, kTree };

// stat follows links, so an entry is judged by what it points at. A folder needs read and search
// access to be a tree, and a regular file or block device needs read access to be a disc. Anything
// else, including a dangling link, counts as nothing.
Found Probe(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Found::kNothing;  // missing or dangling
  if (S_ISDIR(st.st_mode))
    return access(path.c_str(), R_OK | X_OK) == 0 ? Found::kTree : Found::kNothing;
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))
    return access(path.c_str(), R_OK) == 0 ? Found::kDisc : Found::kNothing;
  return Found::kNothing;
}

}  // namespace

// At most two targets are returned: first a readable disc under the double-colon entry, then
// whatever the single-colon entry holds, with lower case tried before upper case each time. For
// 'E' with "dd", the probes are dd/e::, dd/E::, dd/e:, dd/E:. A byte that is not an ASCII letter
// gives no targets.
std::vector<DriveTarget> DriveTargets(const std::string& dosdevices_dir, char letter) {
  std::vector<DriveTarget> targets;
  char lower;
  if (letter >= 'a' && letter <= 'z')
    lower = letter;
  else if (letter >= 'A' && letter <= 'Z')
    lower = static_cast<char>(letter - 'A' + 'a');
  else
    return targets;
  const char upper = static_cast<char>(lower - 'a' + 'A');
  const std::string prefix = dosdevices_dir.empty() ? std::string() : dosdevices_dir + "/";

  for (const char c : {lower, upper}) {
    const std::string path = prefix + c + "::";
    // A folder behind a double-colon entry is passed over; only a disc is taken there.
    if (Probe(path) == Found::kDisc) {
      targets.push_back({DriveKind::kDisc, path});
      break;
    }
  }
  for (const char c : {lower, upper}) {
    const std::string path = prefix + c + ":";
    const Found found = Probe(path);
    if (found == Found::kNothing) continue;
    targets.push_back({found == Found::kDisc ? DriveKind::kDisc : DriveKind::kTree, path});
    break;
  }
  return targets;
}

TargetKind KindOfTarget(const std::string& host_path) {
  struct stat st;
  // stat follows links, so an empty path or a failed stat, including a dangling link, reads as
  // missing.
  if (host_path.empty() || stat(host_path.c_str(), &st) != 0) return TargetKind::kMissing;
  if (S_ISDIR(st.st_mode)) return TargetKind::kFolder;
  if (S_ISREG(st.st_mode)) return TargetKind::kImage;
  if (S_ISBLK(st.st_mode)) return TargetKind::kDevice;
  return TargetKind::kOther;
}

const char* TargetKindName(TargetKind kind) {
  switch (kind) {
    case TargetKind::kFolder: return "folder";
    case TargetKind::kImage: return "image";
    case TargetKind::kDevice: return "device";
    case TargetKind::kMissing: return "missing";
    case TargetKind::kOther: return "other";
  }
  return "other";
}

namespace {

// The drive entry a name of dosdevices/ stands for: "e:", "E::".
bool ParseDriveEntry(const std::string& name, char* letter, bool* disc) {
  // Only "x:" and "x::" with an ASCII letter pass. "e:" gives letter 'E' and disc false, and "E::"
  // gives 'E' and true. The "." and ".." entries of readdir fail the size or letter check.
  if (name.size() < 2 || name.size() > 3) return false;
  const char c = name[0];
  if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  if (name[1] != ':' || (name.size() == 3 && name[2] != ':')) return false;
  *letter = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
  *disc = name.size() == 3;
  return true;
}

std::string Prefix(const std::string& dosdevices_dir) {
  return dosdevices_dir.empty() ? std::string() : dosdevices_dir + "/";
}

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The four entry names of a letter: "e::", "E::", "e:", "E:".
std::vector<std::string> EntryNames(char letter) {
  // This expects an ASCII letter in either case. The order matters: SetDriveLink takes index 0 for
  // a disc link and index 2 for a tree link, both in lower case.
  const char lower = static_cast<char>(letter >= 'a' ? letter : letter - 'A' + 'a');
  const char upper = static_cast<char>(lower - 'a' + 'A');
  return {std::string(1, lower) + "::", std::string(1, upper) + "::", std::string(1, lower) + ":",
          std::string(1, upper) + ":"};
}

}  // namespace

std::vector<DriveLink> ListDriveLinks(const std::string& dosdevices_dir) {
  std::vector<DriveLink> links;
  const std::string folder = dosdevices_dir.empty() ? std::string(".") : dosdevices_dir;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return links;
  while (const dirent* e = readdir(dir)) {
    DriveLink link;
    link.entry = e->d_name;
    if (!ParseDriveEntry(link.entry, &link.letter, &link.disc)) continue;
    const std::string path = Prefix(dosdevices_dir) + link.entry;
    link.is_link = IsLink(path);
    if (link.is_link) {
      std::vector<char> buffer(4096);
      // readlink writes no terminator, so its count gives the length. A failure leaves the target
      // empty, and a longer target is cut at 4096 bytes.
      const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
      if (n > 0) link.target.assign(buffer.data(), static_cast<size_t>(n));
    }
    // The kind is judged through the link, so it describes the target rather than the entry.
    link.kind = KindOfTarget(path);
    links.push_back(std::move(link));
  }
  closedir(dir);
  // Within each letter, disc entries come first, then names in descending byte order, which puts
  // "e:" before "E:".
  std::sort(links.begin(), links.end(), [](const DriveLink& a, const DriveLink& b) {
    if (a.letter != b.letter) return a.letter < b.letter;
    if (a.disc != b.disc) return a.disc;
    return a.entry > b.entry;  // lower case ("e") sorts after upper case in bytes
  });
  return links;
}

bool SetDriveLink(const std::string& dosdevices_dir, char letter, bool disc,
                  const std::string& target, std::string* error) {
  const std::vector<std::string> names = EntryNames(letter);
  const std::string prefix = Prefix(dosdevices_dir);
  const std::string link = prefix + (disc ? names[0] : names[2]);
  // The link is made under a side name and renamed over the entry, so any old link stays in place
  // until the new one replaces it in one step.
  const std::string temporary = link + ".new";
  RemoveFile(temporary);  // what a run cut short left
  if (!MakeSymbolicLink(target, temporary)) {
    *error = "cannot make the link " + link + ": " + std::strerror(errno);
    return false;
  }
  if (!RenameFile(temporary, link)) {
    *error = "cannot replace " + link + ": " + std::strerror(errno);
    // Removing the side link means a failed rename leaves the letter's entries as they were.
    RemoveFile(temporary);
    return false;
  }
  // The new link's name on the disk before the letter's other links go: a
  // power cut never leaves the letter with no link at all.
  SyncFolderOf(link);
  for (const std::string& name : names) {
    const std::string other = prefix + name;
    // This skips the link just made and any entry that is not a symbolic link, so a real file or
    // folder under one of the names is never removed.
    if (other == link || !IsLink(other)) continue;
    // ENOENT is accepted because the entry may have vanished between the check and the removal.
    if (!RemoveFile(other) && errno != ENOENT) {
      *error = "cannot remove " + other + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// Only symbolic links under the letter's four names are removed. The loop stops at the first
// failure, and removals made before it stay done.
bool RemoveDriveLinks(const std::string& dosdevices_dir, char letter, std::string* error) {
  for (const std::string& name : EntryNames(letter)) {
    const std::string path = Prefix(dosdevices_dir) + name;
    if (!IsLink(path)) continue;
    if (!RemoveFile(path) && errno != ENOENT) {
      *error = "cannot remove " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

bool HostPathWritable(const std::string& host_path) {
  std::string path = host_path.empty() ? std::string(".") : host_path;
  struct stat st;
  // An existing folder must accept new entries (write and search). Anything else must be writable
  // through a link, and a dangling link is refused.
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return access(path.c_str(), W_OK | X_OK) == 0;
    if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) return false;  // dangling
    return access(path.c_str(), W_OK) == 0;
  }
  // Missing: the nearest existing folder above it must take new entries.
  while (true) {
    // The path climbs one component at a time: for a missing "/a/b/c" it tries "/a/b", then "/a",
    // then "/". A name with no slash tries ".".
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
      path.assign(1, '.');  // (not path = ".": GCC 12 -O3 warns falsely, -Wrestrict)
    } else if (slash == 0) {
      path.assign(1, '/');
    } else {
      path.resize(slash);
    }
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) && access(path.c_str(), W_OK | X_OK) == 0;
    // The loop ends at the current directory or the root when even those fail stat.
    if (path == "." || path == "/") return false;
  }
}

bool IsHostFolder(const std::string& host_path) {
  return KindOfTarget(host_path) == TargetKind::kFolder;
}

}  // namespace cdindex
