// Folder listing and change of working directory over POSIX calls.
#include "platform/host_directory.h"

#include <dirent.h>
#include <unistd.h>

#include <cstring>

namespace cdindex {

std::optional<std::vector<std::string>> ListHostDirectory(const std::string& host_path) {
  DIR* dir = opendir(host_path.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    // Only the exact names "." and ".." are skipped; every other entry is kept as the host spells
    // it, links and dot-prefixed names included.
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  // The stream is closed before the names are returned, so its descriptor is released on every
  // path after a successful open.
  closedir(dir);
  return names;
}

// chdir acts on the whole process, so afterward every thread's relative paths resolve from
// host_path.
bool ChangeWorkingDirectory(const std::string& host_path) { return chdir(host_path.c_str()) == 0; }

}  // namespace cdindex
