// Drive letters -> what stands behind them in the folder dosdevices/ of the
// working directory, as Wine maps them.
//
// "x::" names a disc (an image file or a block device) read sector by sector;
// "x:" names a directory tree (a link there to an image file or a block
// device counts as a disc). Relies on stat() and access() only; opens nothing
// and does not read the disc.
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

}  // namespace cdindex
