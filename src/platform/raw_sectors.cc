// Reading 2048-byte user data out of a track stored cooked, raw or formless.
// See raw_sectors.h for the sector layout.
#include "platform/raw_sectors.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cdindex {
namespace {

constexpr uint8_t kSyncPattern[kRawSyncSize] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};


// The final return only covers a value outside the enumerators.
uint32_t StoredSectorSize(SectorLayout layout) {
  switch (layout) {
    case SectorLayout::kCooked: return kSectorSize;
    case SectorLayout::kRaw: return kRawSectorSize;
    case SectorLayout::kFormless: return kMode2FormlessSize;
  }
  return kRawSectorSize;
}

// Closes fd once on destruction; copying is deleted so that two readers never close the same
// descriptor.
class TrackReader : public SectorReader {
 public:
  TrackReader(int fd, const TrackExtent& extent, uint32_t count)
      : fd_(fd), extent_(extent), count_(count) {}
  ~TrackReader() override { ::close(fd_); }
  TrackReader(const TrackReader&) = delete;
  TrackReader& operator=(const TrackReader&) = delete;

  uint32_t SectorCount() const override { return count_; }

  bool ReadSector(uint32_t lba, uint8_t* buffer) override {
    if (lba >= count_) return false;
    // Uses 64-bit arithmetic: with start 0 and stride 2352, sector 16 lies at 37632. The stride
    // may exceed the stored size, as when 96 subchannel bytes follow each raw sector.
    uint64_t offset = extent_.start + uint64_t{lba} * extent_.stride;
    switch (extent_.layout) {
      case SectorLayout::kCooked:
        return ReadFully(fd_, offset, buffer, kSectorSize);
      case SectorLayout::kFormless: {
        uint8_t subheader[kMode2SubheaderSize];
        // Form 2 sectors have no 2048-byte user data, so they read as failures.
        if (!ReadFully(fd_, offset, subheader, sizeof subheader) ||
            (subheader[kSubmodeOffset] & kSubmodeForm2)) {
          return false;
        }
        return ReadFully(fd_, offset + kMode2SubheaderSize, buffer, kSectorSize);
      }
      case SectorLayout::kRaw: {
        uint8_t raw[kRawSectorSize];
        if (!ReadFully(fd_, offset, raw, sizeof raw)) return false;
        // Mode and form come from each sector, so one track may mix Mode 1 and Mode 2 Form 1
        // sectors.
        int data = RawUserDataOffset(raw);
        if (data < 0) return false;
        std::memcpy(buffer, raw + data, kSectorSize);
        return true;
      }
    }
    return false;
  }

 private:
  int fd_;
  TrackExtent extent_;
  uint32_t count_;
};

}  // namespace

bool HasSyncPattern(const uint8_t* bytes) {
  return std::memcmp(bytes, kSyncPattern, kRawSyncSize) == 0;
}

int RawUserDataOffset(const uint8_t* raw) {
  if (!HasSyncPattern(raw)) return -1;
  switch (raw[kRawModeOffset]) {
    case 1: return kMode1DataOffset;
    case 2:
      // The submode byte lies at raw offset 16 + 2 = 18, in the first copy of the subheader.
      return (raw[kMode1DataOffset + kSubmodeOffset] & kSubmodeForm2) ? -1 : kMode2DataOffset;
    default: return -1;
  }
}

int64_t DescriptorSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  // Pipes, character devices and other kinds give -1, as does a failed fstat or ioctl.
  if (S_ISREG(st.st_mode)) return st.st_size;
  if (S_ISBLK(st.st_mode)) {
    uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return -1;
    return static_cast<int64_t>(bytes);
  }
  return -1;
}

std::unique_ptr<SectorReader> MakeTrackReader(int fd, const TrackExtent& extent) {
  uint32_t count = 0;
  int64_t size = DescriptorSize(fd);
  uint32_t sector = StoredSectorSize(extent.layout);
  // Count stays 0, so every read fails, when the size is unknown, the stride is below the stored
  // size, or the file holds less than one sector after start.
  if (size > 0 && extent.stride >= sector && static_cast<uint64_t>(size) >= extent.start + sector) {
    // Whole sectors the file really holds from the track start on.
    uint64_t held = (static_cast<uint64_t>(size) - extent.start - sector) / extent.stride + 1;
    count = static_cast<uint32_t>(std::min<uint64_t>(held, extent.sector_count));
  }
  // The reader takes fd even when count is 0, so the caller never closes it.
  return std::make_unique<TrackReader>(fd, extent, count);
}

bool ReadFully(int fd, uint64_t offset, uint8_t* buffer, size_t length) {
  size_t done = 0;
  // A length of 0 returns true without reading.
  while (done < length) {
    // pread leaves the file position alone. A short read continues from where it stopped, and a
    // return of 0 at end of file ends with false.
    ssize_t n = ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace cdindex
