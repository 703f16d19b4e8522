// libFuzzer target for the disc readers: the ISO 9660 directory reader, the
// cue-sheet parser, the Nero chunk list and the container sniffing of
// OpenDisc. The first byte of the input picks the reader; the rest is the
// disc (or the cue text). Nothing may crash, read outside its input or loop.
//
// Relies on the real file system for the containers that OpenDisc opens by
// path (the scratch folder); the ISO reader runs on memory.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_scratch.h"
#include "platform/cue_sheet.h"
#include "platform/iso9660_directory.h"
#include "platform/nrg_image.h"
#include "platform/sector_reader.h"

namespace {

// The input as a data track of 2048-byte sectors, the last one zero-padded.
class MemoryDisc : public cdindex::SectorReader {
 public:
  MemoryDisc(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t SectorCount() const override {
    return static_cast<uint32_t>((size_ + cdindex::kSectorSize - 1) / cdindex::kSectorSize);
  }
  bool ReadSector(uint32_t lba, uint8_t* buffer) override {
    uint64_t start = uint64_t{lba} * cdindex::kSectorSize;
    if (start >= size_) return false;
    size_t n = std::min<uint64_t>(cdindex::kSectorSize, size_ - start);
    std::memcpy(buffer, data_ + start, n);
    std::memset(buffer + n, 0, cdindex::kSectorSize - n);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Walks the tree from the root, a bounded number of directories, reading
// every entry's fields.
void WalkTree(cdindex::SectorReader& disc) {
  volatile unsigned sink = 0;
  std::vector<std::vector<std::string>> pending = {{}};
  for (int visited = 0; !pending.empty() && visited < 64; ++visited) {
    std::vector<std::string> path = std::move(pending.back());
    pending.pop_back();
    auto entries = cdindex::ReadIsoDirectory(disc, path);
    if (!entries) continue;
    for (const cdindex::DirEntry& e : *entries) {
      sink = sink + e.size + e.date + e.time + e.attributes + static_cast<unsigned>(e.name.size());
      if ((e.attributes & 0x10) != 0 && path.size() < 8) {
        std::vector<std::string> sub = path;
        sub.push_back(e.name);
        pending.push_back(std::move(sub));
      }
    }
  }
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t mode = data[0] % 4;
  ++data;
  --size;
  switch (mode) {
    case 0: {  // an ISO 9660 volume in memory
      MemoryDisc disc(data, size);
      WalkTree(disc);
      break;
    }
    case 1: {  // a cue sheet's text
      auto sheet = cdindex::ParseCueSheet(
          std::string_view(reinterpret_cast<const char*>(data), size));
      if (sheet) {
        for (const cdindex::CueTrack& t : sheet->tracks) {
          (void)cdindex::CueModeFormat(t.mode);
          (void)t.Index1();
          (void)t.FirstFrames();
        }
      }
      break;
    }
    case 2: {  // a Nero image's chunk list
      std::string path = cdindex::FuzzScratchFolder() + "/image.nrg";
      WriteFile(path, data, size);
      int fd = open(path.c_str(), O_RDONLY);
      if (fd >= 0) {
        (void)cdindex::ReadNeroTracks(fd, size);
        close(fd);
      }
      break;
    }
    default: {  // any container, sniffed by OpenDisc, then its tree walked
      // A cue sheet names its BIN beside it; the input serves as both.
      std::string folder = cdindex::FuzzScratchFolder();
      WriteFile(folder + "/DISC.BIN", data, size);
      WriteFile(folder + "/disc.img", data, size);
      auto disc = cdindex::OpenDisc(folder + "/disc.img");
      if (disc) WalkTree(*disc);
      break;
    }
  }
  return 0;
}
