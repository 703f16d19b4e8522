// MemoFile (see memo_file.h): reading and appending FPT memo blocks with every
// number checked against the file before it is used.

#include "tables/memo_file.h"

#include <cstring>
#include <vector>

#include "platform/byte_order.h"
#include "platform/system_error.h"

namespace cdindex {
namespace {

}  // namespace

EngineStatus MemoFile::Damaged(const std::string& why) const {
  // A read the system refused says nothing about the file's contents.
  const int error = LastSystemError();
  if (IsResourceError(error)) {
    return {kErrResource, "cannot read memo file " + dos_name_ + ": " + SystemErrorText(error)};
  }
  return {kErrDamagedMemo, "damaged memo file " + dos_name_ + ": " + why};
}

// ": <the system's text>" when the last failure was one of resources.
static std::string ResourceSuffix() {
  const int error = LastSystemError();
  return IsResourceError(error) ? ": " + SystemErrorText(error) : std::string();
}

EngineStatus MemoFile::Open(const std::string& host_path, const std::string& dos_name,
                            bool read_only) {
  dos_name_ = dos_name;
  (void)read_only;
  if (!file_.Open(host_path)) return {kErrMissingMemo, "cannot open memo file " + dos_name};
  uint8_t header[8];
  int64_t size = file_.Size();
  if (size < 8 || !file_.ReadAt(0, header, sizeof header)) return Damaged("truncated header");
  uint32_t bs = (uint32_t{header[kMemoBlockSizeOffset]} << 8) | header[kMemoBlockSizeOffset + 1];
  // Every size other writers use is legal, down to one byte (a memo then
  // takes exactly 8 + its length bytes); a size of 0 lays out no block.
  if (bs == 0) return Damaged("block size 0");
  block_size_ = bs;
  return EngineStatus::Ok();
}

EngineStatus MemoFile::Create(const std::string& host_path, const std::string& dos_name) {
  dos_name_ = dos_name;
  block_size_ = kNewMemoBlockSize;
  if (!file_.Create(host_path)) return {kErrWrite, "cannot create memo file " + dos_name};
  uint8_t header[kMemoHeaderSize] = {};
  StoreBe32(header + kMemoNextFreeOffset, kMemoHeaderSize / kNewMemoBlockSize);
  header[kMemoBlockSizeOffset] = static_cast<uint8_t>(kNewMemoBlockSize >> 8);
  header[kMemoBlockSizeOffset + 1] = static_cast<uint8_t>(kNewMemoBlockSize & 0xFF);
  if (!file_.WriteAt(0, header, sizeof header)) {
    return {kErrWrite, "cannot write memo file " + dos_name + ResourceSuffix()};
  }
  return EngineStatus::Ok();
}

EngineStatus MemoFile::Read(uint32_t block, std::string* text) const {
  text->clear();
  if (block == 0) return EngineStatus::Ok();
  int64_t size = file_.Size();
  if (size < 0) return {kErrRead, "cannot read memo file " + dos_name_ + ResourceSuffix()};
  uint64_t offset = uint64_t{block} * block_size_;
  // No memo lies inside the 512-byte header (with small blocks the first
  // blocks are the header's).
  if (offset < kMemoHeaderSize) {
    return Damaged("memo block " + std::to_string(block) + " lies inside the header");
  }
  if (offset + kMemoBlockHeaderSize > static_cast<uint64_t>(size)) {
    return Damaged("memo block " + std::to_string(block) + " lies past the end of the file");
  }
  uint8_t head[kMemoBlockHeaderSize];
  if (!file_.ReadAt(offset, head, sizeof head)) return {kErrRead, "cannot read memo file " + dos_name_ + ResourceSuffix()};
  uint64_t length = LoadBe32(head + 4);
  if (offset + kMemoBlockHeaderSize + length > static_cast<uint64_t>(size)) {
    return Damaged("memo at block " + std::to_string(block) + " runs past the end of the file");
  }
  text->resize(length);
  if (length > 0 && !file_.ReadAt(offset + kMemoBlockHeaderSize, text->data(), length)) {
    text->clear();
    return {kErrRead, "cannot read memo file " + dos_name_ + ResourceSuffix()};
  }
  return EngineStatus::Ok();
}

EngineStatus MemoFile::Append(const std::string& text, uint32_t* block) {
  uint8_t header[8];
  if (!file_.ReadAt(0, header, sizeof header)) return Damaged("truncated header");
  uint64_t next = LoadBe32(header + kMemoNextFreeOffset);
  // The next free block never lies inside the header; a file whose counter
  // does is damaged, but appending at the first block after the header and
  // after the file's end keeps every existing memo intact.
  uint64_t first_free = (kMemoHeaderSize + block_size_ - 1) / block_size_;
  int64_t size = file_.Size();
  if (size < 0) return {kErrRead, "cannot read memo file " + dos_name_ + ResourceSuffix()};
  uint64_t end_block = (static_cast<uint64_t>(size) + block_size_ - 1) / block_size_;
  if (next < first_free) next = first_free;
  if (next < end_block) next = end_block;
  uint64_t used = (kMemoBlockHeaderSize + text.size() + block_size_ - 1) / block_size_;
  if (next + used > UINT32_MAX) return {kErrWrite, "memo file " + dos_name_ + " is full"};
  std::vector<uint8_t> data(used * block_size_, 0);
  StoreBe32(data.data(), kMemoTypeText);
  StoreBe32(data.data() + 4, static_cast<uint32_t>(text.size()));
  std::memcpy(data.data() + kMemoBlockHeaderSize, text.data(), text.size());
  if (!file_.WriteAt(next * block_size_, data.data(), data.size())) {
    return {kErrWrite, "cannot write memo file " + dos_name_ + ResourceSuffix()};
  }
  StoreBe32(header + kMemoNextFreeOffset, static_cast<uint32_t>(next + used));
  if (!file_.WriteAt(kMemoNextFreeOffset, header + kMemoNextFreeOffset, 4)) {
    return {kErrWrite, "cannot write memo file " + dos_name_ + ResourceSuffix()};
  }
  *block = static_cast<uint32_t>(next);
  return EngineStatus::Ok();
}

}  // namespace cdindex
