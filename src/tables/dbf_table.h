// DbfTable: one open FoxPro 2 table (.DBF) with its memo file (.FPT) and its
// production index (.CDX), a record buffer and the current position.
//
// Table file layout (integers little-endian):
//   OFFSET  SIZE  DESCRIPTION
//   0       1     version: 0x03 no memo file, 0xF5 with a memo file
//   1       3     date of last update: year mod 100, month, day
//   4       4     record count, deleted records included
//   8       2     header length = offset of record 1
//   10      2     record length = 1 (deletion mark) + sum of field widths
//   12      16    reserved, zeros
//   28      1     table flags: 0x01 = a production index exists
//   29      1     code page mark: 0x01 = code page 437
//   30      2     reserved, zeros
//   32      32*n  field descriptors:
//                   0 name (11, NUL-padded), 11 type, 12 displacement (4),
//                   16 width, 17 decimals, 18..31 zeros
//   32+32n  1     0x0D, the end of the field list
// Record i (from 1) starts at header length + (i-1) * record length; the file
// ends with one 0x1A after the last record.
//
// Relies on File (locks, mappings), MemoFile and CdxIndex. Every number read
// from a file is checked before use; a damaged file gives a status, never a
// read outside the file. It does not report errors itself: the engine calls
// (code4.cc) turn statuses into reports.
//
// Sharing between processes, through open-file-description locks on bytes far
// beyond any table's size:
//   - every open table holds a shared lock on kOpenLockByte;
//   - appends, record writes and packs hold an exclusive lock on
//     kWriteLockByte, and re-read the record count under it;
//   - a pack also takes kOpenLockByte exclusively, so it waits until no other
//     process has the table open; it writes the packed table to a new file
//     renamed into place, and an open that waited on the old file opens the
//     new one;
//   - LockAll (and a table this process just created) keeps the write lock
//     until Unlock or Close; appends to a table being built that way write
//     through a mapping of the file with no system call per record.
// Durability: an append writes the record and the end mark, then the new count
// into the header, so a process killed at any moment leaves a table whose
// count covers only complete records. The index's pages follow later (at
// unlock or close), so a kill may leave the index behind its table: an open
// for writing finds that out (a tag without FOR filter that is not unique
// holds one key per record; no tag points past the last record) and rebuilds
// the index from the records under the write lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/file.h"
#include "tables/cdx.h"
#include "tables/engine_error.h"
#include "tables/memo_file.h"

namespace cdindex {

inline constexpr uint64_t kOpenLockByte = 0x7FFFFFFF0000ULL;
inline constexpr uint64_t kWriteLockByte = kOpenLockByte + 1;
// A lock not granted within this many milliseconds is announced through the
// lock-wait notice (engine_error.h); tries are this far apart until then.
inline constexpr int kLockNoticeMs = 1000;
inline constexpr int kLockPollMs = 25;

// Header offsets and values.
inline constexpr size_t kDbfHeaderSize = 32;
inline constexpr size_t kDbfVersionOffset = 0;
inline constexpr size_t kDbfDateOffset = 1;
inline constexpr size_t kDbfCountOffset = 4;
inline constexpr size_t kDbfHeaderLengthOffset = 8;
inline constexpr size_t kDbfRecordLengthOffset = 10;
inline constexpr size_t kDbfFlagsOffset = 28;
inline constexpr size_t kDbfCodePageOffset = 29;
inline constexpr uint8_t kDbfVersionPlain = 0x03;
inline constexpr uint8_t kDbfVersionMemo = 0xF5;
inline constexpr uint8_t kDbfFlagProductionIndex = 0x01;
inline constexpr uint8_t kDbfCodePage437 = 0x01;
// Field descriptor offsets.
inline constexpr size_t kFieldDescriptorSize = 32;
inline constexpr size_t kFieldNameSize = 11;
inline constexpr size_t kFieldTypeOffset = 11;
inline constexpr size_t kFieldDisplacementOffset = 12;
inline constexpr size_t kFieldWidthOffset = 16;
inline constexpr size_t kFieldDecimalsOffset = 17;
inline constexpr uint8_t kFieldListEnd = 0x0D;
inline constexpr uint8_t kFileEnd = 0x1A;
inline constexpr uint8_t kLiveMark = ' ';
inline constexpr uint8_t kDeletedMark = '*';
inline constexpr int kMemoFieldWidth = 10;

// A field to create.
struct FieldSpec {
  std::string name;
  char type;
  int width;
  int decimals;
};

// Engine status numbers of this file that are not reported: the file is
// missing or cannot be opened (open failures are silent), or a create that
// the caller reports itself.
inline constexpr int kErrCannotOpen = 150;
inline constexpr int kErrCannotCreate = 160;

// The field list of a table's header (its first header_length bytes) into
// *fields, each with its offset in the record (the deletion mark at 0). The
// list ends at the first 0x0D at the start of a slot, where no whole slot is
// left inside the header, or at a slot without a name (the zeros some
// writers leave between the list and the records). check_field, when given,
// is asked about each field as it is read. Returns "" or why the list is
// damaged; *record_end is the record length the fields take.
std::string ParseFieldList(const std::vector<uint8_t>& header,
                           const std::function<std::string(const FieldLayout&)>& check_field,
                           std::vector<FieldLayout>* fields, int* record_end);

class DbfTable {
 public:
  ~DbfTable();
  DbfTable(const DbfTable&) = delete;
  DbfTable& operator=(const DbfTable&) = delete;

