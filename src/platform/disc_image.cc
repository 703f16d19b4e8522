// OpenDisc: what kind of disc lies behind a drive's host path, and a
// SectorReader over its first data track.
//
// The kind is found from the content, in this order: a Nero footer at the end;
// the raw-sector sync pattern at the start; a volume descriptor at sector 16
// of 2048-byte sectors; a cue sheet (text with FILE and TRACK lines). On a
// block device the first data track is found from the disc's table of contents.
//
// libcdio could open these containers too, but its handling of cue sheets
// (the data file taken from the cue sheet's own name, one file per track)
// and of Nero disc-at-once strides does not fit, so they are parsed here.
//
// Relies on: POSIX open/pread/ioctl (the Linux CD-ROM and block-device ioctls),
// openat2 to keep a cue sheet's files inside its folder, raw_sectors.h for
// reading the track, cue_sheet.h and nrg_image.h for the containers.
// Does not: read any directory (the volume descriptor signature is the only
// thing looked at), trust the file's name, any size or offset it holds, or
// write to an image.
#include <dirent.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/cue_sheet.h"
#include "platform/nrg_image.h"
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

// An open descriptor, closed unless a track reader took it over.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};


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

std::unique_ptr<SectorReader> WholeFileTrack(Descriptor& image, SectorLayout layout, uint32_t stride) {
  int64_t size = DescriptorSize(image.get());
  TrackExtent extent;
  extent.start = 0;
  extent.stride = stride;
  extent.layout = layout;
  extent.sector_count = size > 0 ? static_cast<uint32_t>(std::min<int64_t>(size / stride, UINT32_MAX)) : 0;
  return MakeTrackReader(image.Release(), extent);
}

// Where the first data track of the disc in a CD-ROM drive starts and ends,
// in 2048-byte sectors, from the disc's table of contents. False when the
// drive cannot give it (the whole device is then taken as the track).
bool FirstDataTrack(int fd, uint32_t* start, uint32_t* end) {
  struct cdrom_tochdr header;
  if (::ioctl(fd, CDROMREADTOCHDR, &header) != 0) return false;
  for (int number = header.cdth_trk0; number <= header.cdth_trk1; ++number) {
    struct cdrom_tocentry entry;
    std::memset(&entry, 0, sizeof entry);
    entry.cdte_track = static_cast<uint8_t>(number);
    entry.cdte_format = CDROM_LBA;
    if (::ioctl(fd, CDROMREADTOCENTRY, &entry) != 0) return false;
    if (!(entry.cdte_ctrl & CDROM_DATA_TRACK)) continue;
    struct cdrom_tocentry after;
    std::memset(&after, 0, sizeof after);
    after.cdte_track = number < header.cdth_trk1 ? static_cast<uint8_t>(number + 1) : CDROM_LEADOUT;
    after.cdte_format = CDROM_LBA;
    if (::ioctl(fd, CDROMREADTOCENTRY, &after) != 0) return false;
    if (entry.cdte_addr.lba < 0 || after.cdte_addr.lba < entry.cdte_addr.lba) return false;
    *start = static_cast<uint32_t>(entry.cdte_addr.lba);
    *end = static_cast<uint32_t>(after.cdte_addr.lba);
    return true;
  }
  *start = *end = 0;  // no data track: an audio disc
  return true;
}

// A block device. A CD-ROM drive must hold a disc with a data track; the
// kernel shows its sectors as 2048-byte blocks from the start of the disc, so
// the track is found in the table of contents (a disc may begin with audio).
// Any other block device is one track of 2048-byte sectors.
std::unique_ptr<SectorReader> OpenDevice(Descriptor& image) {
  int fd = image.get();
  int64_t size = DescriptorSize(fd);
  TrackExtent extent;
  extent.stride = kSectorSize;
  extent.layout = SectorLayout::kCooked;
  extent.sector_count = size > 0 ? static_cast<uint32_t>(std::min<int64_t>(size / kSectorSize, UINT32_MAX)) : 0;
  int drive = ::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT);
  if (drive >= 0) {  // a CD-ROM drive
    if (drive == CDS_NO_DISC || drive == CDS_TRAY_OPEN || drive == CDS_DRIVE_NOT_READY) return nullptr;
    if (::ioctl(fd, CDROM_DISC_STATUS, 0) == CDS_AUDIO) return nullptr;
    uint32_t start = 0;
    uint32_t end = 0;
    if (FirstDataTrack(fd, &start, &end)) {
      if (end == start) return nullptr;
      extent.start = uint64_t{start} * kSectorSize;
      extent.sector_count = end - start;
    }
  }
  return MakeTrackReader(image.Release(), extent);
}

constexpr uint64_t kMaxCueSheetSize = 1 << 20;
constexpr uint32_t kSubchannelStride = kRawSectorSize + kSubchannelSize;

