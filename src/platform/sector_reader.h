// Read access to the 2048-byte user-data sectors of a data track, whatever
// container holds them (a plain ISO-9660 image, a block device, a raw
// 2352-byte-sector BIN with or without its cue sheet, a Nero image).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace cdindex {

inline constexpr int kSectorSize = 2048;

class SectorReader {
 public:
  virtual ~SectorReader() = default;
  // Number of logical sectors in the data track.
  virtual uint32_t SectorCount() const = 0;
  // Reads logical sector lba (0-based, relative to the start of the data
  // track) into buffer[0..2047]. False when it lies outside the track or
  // cannot be read.
  virtual bool ReadSector(uint32_t lba, uint8_t* buffer) = 0;
};

// Opens the disc behind host_path: an image file of any supported kind or a
// block device. The kind is found from the content, not the name. Returns
// null when there is no readable data track (no disc, an audio-only disc, a
// cue sheet naming a missing file or one outside its folder).
std::unique_ptr<SectorReader> OpenDisc(const std::string& host_path);

}  // namespace cdindex