  // Opens the table named by the DOS path, with its memo file and its
  // production index. No record is current until a move. Opened for writing,
  // an index found behind the table (a process was killed after appending
  // and before its index reached the file) is rebuilt from the records; an
  // index that agrees with the table is left untouched. env names the files
  // and gives the date and the waits; the index opens with index_options.
  // REQUIRES: env outlives the table.
  static EngineStatus Open(Env& env, const std::string& dos_name, std::unique_ptr<DbfTable>* table,
                           const CdxOptions& index_options = {});
  // Creates the table (replacing the files of that name when replace is true,
  // failing with kErrCannotCreate when one exists and replace is false), its
  // memo file when a field is a memo and its index when tags are given. The
  // table is left open with no current record, holding the write lock until
  // Close or Unlock. env and index_options: as for Open.
  static EngineStatus Create(Env& env, const std::string& dos_name,
                             const std::vector<FieldSpec>& fields, const std::vector<TagSpec>& tags,
                             bool replace, std::unique_ptr<DbfTable>* table,
                             const CdxOptions& index_options = {});

  // Writes a changed record back, flushes the index, gives back the slack
  // that bulk appends left at the end of the file, releases the locks.
  EngineStatus Close();

  // Moves. Each first writes a changed current record back.
  EngineStatus Top();
  // Moves count records by record number (deleted ones included); past the
  // last: end of file with a blank buffer; before the first: record 1.
  EngineStatus Skip(int32_t count);
  // REQUIRES nothing: a number outside 1..count is kErrRecordNumber.
  EngineStatus Go(int64_t recno);
  bool eof() const { return eof_; }
  uint32_t recno() const { return recno_; }
  // The record count as the header holds it now (another process may have
  // appended since the last look).
  EngineStatus RecordCount(uint32_t* count);

  // Appending: AppendStart makes the buffer a new record (a copy of the
  // current one, blank at end of file), with empty memos unless keep_memos;
  // Append adds the buffer as the last record and makes it current.
  EngineStatus AppendStart(bool keep_memos);
  EngineStatus Append();
  EngineStatus AppendBlank();

  void Delete() { SetMark(kDeletedMark); }
  void Recall() { SetMark(kLiveMark); }
  bool Deleted() const { return record_[0] == kDeletedMark; }
  // Removes the records marked for deletion, keeps the order, rebuilds the
  // tags: the packed table and index are new files renamed into place.
  // Then the first record is current.
  EngineStatus Pack();

  // Holds the write lock across calls until Unlock (nested calls count).
  EngineStatus LockAll();
  EngineStatus Unlock();

