// Drive letters through dosdevices/: only letters name drives, so nothing
// else ever reaches a host path built from one.
#include "platform/drive_map.h"

#include <sys/stat.h>
#include <unistd.h>

namespace cdindex {
namespace {

enum class Found { kNothing, kDisc, kTree };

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

}  // namespace cdindex
