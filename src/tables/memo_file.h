// MemoFile: the memo file (.FPT) of a FoxPro 2 table.
//
// Layout (all integers big-endian):
//   OFFSET  SIZE  DESCRIPTION
//   0       4     next free block (a block number, not a byte offset)
//   4       2     unused, 0
//   6       2     block size in bytes, 1 to 65535 (64 on new files; other
//                 writers use 512 and any other size: taken from here)
//   8       504   unused, zeros
// Block n starts at n * block size; the 512-byte header occupies the first
// blocks, so on a new file with 64-byte blocks the first memo is block 8.
// A memo block:
//   0       4     block type (1 = text)
//   4       4     data length, excluding these 8 bytes
//   8       len   the data, byte for byte
// A memo occupies ceil((8 + len) / block size) blocks; the rest of its last
// block is written as zeros.
//
// Relies on File for the bytes. Every block number and length is checked
// against the file's size before anything is read. It keeps no free list: a
// rewritten memo always goes to a new place at the end, so the old text stays
// whole until the record that points to it is written (a killed process never
// leaves a record pointing at half a memo). Locking is the table's business:
// callers hold the table's write lock while writing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "tables/engine_error.h"

namespace cdindex {

inline constexpr uint32_t kMemoHeaderSize = 512;
inline constexpr uint32_t kMemoNextFreeOffset = 0;
inline constexpr uint32_t kMemoBlockSizeOffset = 6;
inline constexpr uint32_t kMemoBlockHeaderSize = 8;
inline constexpr uint32_t kNewMemoBlockSize = 64;
inline constexpr uint32_t kMemoTypeText = 1;

class MemoFile {
 public:
  // dos_name is the name used in messages ("CTL\\_CDNDX.FPT").
  // Opens an existing memo file and checks its header.
  EngineStatus Open(const std::string& host_path, const std::string& dos_name, bool read_only);
  // Creates an empty memo file with 64-byte blocks (an existing file is cut
  // to nothing and rewritten). REQUIRES: the table's write lock is held.
  EngineStatus Create(const std::string& host_path, const std::string& dos_name);
  void Close() { file_.Close(); }
  // The memo file itself, to be synced together with its table.
  File& file() { return file_; }

  // Reads the memo at block into *text. Block 0 reads as an empty memo.
  // REQUIRES: open.
  EngineStatus Read(uint32_t block, std::string* text) const;
  // Writes text as a new memo at the next free block and advances the next
  // free block; *block receives its number. REQUIRES: open, not empty text,
  // the caller holds the table's write lock.
  EngineStatus Append(const std::string& text, uint32_t* block);

  uint32_t block_size() const { return block_size_; }

 private:
  EngineStatus Damaged(const std::string& why) const;

  File file_;
  std::string dos_name_;
  uint32_t block_size_ = kNewMemoBlockSize;
};

}  // namespace cdindex