  // Writes the current record back when it changed.
  EngineStatus WriteBack();

  // Fields. FieldIndex compares names without regard to case; -1 when none.
  int FieldIndex(const std::string& name) const;
  int field_count() const { return static_cast<int>(fields_.size()); }
  const FieldLayout& field(int index) const { return fields_[index]; }
  uint8_t* FieldBytes(int index) { return record_.data() + fields_[index].offset; }
  void MarkChanged() { changed_ = true; }
  // Memo fields: the text (loaded on first use), and setting it.
  // REQUIRES: field(index).type == 'M'.
  EngineStatus MemoText(int index, const std::string** text);
  EngineStatus SetMemo(int index, const char* text, uint32_t length);
  EngineStatus SetMemoLength(int index, uint32_t length);

  const std::string& dos_name() const { return dos_name_; }
  uint32_t header_length() const { return header_length_; }
  uint32_t record_length() const { return record_length_; }
  CdxIndex* index() const { return index_.get(); }

 private:
  struct MemoSlot {
    int field = -1;
    bool loaded = false;
    bool changed = false;
    std::string text;
  };

  DbfTable() = default;
  EngineStatus ReadHeader();
  EngineStatus OpenCompanions();
  EngineStatus SyncMemos(bool with_records = false);
  EngineStatus BeginIndexUpdate();
  EngineStatus RebuildIndex();
  bool IndexBehind();
  EngineStatus CatchUpIndex();
  void ConnectIndex();
  EngineStatus Damaged(const std::string& why) const;
  EngineStatus ReadError() const;
  EngineStatus WriteError() const;
  EngineStatus ReadRecord(uint32_t recno);
  void BlankBuffer();
  void ResetMemos();
  void SetMark(uint8_t mark);
  MemoSlot* SlotFor(int index);
  EngineStatus StoreMemos();
  bool WaitForLock(uint64_t byte, bool exclusive);
  EngineStatus FollowReplacedFile();
  EngineStatus AcquireWrite();
  EngineStatus ReleaseWrite();
  EngineStatus RefreshCount();
  EngineStatus WriteCount(uint32_t count);
  EngineStatus WriteAppended(uint64_t offset);
  EngineStatus EnsureWindow(uint64_t offset, size_t length);
  EngineStatus GiveBackSlack();
  EngineStatus PackInto();
  uint64_t RecordOffset(uint32_t recno) const {
    return header_length_ + uint64_t{recno - 1} * record_length_;
  }

  Env* env_ = nullptr;  // the run's environment, set by Open and Create
  CdxOptions index_options_;
  std::string dos_name_;
  std::string host_path_;
  File file_;
  MemoFile memo_;
  bool has_memo_file_ = false;
  std::unique_ptr<CdxIndex> index_;
  std::vector<FieldLayout> fields_;
  std::vector<MemoSlot> memos_;

  uint32_t header_length_ = 0;
  uint32_t record_length_ = 0;
  uint32_t count_ = 0;
  uint8_t date_[3] = {0, 0, 0};

  std::vector<uint8_t> record_;
  // The current record as it was read (or appended): a write-back writes
  // only the bytes of record_ that differ from it.
  std::vector<uint8_t> read_image_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> reader_buffer_;
  uint32_t recno_ = 0;
  bool eof_ = true;
  bool changed_ = false;
  bool append_pending_ = false;

  int lock_depth_ = 0;       // LockAll nesting (and the create lock)
  bool write_locked_ = false;
  MappedRegion header_map_;
  MappedRegion window_;
  bool grown_ = false;       // this table extended the file beyond its records
  bool created_ = false;     // made by this process: synced to disk at close
  bool unsynced_ = false;    // records or count written since the last sync
  bool memo_written_ = false;  // memo blocks written since the last sync
};

// The DOS name of a companion file: the table's name with its extension
// replaced ("CTL\\_CDNDX.DBF" -> "CTL\\_CDNDX.FPT").
std::string CompanionName(const std::string& dos_name, const std::string& extension);

}  // namespace cdindex