// True when a whole raw sector with the sync pattern lies at offset.
bool HasRawSectorAt(int fd, uint64_t offset) {
  uint8_t raw[kRawSectorSize];
  return ReadFully(fd, offset, raw, sizeof raw) && HasSyncPattern(raw);
}

// How a track starting at extent->start is really stored. The container's
// word is checked against the content, so a cue sheet that calls a plain
// image raw (or the other way round) still reads right.
void CheckLayout(int fd, TrackExtent* extent) {
  if (HasRawSectorAt(fd, extent->start)) {
    extent->layout = SectorLayout::kRaw;
    if (extent->stride != kRawSectorSize && extent->stride != kSubchannelStride) {
      extent->stride = HasRawSectorAt(fd, extent->start + kRawSectorSize) ? kRawSectorSize
                       : HasRawSectorAt(fd, extent->start + kSubchannelStride) ? kSubchannelStride
                                                                               : kRawSectorSize;
    }
    return;
  }
  uint8_t sector[kSectorSize];
  if (ReadFully(fd, extent->start + uint64_t{kVolumeDescriptorSector} * kSectorSize, sector,
                sizeof sector) &&
      IsVolumeDescriptor(sector)) {
    extent->layout = SectorLayout::kCooked;
    extent->stride = kSectorSize;
  }
}

// The first data track of a Nero image.
std::unique_ptr<SectorReader> OpenNeroTrack(Descriptor& image, const std::vector<NeroTrack>& tracks) {
  int fd = image.get();
  for (const NeroTrack& track : tracks) {
    if (track.audio) continue;
    TrackExtent extent;
    extent.start = track.start;
    extent.stride = track.sector_size;
    extent.layout = track.sector_size == kSectorSize          ? SectorLayout::kCooked
                    : track.sector_size == kMode2FormlessSize ? SectorLayout::kFormless
                                                              : SectorLayout::kRaw;
    CheckLayout(fd, &extent);
    extent.sector_count = static_cast<uint32_t>(
        std::min<uint64_t>((track.end - track.start) / extent.stride, UINT32_MAX));
    return MakeTrackReader(image.Release(), extent);
  }
  return nullptr;  // audio only
}

// Opens relative (free of "..") under the folder dir, refusing any path
// that would resolve outside it. O_NONBLOCK keeps a FIFO from blocking.
int OpenBeneath(int dir, const std::string& relative) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = kFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd = static_cast<int>(::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how));
  if (fd >= 0 || errno != ENOSYS) return fd;
  // A kernel without openat2 (before Linux 5.6): walk the components and
  // follow no symbolic link at all.
  int at = ::dup(dir);
  size_t start = 0;
  while (at >= 0) {
    size_t slash = relative.find('/', start);
    std::string component = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash == std::string::npos) {
      fd = ::openat(at, component.c_str(), kFlags | O_NOFOLLOW);
      ::close(at);
      return fd;
    }
    int next = component.empty() ? ::dup(at)
                                 : ::openat(at, component.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW);
    ::close(at);
    at = next;
    start = slash + 1;
  }
  return -1;
}

// Opens the file a cue sheet names, inside the cue sheet's folder only: no
// absolute name, no ".." and no symbolic link that leads out of the folder.
// A name that exists only in another case (sheets written on DOS or Windows)
// is found too. Returns a descriptor of a regular file, or -1.
int OpenInFolder(const std::string& folder, std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (name.empty() || name.front() == '/') return -1;
  for (size_t at = 0; at <= name.size();) {
    size_t slash = name.find('/', at);
    if (slash == std::string::npos) slash = name.size();
    if (std::string_view(name).substr(at, slash - at) == "..") return -1;
    at = slash + 1;
  }
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return -1;
  int fd = OpenBeneath(dir.get(), name);
  if (fd < 0 && errno == ENOENT && name.find('/') == std::string::npos) {
    // Of the names equal but for case, the first in byte order, so the
    // choice never depends on the order of the folder.
    std::string found;
    int listing = ::dup(dir.get());
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries) {
      while (struct dirent* entry = ::readdir(entries)) {
        if (::strcasecmp(entry->d_name, name.c_str()) == 0 && (found.empty() || found > entry->d_name)) {
          found = entry->d_name;
        }
      }
      ::closedir(entries);
    } else if (listing >= 0) {
      ::close(listing);
    }
    if (!found.empty()) fd = OpenBeneath(dir.get(), found);
  }
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// The folder that holds the cue sheet itself (after following the links that
// led to it, such as the drive's entry in dosdevices/).
std::string CueFolder(const std::string& cue_path) {
  char* real = ::realpath(cue_path.c_str(), nullptr);
  if (!real) return "";
  std::string folder(real);
  ::free(real);
  size_t slash = folder.rfind('/');
  return slash == 0 ? "/" : folder.substr(0, slash);
}

