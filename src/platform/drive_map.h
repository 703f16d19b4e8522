// Drive letters -> what stands behind them in the folder dosdevices/ of the
// working directory, as Wine maps them; and the installer's changes to that
// folder.
//
// "x::" names a disc (an image file or a block device) read sector by sector;
// "x:" names a directory tree (a link there to an image file or a block
// device counts as a disc). The lookups rely on stat(), lstat(), readlink()
// and access() only; they open nothing and do not read the disc. The changes
// make, rename and remove symbolic links in dosdevices/ and nothing else,
// through the Env's FileSystem (platform/file.h), so a test layer sees them.
#pragma once

#include <string>
#include <vector>

namespace cdindex {

enum class DriveKind { kDisc, kTree };

struct DriveTarget {
  DriveKind kind;
  std::string host_path;  // the dosdevices entry itself (links are followed on use)
  bool operator==(const DriveTarget&) const = default;
};

// What may serve as drive `letter`, in the order to try: a readable disc at
// "x::" first, then "x:" as a tree or a disc. The lower-case entry name is
// tried before the upper-case one. Empty when the letter is not A-Z / a-z or
// no entry leads to a readable image, block device or directory (no entry, a
// dangling link, no permission).
std::vector<DriveTarget> DriveTargets(const std::string& dosdevices_dir, char letter);

// What a host path leads to, symbolic links followed: a folder, a disc image
// (any regular file), a block device, nothing (missing, a dangling link or a
// path that cannot be looked at), or something else (a character device, a
// pipe, a socket).
enum class TargetKind { kFolder, kImage, kDevice, kMissing, kOther };
TargetKind KindOfTarget(const std::string& host_path);
// "folder", "image", "device", "missing", "other".
const char* TargetKindName(TargetKind kind);

// One entry of dosdevices/ that names a drive: "e:" or "e::", either case.
struct DriveLink {
  char letter = 'A';       // upper case
  bool disc = false;       // "x::" (read sector by sector) rather than "x:"
  std::string entry;       // the entry's name as it exists ("e::")
  bool is_link = false;    // false for a real folder (or file) under that name
  std::string target;      // what the link names, as written; empty when no link
  TargetKind kind = TargetKind::kMissing;  // what the entry leads to
};

// Every entry of dosdevices_dir that names a drive, by letter, the disc entry
// before the folder entry, lower-case name before upper-case. Empty when the
// folder is missing or cannot be read.
std::vector<DriveLink> ListDriveLinks(const std::string& dosdevices_dir);

// Makes dosdevices_dir/<letter>:: (disc true) or <letter>: a symbolic link
// whose text is target. The link is made under a temporary name beside it and
// renamed over the old entry, so the drive never points nowhere in between
// (the folder is synced after the rename, so not after a power cut either);
// then every other link of the letter (the other kind, the other case) is
// removed, so the new one is the only way to the drive. False with the reason
// in *error when a link cannot be made or replaced (what was there before is
// then left as it was).
// REQUIRES: letter is A-Z or a-z; no entry of the letter is a real folder or
// file (is_link false), which this never removes.
bool SetDriveLink(const std::string& dosdevices_dir, char letter, bool disc,
                  const std::string& target, std::string* error);
// Removes every link of the letter ("x:", "x::", either case). False with
// the reason in *error when one cannot be removed.
// REQUIRES: as for SetDriveLink.
bool RemoveDriveLinks(const std::string& dosdevices_dir, char letter, std::string* error);

// True when the host path may be written: an existing entry that this
// process may write (a folder: may make entries in), or a missing one whose
// nearest existing parent folder it may make entries in.
bool HostPathWritable(const std::string& host_path);
// True when the host path exists (a link is followed) and is a folder.
bool IsHostFolder(const std::string& host_path);

}  // namespace cdindex
