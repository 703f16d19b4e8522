// ISO-9660 (ECMA-119) directories read from the sectors of a data track.
//
// Volume descriptor (one 2048-byte sector each, from sector 16 on):
//   OFFSET SIZE DESCRIPTION
//   0      1    type: 1 primary volume, 255 terminator of the set
//   1      5    "CD001"
//   6      1    version (1)
//   128    4    logical block size, little- then big-endian 16 bits
//   156    34   directory record of the root directory
//
// Directory record (a directory's extent is a run of these; a record never
// crosses a logical sector, a length byte of 0 pads to the next sector):
//   OFFSET SIZE DESCRIPTION
//   0      1    length of the record
//   1      1    extended attribute record length (blocks before the data)
//   2      8    extent location, little- then big-endian 32 bits
//   10     8    data length, little- then big-endian 32 bits
//   18     7    recorded: years since 1900, month, day, hour, minute,
//               second, offset from GMT in 15-minute steps
//   25     1    flags: 0x01 hidden, 0x02 directory, 0x04 associated file,
//               0x80 not the final extent of the file
//   32     1    length of the file identifier
//   33     n    file identifier (0x00 ".", 0x01 "..", else "NAME.EXT;1")
#include "platform/iso9660_directory.h"

#include <array>
#include <cstdint>
#include <set>

#include "platform/byte_order.h"
#include "platform/dos_time.h"
#include "platform/upper_case.h"

namespace cdindex {
namespace {

constexpr uint32_t kFirstDescriptor = 16;
constexpr uint32_t kMaxDescriptors = 64;  // a real set holds a handful
constexpr uint8_t kTypePrimary = 1;
constexpr uint8_t kTypeTerminator = 255;
constexpr size_t kDescriptorId = 1;
constexpr size_t kDescriptorVersion = 6;
constexpr size_t kBlockSize = 128;
constexpr size_t kRootRecord = 156;

constexpr size_t kRecordLength = 0;
constexpr size_t kExtendedLength = 1;
constexpr size_t kExtent = 2;
constexpr size_t kDataLength = 10;
constexpr size_t kRecorded = 18;
constexpr size_t kFlags = 25;
constexpr size_t kIdentifierLength = 32;
constexpr size_t kIdentifier = 33;
constexpr size_t kMinRecord = 34;

constexpr uint8_t kFlagHidden = 0x01;
constexpr uint8_t kFlagDirectory = 0x02;
constexpr uint8_t kFlagAssociated = 0x04;
constexpr uint8_t kFlagMoreExtents = 0x80;

// A directory larger than this is taken for garbage (a real one of this size
// would hold some 900,000 entries).
constexpr uint32_t kMaxDirectoryBytes = 32u << 20;
// Deeper paths than this are not followed (a disc holds at most eight levels).
constexpr size_t kMaxDepth = 64;

struct Extent {
  uint64_t byte_start = 0;  // from the start of the track
  uint32_t length = 0;
};

class Reader {
 public:
  explicit Reader(SectorReader& disc) : disc_(disc) {}

  // Finds the primary volume: its block size and root directory.
  bool Open(Extent* root) {
    std::array<uint8_t, kSectorSize> sector;
    for (uint32_t i = 0; i < kMaxDescriptors; ++i) {
      if (!disc_.ReadSector(kFirstDescriptor + i, sector.data())) return false;
      if (std::string_view(reinterpret_cast<const char*>(&sector[kDescriptorId]), 5) != "CD001")
        return false;
      if (sector[0] == kTypeTerminator) return false;
      if (sector[0] != kTypePrimary || sector[kDescriptorVersion] != 1) continue;
      block_size_ = LoadLe16(&sector[kBlockSize]);
      if (block_size_ != 512 && block_size_ != 1024 && block_size_ != 2048) return false;
      const uint8_t* record = &sector[kRootRecord];
      if (record[kRecordLength] < kMinRecord) return false;
      return ExtentOf(record, root);
    }
    return false;
  }

  // Where a record's data lies; false when it lies outside the track.
  bool ExtentOf(const uint8_t* record, Extent* extent) const {
    const uint64_t block = static_cast<uint64_t>(LoadLe32(&record[kExtent])) + record[kExtendedLength];
    extent->byte_start = block * block_size_;
    extent->length = LoadLe32(&record[kDataLength]);
    const uint64_t track_bytes = static_cast<uint64_t>(disc_.SectorCount()) * kSectorSize;
    return extent->byte_start + extent->length <= track_bytes;
  }

