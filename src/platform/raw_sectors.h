// Sector layouts of a CD data track as image files store them, and the
// SectorReader that reads 2048-byte user data out of any of them.
//
// Relies on: an open read-only descriptor of the image (owned here), pread.
// Does not: find where a track lies in a file (the container parsers do that)
// or check EDC/ECC: a sector whose sync pattern or mode is wrong is unreadable,
// a sector whose error codes are wrong is returned as it stands.
//
// A raw sector is 2352 bytes:
//
//   OFFSET SIZE DESCRIPTION
//   0      12   sync pattern 00 FF*10 00
//   12     3    address (minute, second, frame in BCD)
//   15     1    mode: 1, or 2
//   16     2048 Mode 1 user data (then EDC 4, zero 8, P 172, Q 104)
//   16     8    Mode 2 subheader (file, channel, submode, coding; twice);
//               submode bit 0x20 marks Form 2 (2324 bytes, no 2048-byte data)
//   24     2048 Mode 2 Form 1 user data (then EDC 4, P 172, Q 104)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/sector_reader.h"

namespace cdindex {

inline constexpr int kRawSectorSize = 2352;
inline constexpr int kRawSyncSize = 12;
inline constexpr int kRawModeOffset = 15;
inline constexpr int kMode1DataOffset = 16;
inline constexpr int kMode2DataOffset = 24;
inline constexpr int kMode2SubheaderSize = 8;
inline constexpr int kMode2FormlessSize = 2336;  // a raw sector less sync and header
inline constexpr int kSubchannelSize = 96;       // appended after some raw sectors
inline constexpr int kSubmodeOffset = 2;          // in the Mode 2 subheader
inline constexpr uint8_t kSubmodeForm2 = 0x20;

// How the sectors of one track are laid out in the file.
enum class SectorLayout {
  kCooked,    // 2048 user-data bytes per stored sector, nothing else
  kRaw,       // whole 2352-byte sectors (the data offset from each sector's mode byte)
  kFormless,  // 2336 bytes: Mode 2 subheader, then user data at 8
};

// True when bytes[0..11] hold the sync pattern 00 FF*10 00.
bool HasSyncPattern(const uint8_t* bytes);

// Offset of the 2048 user-data bytes in a raw sector, from its mode byte:
// 16 for Mode 1, 24 for Mode 2 Form 1; -1 when it has no sync pattern, is a
// Mode 2 Form 2 sector (no 2048-byte user data) or has another mode.
// REQUIRES: raw points at kRawSectorSize bytes.
int RawUserDataOffset(const uint8_t* raw);

// Where a data track lies in an image file.
struct TrackExtent {
  uint64_t start = 0;        // byte offset of the track's first sector (index 1)
  uint32_t stride = 0;       // bytes from one stored sector to the next
  SectorLayout layout = SectorLayout::kCooked;
  uint32_t sector_count = 0;  // sectors the container claims for the track
};

// Size in bytes of an open regular file or block device; -1 when unknown.
int64_t DescriptorSize(int fd);

// A reader over one track of an open image file. It takes ownership of fd.
// The sector count is the claimed one cut to what the file really holds, so a
// truncated image simply ends the track.
// REQUIRES: fd open for reading; extent.stride at least the layout's sector size.
std::unique_ptr<SectorReader> MakeTrackReader(int fd, const TrackExtent& extent);

// Reads exactly length bytes of fd at offset (retrying interrupted reads);
// false on a short read or an error.
bool ReadFully(int fd, uint64_t offset, uint8_t* buffer, size_t length);

}  // namespace cdindex
