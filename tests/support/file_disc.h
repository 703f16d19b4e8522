// FileDisc: an image file of 2048-byte sectors read with pread, the plainest
// SectorReader, for tests that read images made on the spot.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/sector_reader.h"

namespace cdindex {

class FileDisc : public SectorReader {
 public:
  explicit FileDisc(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FileDisc() override {
    if (fd_ >= 0) close(fd_);
  }
  FileDisc(const FileDisc&) = delete;
  FileDisc& operator=(const FileDisc&) = delete;

  uint32_t SectorCount() const override {
    struct stat st;
    return fstat(fd_, &st) == 0 ? static_cast<uint32_t>(st.st_size / kSectorSize) : 0;
  }
  bool ReadSector(uint32_t lba, uint8_t* buffer) override {
    return pread(fd_, buffer, kSectorSize, static_cast<off_t>(lba) * kSectorSize) == kSectorSize;
  }

 private:
  int fd_;
};

}  // namespace cdindex