  // Calls visit(record, length) for each record of the directory in recorded
  // order; false when the directory is malformed.
  template <typename Visit>
  bool ForEachRecord(const Extent& directory, Visit visit) {
    if (directory.length > kMaxDirectoryBytes) return false;
    std::array<uint8_t, kSectorSize> sector;
    uint64_t loaded = UINT64_MAX;
    uint32_t offset = 0;
    while (offset < directory.length) {
      const uint64_t at = directory.byte_start + offset;
      const uint64_t lba = at / kSectorSize;
      if (lba != loaded) {
        if (lba > UINT32_MAX || !disc_.ReadSector(static_cast<uint32_t>(lba), sector.data()))
          return false;
        loaded = lba;
      }
      // Records never cross a logical block; the block ends here.
      const uint32_t in_block = static_cast<uint32_t>(at % block_size_);
      const uint32_t block_left = block_size_ - in_block;
      const uint8_t* record = &sector[at % kSectorSize];
      const uint8_t length = record[kRecordLength];
      if (length == 0) {  // padding to the next block
        offset += block_left;
        continue;
      }
      if (length < kMinRecord || length > block_left || offset + length > directory.length ||
          kIdentifier + record[kIdentifierLength] > length)
        return false;
      if (!visit(record)) return false;
      offset += length;
    }
    return true;
  }

 private:
  SectorReader& disc_;
  uint32_t block_size_ = kSectorSize;
};

bool IsSelfOrParent(const uint8_t* record) {
  return record[kIdentifierLength] == 1 && record[kIdentifier] <= 1;
}

// The identifier as DOS shows it: version and a trailing dot removed, upper case.
std::string DosNameOf(const uint8_t* record) {
  std::string name(reinterpret_cast<const char*>(&record[kIdentifier]), record[kIdentifierLength]);
  const size_t semicolon = name.find(';');
  if (semicolon != std::string::npos) name.resize(semicolon);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return UpperAscii(name);
}

}  // namespace

std::optional<std::vector<DirEntry>> ReadIsoDirectory(SectorReader& disc,
                                                      const std::vector<std::string>& path,
                                                      std::vector<uint32_t>* extents) {
  if (path.size() > kMaxDepth) return std::nullopt;
  Reader reader(disc);
  Extent directory;
  if (!reader.Open(&directory)) return std::nullopt;

  // Walk down the path; a directory met twice on the way is a loop.
  std::set<uint64_t> on_path = {directory.byte_start};
  for (const std::string& component : path) {
    bool found = false;
    Extent child;
    const bool readable = reader.ForEachRecord(directory, [&](const uint8_t* record) {
      if (found || IsSelfOrParent(record)) return true;
      const uint8_t flags = record[kFlags];
      if ((flags & kFlagDirectory) == 0 || (flags & kFlagAssociated) != 0) return true;
      if (!EqualIgnoringCase(DosNameOf(record), component)) return true;
      found = true;
      return reader.ExtentOf(record, &child);
    });
    if (!readable || !found) return std::nullopt;
    if (!on_path.insert(child.byte_start).second) return std::nullopt;
    directory = child;
  }

  std::vector<DirEntry> entries;
  if (extents != nullptr) extents->clear();
  bool continues = false;  // the previous record was not the last extent of its file
  const bool readable = reader.ForEachRecord(directory, [&](const uint8_t* record) {
    if (IsSelfOrParent(record)) return true;
    const uint8_t flags = record[kFlags];
    if (flags & kFlagAssociated) return true;
    std::string name = DosNameOf(record);
    const uint32_t length = LoadLe32(&record[kDataLength]);
    if (continues && !entries.empty() && entries.back().name == name) {
      entries.back().size = DosSize(static_cast<int64_t>(entries.back().size) + length);
    } else {
      DirEntry entry;
      entry.name = std::move(name);
      entry.attributes = kAttrReadOnly;
      if (flags & kFlagDirectory) entry.attributes |= kAttrDirectory;
      if (flags & kFlagHidden) entry.attributes |= kAttrHidden;
      const uint8_t* t = &record[kRecorded];
      const DosStamp stamp = PackDosStamp(1900 + t[0], t[1], t[2], t[3], t[4], t[5]);
      entry.date = stamp.date;
      entry.time = stamp.time;
      entry.size = length;
      entries.push_back(std::move(entry));
      if (extents != nullptr) extents->push_back(LoadLe32(&record[kExtent]));
    }
    continues = (flags & kFlagMoreExtents) != 0;
    return true;
  });
  if (!readable) return std::nullopt;
  return entries;
}

}  // namespace cdindex