// The first data track of a cue sheet, read from the file its FILE line names.
std::unique_ptr<SectorReader> OpenCueTrack(const std::string& cue_path, const CueSheet& sheet) {
  size_t data = 0;
  std::optional<CueTrackFormat> format;
  for (; data < sheet.tracks.size(); ++data) {
    format = CueModeFormat(sheet.tracks[data].mode);
    if (!format) return nullptr;  // a mode never seen: nothing to trust
    if (format->data) break;
  }
  if (data == sheet.tracks.size()) return nullptr;  // audio only
  const CueTrack& track = sheet.tracks[data];
  const CueFile& file = sheet.files[track.file];
  std::optional<uint32_t> index1 = track.Index1();
  if (!index1 || (file.type != "BINARY" && file.type != "MOTOROLA")) return nullptr;

  // Where the track's first index lies in its file: after the earlier
  // tracks of the same file, each at its own sector size.
  uint64_t position = 0;
  const CueTrack* previous = nullptr;
  uint32_t previous_stride = 0;
  for (size_t i = 0; i <= data; ++i) {
    const CueTrack& t = sheet.tracks[i];
    if (t.file != track.file) continue;
    if (previous == nullptr) {
      position = uint64_t{t.FirstFrames()} * CueModeFormat(t.mode)->stride;
    } else {
      if (t.FirstFrames() < previous->FirstFrames()) return nullptr;
      position += uint64_t{t.FirstFrames() - previous->FirstFrames()} * previous_stride;
    }
    previous = &t;
    previous_stride = CueModeFormat(t.mode)->stride;
  }
  if (*index1 < track.FirstFrames()) return nullptr;
  TrackExtent extent;
  extent.start = position + uint64_t{*index1 - track.FirstFrames()} * format->stride;
  extent.stride = format->stride;
  extent.layout = format->layout;
  extent.sector_count = UINT32_MAX;  // up to the next track of the file, or its end
  if (data + 1 < sheet.tracks.size() && sheet.tracks[data + 1].file == track.file) {
    uint32_t next = sheet.tracks[data + 1].FirstFrames();
    if (next < *index1) return nullptr;
    extent.sector_count = next - *index1;
  }

  std::string folder = CueFolder(cue_path);
  if (folder.empty()) return nullptr;
  int fd = OpenInFolder(folder, file.name);
  if (fd < 0) return nullptr;
  CheckLayout(fd, &extent);
  return MakeTrackReader(fd, extent);
}

// A small text file whose lines name files and tracks.
std::optional<CueSheet> ReadCueSheet(int fd, int64_t size) {
  if (size <= 0 || static_cast<uint64_t>(size) > kMaxCueSheetSize) return std::nullopt;
  std::string text(static_cast<size_t>(size), '\0');
  if (!ReadFully(fd, 0, reinterpret_cast<uint8_t*>(text.data()), text.size())) return std::nullopt;
  return ParseCueSheet(text);
}

std::unique_ptr<SectorReader> OpenImageFile(Descriptor& image, const std::string& host_path) {
  int fd = image.get();
  int64_t size = DescriptorSize(fd);
  if (size <= 0) return nullptr;
  if (std::optional<std::vector<NeroTrack>> tracks = ReadNeroTracks(fd, static_cast<uint64_t>(size))) {
    return OpenNeroTrack(image, *tracks);
  }
  if (HasRawSectorAt(fd, 0)) {
    // A raw image without its cue sheet: one data track from the start.
    TrackExtent extent;  // the stride, with or without subchannel, found from the content
    CheckLayout(fd, &extent);
    extent.sector_count = static_cast<uint32_t>(std::min<int64_t>(size / extent.stride, UINT32_MAX));
    return MakeTrackReader(image.Release(), extent);
  }
  if (IsCookedImage(fd)) return WholeFileTrack(image, SectorLayout::kCooked, kSectorSize);
  if (std::optional<CueSheet> sheet = ReadCueSheet(fd, size)) return OpenCueTrack(host_path, *sheet);
  return nullptr;
}

}  // namespace

std::unique_ptr<SectorReader> OpenDisc(const std::string& host_path) {
  // O_NONBLOCK lets a CD-ROM drive open without a disc so its state can be
  // asked, and keeps a FIFO from blocking the open.
  Descriptor image(::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (image.get() < 0 || ::fstat(image.get(), &st) != 0) return nullptr;
  int flags = ::fcntl(image.get(), F_GETFL);
  if (flags >= 0) ::fcntl(image.get(), F_SETFL, flags & ~O_NONBLOCK);
  std::unique_ptr<SectorReader> reader;
  if (S_ISBLK(st.st_mode)) reader = OpenDevice(image);
  if (S_ISREG(st.st_mode)) reader = OpenImageFile(image, host_path);
  // A track too short to hold its volume descriptors is no readable disc.
  uint8_t sector[kSectorSize];
  if (reader && !reader->ReadSector(kVolumeDescriptorSector, sector)) reader.reset();
  return reader;
}

}  // namespace cdindex
