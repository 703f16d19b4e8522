// OpenDisc: what kind of disc lies behind a drive's host path, and a
// SectorReader over its first data track.
//
// Relies on: POSIX open/pread/ioctl (the Linux CD-ROM and block-device ioctls),
// raw_sectors.h for reading the track.
// Does not: read any directory (the volume descriptor signature is the only
// thing looked at), trust the file's name, or write to the image.
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/raw_sectors.h"
#include "platform/sector_reader.h"

namespace cdindex {
namespace {

// The volume descriptors start at sector 16 of the data track; the first one
// carries "CD001" (ISO-9660) at byte 1 or "CDROM" (High Sierra) at byte 9.
constexpr uint32_t kVolumeDescriptorSector = 16;
constexpr char kIsoSignature[] = "CD001";
constexpr int kIsoSignatureOffset = 1;
constexpr char kHighSierraSignature[] = "CDROM";
constexpr int kHighSierraSignatureOffset = 9;

bool ReadFully(int fd, uint64_t offset, uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// True when the 2048 bytes are a volume descriptor of a CD file system.
bool IsVolumeDescriptor(const uint8_t* user_data) {
  return std::memcmp(user_data + kIsoSignatureOffset, kIsoSignature, 5) == 0 ||
         std::memcmp(user_data + kHighSierraSignatureOffset, kHighSierraSignature, 5) == 0;
}

// A whole file of 2048-byte sectors holding a CD file system: a plain image.
bool IsCookedImage(int fd) {
  uint8_t sector[kSectorSize];
  return ReadFully(fd, uint64_t{kVolumeDescriptorSector} * kSectorSize, sector, sizeof sector) &&
         IsVolumeDescriptor(sector);
}

std::unique_ptr<SectorReader> WholeFileTrack(int fd, SectorLayout layout, uint32_t stride) {
  int64_t size = DescriptorSize(fd);
  TrackExtent extent;
  extent.start = 0;
  extent.stride = stride;
  extent.layout = layout;
  extent.sector_count = size > 0 ? static_cast<uint32_t>(std::min<int64_t>(size / stride, UINT32_MAX)) : 0;
  return MakeTrackReader(fd, extent);
}

// A block device: a CD-ROM drive must hold a disc with data on it; the kernel
// then shows its first data track as 2048-byte sectors.
std::unique_ptr<SectorReader> OpenDevice(int fd) {
  int drive = ::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT);
  if (drive >= 0) {  // a CD-ROM drive
    if (drive != CDS_DISC_OK) return nullptr;
    int disc = ::ioctl(fd, CDROM_DISC_STATUS, 0);
    if (disc == CDS_AUDIO || disc == CDS_NO_INFO) return nullptr;
  }
  uint8_t sector[kSectorSize];
  if (!ReadFully(fd, uint64_t{kVolumeDescriptorSector} * kSectorSize, sector, sizeof sector)) {
    return nullptr;
  }
  return WholeFileTrack(fd, SectorLayout::kCooked, kSectorSize);
}

std::unique_ptr<SectorReader> OpenImageFile(int fd) {
  if (IsCookedImage(fd)) return WholeFileTrack(fd, SectorLayout::kCooked, kSectorSize);
  return nullptr;
}

}  // namespace

std::unique_ptr<SectorReader> OpenDisc(const std::string& host_path) {
  // O_NONBLOCK lets a CD-ROM drive open without a disc so its state can be asked.
  int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  std::unique_ptr<SectorReader> reader;
  if (::fstat(fd, &st) == 0) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (S_ISBLK(st.st_mode)) {
      reader = OpenDevice(fd);
    } else if (S_ISREG(st.st_mode)) {
      reader = OpenImageFile(fd);
    }
  }
  // A reader owns the descriptor it was given; without one it is closed here.
  if (!reader) ::close(fd);
  return reader;
}

}  // namespace cdindex
