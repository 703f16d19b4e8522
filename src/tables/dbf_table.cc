// DbfTable (see dbf_table.h): header parsing and checks, the record buffer,
// appends, write-back, pack, memo slots and the locks between processes.

#include "tables/dbf_table.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/env.h"
#include "platform/system_error.h"
#include "platform/upper_case.h"

namespace cdindex {
namespace {

// Bulk appends grow the file ahead of the records in steps of this size at
// most, so that a run of appends needs no system call per record.
constexpr uint64_t kMaxGrowth = 4u << 20;
constexpr uint64_t kMinGrowth = 64u << 10;
// Records moved per read during a pack.
constexpr size_t kPackChunk = 256u << 10;

void TodayBytes(Env& env, uint8_t* out) {
  CalendarDate today = env.Today();
  out[0] = static_cast<uint8_t>(((today.year % 100) + 100) % 100);
  out[1] = static_cast<uint8_t>(today.month);
  out[2] = static_cast<uint8_t>(today.day);
}

}  // namespace

std::string CompanionName(const std::string& dos_name, const std::string& extension) {
  size_t slash = dos_name.find_last_of("\\/");
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = dos_name.find('.', start);
  return (dot == std::string::npos ? dos_name : dos_name.substr(0, dot)) + "." + extension;
}

DbfTable::~DbfTable() {
  window_.Unmap();
  header_map_.Unmap();
}

// A table that cannot be opened: missing or refused is the silent failure
// of an open; a shortage of resources or a failing device is a severe error
// in the system's own words.
static EngineStatus OpenFailure(int error, const std::string& dos_name) {
  if (IsResourceError(error)) {
    return {kErrResource, "cannot open " + dos_name + ": " + SystemErrorText(error)};
  }
  return {kErrCannotOpen, "cannot open " + dos_name};
}

// The failure of an index flush: in the system's own words, as a severe
// error of resources, when the flush failed for want of them (a journal or
// page that could not be opened or written: no handle, no memory, a failing
// device).
static EngineStatus IndexWriteFailure(const std::string& dos_name, const std::string& why) {
  int error = LastSystemError();
  if (IsResourceError(error)) {
    return {kErrResource, "cannot write the index of " + dos_name + ": " + why + ": " + SystemErrorText(error)};
  }
  return {kErrIndex, "cannot write the index of " + dos_name + ": " + why};
}

// ": <the system's text>" when the last failure was one of resources.
static std::string ResourceSuffix() {
  int error = LastSystemError();
  return IsResourceError(error) ? ": " + SystemErrorText(error) : std::string();
}

std::string ParseFieldList(const std::vector<uint8_t>& header,
                           const std::function<std::string(const FieldLayout&)>& check_field,
                           std::vector<FieldLayout>* fields, int* record_end) {
  int offset = 1;
  for (size_t slot = kDbfHeaderSize; slot + kFieldDescriptorSize <= header.size();
       slot += kFieldDescriptorSize) {
    const uint8_t* d = header.data() + slot;
    if (d[0] == kFieldListEnd || d[0] == 0) break;
    FieldLayout f;
    size_t n = 0;
    while (n < kFieldNameSize && d[n] != 0) ++n;
    f.name = UpperAscii(std::string_view(reinterpret_cast<const char*>(d), n));
    f.type = UpperAscii(static_cast<char>(d[kFieldTypeOffset]));
    f.width = d[kFieldWidthOffset];
    f.decimals = d[kFieldDecimalsOffset];
    f.offset = offset;
    if (f.width == 0) return "field " + f.name + " has no width";
    if (check_field) {
      std::string why = check_field(f);
      if (!why.empty()) return why;
    }
    offset += f.width;
    fields->push_back(std::move(f));
  }
  *record_end = offset;
  return "";
}

EngineStatus DbfTable::Damaged(const std::string& why) const {
  // A read the system refused says nothing about the file's contents.
  const int error = LastSystemError();
  if (IsResourceError(error)) return {kErrResource, "cannot read " + dos_name_ + ": " + SystemErrorText(error)};
  return {kErrDamagedTable, "damaged table file " + dos_name_ + ": " + why};
}
EngineStatus DbfTable::ReadError() const { return {kErrRead, "cannot read " + dos_name_ + ResourceSuffix()}; }
EngineStatus DbfTable::WriteError() const {
  if (file_.read_only()) return {kErrReadOnly, "table " + dos_name_ + " is read-only"};
  return {kErrWrite, "cannot write " + dos_name_ + ResourceSuffix()};
}

EngineStatus DbfTable::Open(Env& env, const std::string& dos_name, std::unique_ptr<DbfTable>* out,
                           const CdxOptions& index_options) {
  std::unique_ptr<DbfTable> t(new DbfTable());
  t->env_ = &env;
  t->index_options_ = index_options;
  t->dos_name_ = dos_name;
  t->host_path_ = env.HostPath(dos_name);
  // A pack puts a new file in the table's place; an open that waited for it
  // on the old file finds that out here and opens the new one.
  for (int attempt = 0;; ++attempt) {
    ClearSystemError();
    if (!t->file_.Open(t->host_path_)) return OpenFailure(LastSystemError(), dos_name);
    if (!t->WaitForLock(kOpenLockByte, false)) return {kErrLock, "cannot lock " + dos_name};
    // The header and the index are read while no other process writes: a
    // shared lock on the write byte waits for a running append or pack.
    if (!t->WaitForLock(kWriteLockByte, false)) return {kErrLock, "cannot lock " + dos_name};
    if (t->file_.IsAt(t->host_path_)) break;
    t->file_.Close();
    if (attempt == 1000) return {kErrCannotOpen, "cannot open " + dos_name + ": it keeps being replaced"};
  }
  EngineStatus s = t->ReadHeader();
  if (s.ok()) s = t->OpenCompanions();
  // Looked at while no one writes, so the count and the index belong together.
  bool behind = s.ok() && t->index_ && !t->file_.read_only() && t->IndexBehind();
  t->file_.Unlock(kWriteLockByte, 1);
  if (!s.ok()) return s;
  if (behind) {
    s = t->CatchUpIndex();
    if (!s.ok()) return s;
  }
  *out = std::move(t);
  return EngineStatus::Ok();
}

// Reads and checks the header and the field list. FoxPro's own checks are
// kept (at least one field, header + count * record length within the file)
// and made strict where a looser file could send a read astray: the record
// length must be exactly the mark plus the field widths, and the field list
// must fit inside the header length.
EngineStatus DbfTable::ReadHeader() {
  int64_t size = file_.Size();
  if (size < 0) return ReadError();
  uint8_t h[kDbfHeaderSize];
  if (size < static_cast<int64_t>(kDbfHeaderSize) || !file_.ReadAt(0, h, sizeof h)) {
    return Damaged("truncated header");
  }
  header_length_ = LoadLe16(h + kDbfHeaderLengthOffset);
  record_length_ = LoadLe16(h + kDbfRecordLengthOffset);
  count_ = LoadLe32(h + kDbfCountOffset);
  if (header_length_ < kDbfHeaderSize + kFieldDescriptorSize) {
    return Damaged("header length " + std::to_string(header_length_) + " leaves no room for a field");
  }
  if (header_length_ > static_cast<uint64_t>(size)) {
    return Damaged("header length " + std::to_string(header_length_) + " beyond the end of the file");
  }
  if (record_length_ < 2) return Damaged("record length " + std::to_string(record_length_));
  std::vector<uint8_t> header(header_length_);
  if (!file_.ReadAt(0, header.data(), header.size())) return ReadError();
  int offset = 0;
  const std::string damage = ParseFieldList(
      header,
      [](const FieldLayout& f) -> std::string {
        if (f.type == 'M' && f.width != kMemoFieldWidth && f.width != 4) {
          return "memo field " + f.name + " has width " + std::to_string(f.width);
        }
        return "";
      },
      &fields_, &offset);
  if (!damage.empty()) return Damaged(damage);
  if (fields_.empty()) return Damaged("no field");
  if (static_cast<uint32_t>(offset) != record_length_) {
    return Damaged("record length " + std::to_string(record_length_) + " does not fit the fields (" +
                   std::to_string(offset) + ")");
  }
  uint64_t need = header_length_ + uint64_t{count_} * record_length_;
  if (need > static_cast<uint64_t>(size)) {
    return Damaged("record count " + std::to_string(count_) + " runs past the end of the file");
  }
  for (int i = 0; i < static_cast<int>(fields_.size()); ++i) {
    if (fields_[i].type == 'M') memos_.push_back(MemoSlot{i, false, false, {}});
  }
  record_.assign(record_length_, ' ');
  eof_ = true;
  TodayBytes(*env_, date_);
  return EngineStatus::Ok();
}

EngineStatus DbfTable::OpenCompanions() {
  uint8_t flags = 0;
  if (!file_.ReadAt(kDbfFlagsOffset, &flags, 1)) return ReadError();
  if (!memos_.empty()) {
    std::string memo_name = CompanionName(dos_name_, "FPT");
    ClearSystemError();
    EngineStatus s = memo_.Open(env_->HostPath(memo_name), memo_name, file_.read_only());
    if (!s.ok()) {
      int error = LastSystemError();
      if (s.number == kErrMissingMemo && IsResourceError(error)) {
        s = {kErrResource, "cannot open memo file " + memo_name + " of " + dos_name_ + ": " + SystemErrorText(error)};
      } else if (s.number == kErrMissingMemo) {
        s.text = "memo file " + memo_name + " of " + dos_name_ + " is missing";
      }
      return s;
    }
    has_memo_file_ = true;
  }
  if (flags & kDbfFlagProductionIndex) {
    std::string index_name = CompanionName(dos_name_, "CDX");
    std::string host = env_->HostPath(index_name);
    if (!HostFileExists(host)) {
      return {kErrIndex, "production index " + index_name + " of " + dos_name_ + " is missing"};
    }
    std::string error;
    // The index of a table in place is durable: its journal and pages reach
    // the disk in the order that lets a power cut be undone.
    CdxOptions options = index_options_;
    options.durable = true;
    ClearSystemError();
    index_ = CdxIndex::Open(host, fields_, file_.read_only(), &error, options);
    if (!index_) {
      int system_error = LastSystemError();
      if (IsResourceError(system_error)) {
        return {kErrResource, "cannot open production index " + index_name + " of " + dos_name_ + ": " +
                                  SystemErrorText(system_error)};
      }
      return {kErrIndex, "production index " + index_name + ": " + error};
    }
    ConnectIndex();
  }
  return EngineStatus::Ok();
}

EngineStatus DbfTable::Create(Env& env, const std::string& dos_name,
                              const std::vector<FieldSpec>& specs, const std::vector<TagSpec>& tags,
                              bool replace, std::unique_ptr<DbfTable>* out,
                              const CdxOptions& index_options) {
  std::string host = env.HostPath(dos_name);
  std::string memo_name = CompanionName(dos_name, "FPT");
  std::string index_name = CompanionName(dos_name, "CDX");
  auto fail = [&](const std::string& why) {
    return EngineStatus{kErrCannotCreate, "cannot create " + dos_name + ": " + why};
  };
  if (specs.empty()) return fail("no field");
  // Lay out the fields; the date field is stored 8 wide whatever was asked.
  std::vector<FieldLayout> fields;
  int offset = 1;
  bool has_memo = false;
  for (const FieldSpec& s : specs) {
    FieldLayout f{UpperAscii(s.name), UpperAscii(s.type),
                  offset, s.width, 0};
    if (f.name.empty() || f.name.size() > 10) return fail("field name \"" + s.name + "\"");
    for (char c : f.name) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return fail("field name \"" + s.name + "\"");
    }
    for (const FieldLayout& g : fields) {
      if (g.name == f.name) return fail("field " + f.name + " twice");
    }
    switch (f.type) {
      case 'C':
        if (s.width < 1 || s.width > 254) return fail("width of " + f.name);
        break;
      case 'N':
      case 'F':
        if (s.width < 1 || s.width > 20 || s.decimals < 0 || (s.decimals > 0 && s.decimals > s.width - 2)) {
          return fail("width of " + f.name);
        }
        f.decimals = s.decimals;
        break;
      case 'D': f.width = 8; break;
      case 'L': f.width = 1; break;
      case 'M':
        f.width = kMemoFieldWidth;
        has_memo = true;
        break;
      default: return fail(std::string("type ") + s.type + " of " + f.name);
    }
    offset += f.width;
    fields.push_back(f);
  }
  if (offset > 65535) return fail("record too long");
  if (!replace && (HostFileExists(host) || HostFileExists(env.HostPath(memo_name)) ||
                   (!tags.empty() && HostFileExists(env.HostPath(index_name))))) {
    return fail("the file exists");
  }
  std::unique_ptr<DbfTable> t(new DbfTable());
  t->env_ = &env;
  t->index_options_ = index_options;
  t->dos_name_ = dos_name;
  t->host_path_ = host;
  t->fields_ = fields;
  t->header_length_ = static_cast<uint32_t>(kDbfHeaderSize + kFieldDescriptorSize * fields.size() + 1);
  t->record_length_ = static_cast<uint32_t>(offset);
  if (t->header_length_ > 65535) return fail("too many fields");
  TodayBytes(env, t->date_);

  std::vector<uint8_t> h(t->header_length_ + 1, 0);
  h[kDbfVersionOffset] = has_memo ? kDbfVersionMemo : kDbfVersionPlain;
  std::memcpy(h.data() + kDbfDateOffset, t->date_, 3);
  StoreLe16(h.data() + kDbfHeaderLengthOffset, t->header_length_);
  StoreLe16(h.data() + kDbfRecordLengthOffset, t->record_length_);
  h[kDbfFlagsOffset] = tags.empty() ? 0 : kDbfFlagProductionIndex;
  h[kDbfCodePageOffset] = kDbfCodePage437;
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* d = h.data() + kDbfHeaderSize + kFieldDescriptorSize * i;
    std::memcpy(d, fields[i].name.data(), fields[i].name.size());
    d[kFieldTypeOffset] = static_cast<uint8_t>(fields[i].type);
    StoreLe32(d + kFieldDisplacementOffset, static_cast<uint32_t>(fields[i].offset));
    d[kFieldWidthOffset] = static_cast<uint8_t>(fields[i].width);
    d[kFieldDecimalsOffset] = static_cast<uint8_t>(fields[i].decimals);
  }
  h[t->header_length_ - 1] = kFieldListEnd;
  h[t->header_length_] = kFileEnd;

  // An existing table is replaced in place (the same file, cut to nothing)
  // once no other process writes it, so a lock someone took on the file
  // before the create still stands for the new table.
  ClearSystemError();
  if (!t->file_.OpenOrCreate(host)) {
    int error = LastSystemError();
    if (IsResourceError(error)) return EngineStatus{kErrResource, "cannot create " + dos_name + ": " + SystemErrorText(error)};
    return fail("cannot write the file");
  }
  if (!t->file_.LockShared(kOpenLockByte, 1) || !t->file_.LockExclusive(kWriteLockByte, 1)) {
    return {kErrLock, "cannot lock " + dos_name};
  }
  std::string memo_host = env.HostPath(memo_name);
  std::string index_host = env.HostPath(index_name);
  // A companion that cannot be made for want of resources is a severe
  // error in the system's words; the caller reports any other failure.
  auto undo = [&](const std::string& why, int error = 0) {
    t->memo_.Close();
    t->index_.reset();
    t->file_.Close();
    RemoveFile(host);
    RemoveFile(memo_host);
    RemoveFile(index_host);
    if (IsResourceError(error)) return EngineStatus{kErrResource, "cannot create " + dos_name + ": " + SystemErrorText(error)};
    return fail(why);
  };
  if (!t->file_.Truncate(0)) return undo("cannot write the file", LastSystemError());
  if (has_memo) {
    ClearSystemError();
    EngineStatus s = t->memo_.Create(memo_host, memo_name);
    if (!s.ok()) return undo(s.text, LastSystemError());
    t->has_memo_file_ = true;
  } else {
    RemoveFile(memo_host);  // the memo file of an earlier table of that name
  }
  if (!tags.empty()) {
    std::string error;
    ClearSystemError();
    t->index_ = CdxIndex::Create(index_host, fields, tags, &error, index_options);
    if (!t->index_) return undo(error, LastSystemError());
    t->ConnectIndex();
    // A new table's index gathers the keys of its first records and builds
    // its trees at once when first flushed or read.
    t->index_->BeginLoad();
  } else {
    RemoveFile(index_host);  // the index of an earlier table of that name
  }
  if (!t->file_.WriteAt(0, h.data(), h.size())) return undo("cannot write the file", LastSystemError());
  t->write_locked_ = true;
  t->lock_depth_ = 1;
  t->created_ = true;
  for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
    if (fields[i].type == 'M') t->memos_.push_back(MemoSlot{i, false, false, {}});
  }
  t->record_.assign(t->record_length_, ' ');
  t->eof_ = true;
  *out = std::move(t);
  return EngineStatus::Ok();
}

int DbfTable::FieldIndex(const std::string& name) const {
  // Field names are stored upper case; the name asked for may be in any case.
  for (size_t i = 0; i < fields_.size(); ++i) {
    const std::string& f = fields_[i].name;
    if (f.size() != name.size()) continue;
    size_t k = 0;
    while (k < f.size() && f[k] == UpperAscii(name[k])) ++k;
    if (k == f.size()) return static_cast<int>(i);
  }
  return -1;
}

// Lets the index read records of the table (a unique tag finds the next
// holder of a key that way). Only called while the write lock is held.
void DbfTable::ConnectIndex() {
  index_->SetRecordReader([this]() { return count_; },
                          [this](uint32_t recno) -> const uint8_t* {
                            reader_buffer_.assign(record_length_, ' ');
                            if (recno >= 1 && recno <= count_) {
                              file_.ReadAt(RecordOffset(recno), reader_buffer_.data(), record_length_);
                            }
                            return reader_buffer_.data();
                          });
}

// Whether the index lacks keys of records the table holds, or holds keys of
// records it does not. The file of the index says nothing of the table, so
// this is judged from the keys: a tag without FOR filter that is not unique
// has exactly one key per record, deleted or not; no tag may point past the
// record count. A filtered or unique tag that merely lacks the keys of the
// last records cannot be told from a current one here.
// REQUIRES: no other process writes (a lock on the write byte is held).
bool DbfTable::IndexBehind() {
  if (index_->MayLagRecords()) return true;
  for (const TagSpec& tag : index_->Tags()) {
    if (index_->HighestRecno(tag.name) > count_) return true;
    if (tag.filter.empty() && !tag.unique && index_->KeyCount(tag.name) != count_) return true;
  }
  return false;
}

// Rebuilds every tag from the records under the write lock, once it is sure
// (under that lock) that the index is still behind: another opener may have
// caught it up in between.
EngineStatus DbfTable::CatchUpIndex() {
  EngineStatus s = AcquireWrite();
  if (!s.ok()) {
    ReleaseWrite();
    return s;
  }
  if (IndexBehind()) s = RebuildIndex();
  EngineStatus r = ReleaseWrite();  // flushes the rebuilt index
  return s.ok() ? r : s;
}

// REQUIRES: the write lock is held.
EngineStatus DbfTable::RebuildIndex() {
  EngineStatus s;
  {
    // Records are read a stretch at a time: each tag reads them in order.
    const uint32_t per_chunk =
        static_cast<uint32_t>(std::max<size_t>(1, kPackChunk / record_length_));
    std::vector<uint8_t> chunk;
    uint32_t first = 0;  // record number of the chunk's first record; 0: none
    uint32_t held = 0;
    bool read_failed = false;
    bool built = index_->Rebuild(count_, [&](uint32_t recno) -> const uint8_t* {
      if (first == 0 || recno < first || recno >= first + held) {
        held = std::min<uint32_t>(per_chunk, count_ - recno + 1);
        chunk.resize(size_t{held} * record_length_);
        first = recno;
        if (!file_.ReadAt(RecordOffset(recno), chunk.data(), chunk.size())) {
          read_failed = true;
          first = 0;
          return nullptr;
        }
      }
      return chunk.data() + size_t{recno - first} * record_length_;
    });
    if (!built || read_failed) {
      s = {kErrIndex, "cannot rebuild the index of " + dos_name_ + ": " + index_->LastError()};
    }
  }
  return s;
}

// --- Locks -----------------------------------------------------------------

// Takes a lock on one byte, as long as it takes; a wait longer than a moment
// (another process holds the table across its own work) is announced
// through the lock-wait notice, and its end too.
bool DbfTable::WaitForLock(uint64_t byte, bool exclusive) {
  auto try_lock = [&] {
    return exclusive ? file_.TryLockExclusive(byte, 1) : file_.TryLockShared(byte, 1);
  };
  if (try_lock()) return true;
  for (int waited = 0; waited < kLockNoticeMs; waited += kLockPollMs) {
    env_->Sleep(kLockPollMs);
    if (try_lock()) return true;
  }
  NoticeLockWait(dos_name_, true);
  bool locked = exclusive ? file_.LockExclusive(byte, 1) : file_.LockShared(byte, 1);
  NoticeLockWait(dos_name_, false);
  return locked;
}

EngineStatus DbfTable::AcquireWrite() {
  if (!write_locked_) {
    if (!WaitForLock(kWriteLockByte, true)) return {kErrLock, "cannot lock " + dos_name_};
    write_locked_ = true;
    // Another process may have changed the index since this one last held
    // the lock: its cached pages are not to be trusted.
    if (index_) index_->Invalidate();
    // An update cut short was undone: records written before the cut may be
    // past what the index holds.
    if (index_ && index_->MayLagRecords()) {
      EngineStatus s = RefreshCount();
      if (s.ok()) s = RebuildIndex();
      if (!s.ok()) return s;
    }
  }
  return RefreshCount();
}

EngineStatus DbfTable::ReleaseWrite() {
  EngineStatus s;
  if (lock_depth_ > 0) return s;
  // A change of a table in place is on the disk before its lock goes (a
  // number taken, a disk registered, a row edited survive a power cut), and
  // before the index that covers it is.
  if (unsynced_ && !created_) {
    if (!file_.Sync()) s = WriteError();
  }
  unsynced_ = false;
  if (index_) {
    ClearSystemError();
    if (!index_->Flush() && s.ok()) s = IndexWriteFailure(dos_name_, index_->LastError());
  }
  if (write_locked_) file_.Unlock(kWriteLockByte, 1);
  write_locked_ = false;
  return s;
}

EngineStatus DbfTable::LockAll() {
  if (lock_depth_ == 0) {
    EngineStatus s = AcquireWrite();
    if (!s.ok()) return s;
  }
  ++lock_depth_;
  return EngineStatus::Ok();
}

EngineStatus DbfTable::Unlock() {
  EngineStatus s = WriteBack();
  if (lock_depth_ > 0 && --lock_depth_ == 0) {
    EngineStatus r = ReleaseWrite();
    if (s.ok()) s = r;
  }
  return s;
}

// Reads the record count from the header. The count is read without a lock
// first; when it differs from the one known (another process appended), it
// is read again under a shared lock on the write byte, so that a count being
// written is never taken half-written, and checked against the file's size.
EngineStatus DbfTable::RefreshCount() {
  auto read_count = [this](uint32_t* count) {
    uint8_t b[4];
    if (header_map_.mapped()) {
      std::memcpy(b, header_map_.data() + kDbfCountOffset, 4);
    } else if (!file_.ReadAt(kDbfCountOffset, b, 4)) {
      return false;
    }
    *count = LoadLe32(b);
    return true;
  };
  uint32_t count;
  if (!read_count(&count)) return ReadError();
  if (count == count_) return EngineStatus::Ok();
  bool lock_here = !write_locked_;
  if (lock_here && !WaitForLock(kWriteLockByte, false)) return {kErrLock, "cannot lock " + dos_name_};
  bool read = read_count(&count);
  int64_t size = file_.Size();
  if (lock_here) file_.Unlock(kWriteLockByte, 1);
  if (!read || size < 0) return ReadError();
  if (header_length_ + uint64_t{count} * record_length_ > static_cast<uint64_t>(size)) {
    return Damaged("record count " + std::to_string(count) + " runs past the end of the file");
  }
  count_ = count;
  return EngineStatus::Ok();
}

EngineStatus DbfTable::RecordCount(uint32_t* count) {
  EngineStatus s = RefreshCount();
  *count = count_;
  return s;
}

// --- Record buffer ---------------------------------------------------------

void DbfTable::ResetMemos() {
  for (MemoSlot& m : memos_) {
    m.loaded = false;
    m.changed = false;
    m.text.clear();
  }
}

void DbfTable::BlankBuffer() {
  std::fill(record_.begin(), record_.end(), ' ');
  ResetMemos();
  changed_ = false;
}

EngineStatus DbfTable::ReadRecord(uint32_t recno) {
  if (!file_.ReadAt(RecordOffset(recno), record_.data(), record_length_)) {
    BlankBuffer();
    return ReadError();
  }
  read_image_ = record_;
  ResetMemos();
  changed_ = false;
  append_pending_ = false;
  recno_ = recno;
  eof_ = false;
  return EngineStatus::Ok();
}

void DbfTable::SetMark(uint8_t mark) {
  if (record_[0] != mark) {
    record_[0] = mark;
    changed_ = true;
  }
}

DbfTable::MemoSlot* DbfTable::SlotFor(int index) {
  for (MemoSlot& m : memos_) {
    if (m.field == index) return &m;
  }
  return nullptr;
}

EngineStatus DbfTable::MemoText(int index, const std::string** text) {
  static const std::string kEmpty;
  *text = &kEmpty;
  MemoSlot* m = SlotFor(index);
  if (m == nullptr || !has_memo_file_) return {kErrNotMemo, "field is not a memo in " + dos_name_};
  if (!m->loaded) {
    const uint8_t* p = FieldBytes(index);
    int width = fields_[index].width;
    uint64_t block = 0;
    if (width == 4) {
      block = LoadLe32(p);
    } else {
      int i = 0;
      while (i < width && p[i] == ' ') ++i;
      for (; i < width && p[i] != ' '; ++i) {
        if (p[i] < '0' || p[i] > '9') {
          return Damaged("memo field " + fields_[index].name + " holds no block number");
        }
        block = block * 10 + (p[i] - '0');
      }
      while (i < width && p[i] == ' ') ++i;
      if (i != width || block > UINT32_MAX) {
        return Damaged("memo field " + fields_[index].name + " holds no block number");
      }
    }
    EngineStatus s = memo_.Read(static_cast<uint32_t>(block), &m->text);
    if (!s.ok()) return s;
    m->loaded = true;
  }
  *text = &m->text;
  return EngineStatus::Ok();
}

EngineStatus DbfTable::SetMemo(int index, const char* text, uint32_t length) {
  MemoSlot* m = SlotFor(index);
  if (m == nullptr || !has_memo_file_) return {kErrNotMemo, "field is not a memo in " + dos_name_};
  m->text.assign(text, length);
  m->loaded = true;
  m->changed = true;
  changed_ = true;
  return EngineStatus::Ok();
}

EngineStatus DbfTable::SetMemoLength(int index, uint32_t length) {
  const std::string* current;
  EngineStatus s = MemoText(index, &current);
  if (!s.ok()) return s;
  MemoSlot* m = SlotFor(index);
  m->text.resize(length, ' ');
  m->changed = true;
  changed_ = true;
  return EngineStatus::Ok();
}

// Writes every changed memo as a new memo and puts its block number (or
// blanks for an empty memo) into the record buffer.
EngineStatus DbfTable::StoreMemos() {
  for (MemoSlot& m : memos_) {
    if (!m.changed) continue;
    uint8_t* p = FieldBytes(m.field);
    int width = fields_[m.field].width;
    uint32_t block = 0;
    if (!m.text.empty()) {
      EngineStatus s = memo_.Append(m.text, &block);
      if (!s.ok()) return s;
      memo_written_ = true;
    }
    if (width == 4) {
      StoreLe32(p, block);
    } else {
      std::memset(p, ' ', width);
      if (block != 0) {
        std::string digits = std::to_string(block);
        std::memcpy(p + width - digits.size(), digits.data(), digits.size());
      }
    }
    m.changed = false;
  }
  return EngineStatus::Ok();
}

// A table in place: memo blocks just written reach the disk before a record
// that points at them does (with_records: together with the records, which
// nothing orders against them).
EngineStatus DbfTable::SyncMemos(bool with_records) {
  if (created_) return EngineStatus::Ok();
  File* memos = memo_written_ ? &memo_.file() : nullptr;
  memo_written_ = false;
  if (!SyncFiles({with_records ? &file_ : nullptr, memos})) return WriteError();
  return EngineStatus::Ok();
}

// A table in place with an index: the index's update (its journal) is
// under way before a record changes, so that after a power cut the next
// opener knows the index may lag the records and rebuilds it.
EngineStatus DbfTable::BeginIndexUpdate() {
  if (!index_ || created_ || index_->BeginUpdate()) return EngineStatus::Ok();
  return {kErrIndex, "cannot update the index of " + dos_name_ + ": " + index_->LastError()};
}

// Writes back only what this process changed since it read the record (the
// bytes that differ from the image read, the deletion mark included), on top
// of the record as the file holds it now: another process may have written
// other fields of it meanwhile (the check run its NDXFILE while the operator
// marks the row), and neither change is lost. Under the write lock, the file
// is first checked to be the one read: when another program replaced it (a
// pack of its own), the record is looked for by its contents in the new file
// and the change goes there, or is dropped when the row is gone.
EngineStatus DbfTable::WriteBack() {
  if (!changed_ || append_pending_ || recno_ == 0 || eof_) return EngineStatus::Ok();
  EngineStatus s = AcquireWrite();
  if (!s.ok()) return s;
  if (!file_.IsAt(host_path_)) {
    s = FollowReplacedFile();
    if (!s.ok()) {
      ReleaseWrite();
      return s;
    }
  }
  // The row is gone (the table shrank under another program): nothing to
  // write to, and nothing else may receive the change.
  if (recno_ == 0 || recno_ > count_) {
    changed_ = false;
    ResetMemos();
    return ReleaseWrite();
  }
  s = StoreMemos();
  if (s.ok()) s = SyncMemos();
  // The record as the file holds it now is the old state for the index.
  std::vector<uint8_t> now(record_length_);
  if (s.ok() && !file_.ReadAt(RecordOffset(recno_), now.data(), now.size())) s = ReadError();
  std::vector<uint8_t> merged = now;
  size_t first = record_length_, last = 0;
  if (s.ok()) {
    for (size_t i = 0; i < record_length_; ++i) {
      if (record_[i] == read_image_[i]) continue;
      merged[i] = record_[i];
      first = std::min(first, i);
      last = i;
    }
  }
  if (s.ok() && first <= last) s = BeginIndexUpdate();
  // Only the span of changed bytes is written: bytes outside it are the
  // file's own, whatever another process put there.
  if (s.ok() && first <= last &&
      !file_.WriteAt(RecordOffset(recno_) + first, merged.data() + first, last - first + 1)) {
    s = WriteError();
  }
  if (s.ok() && first <= last) unsynced_ = true;
  if (s.ok() && first <= last && index_ && !index_->Update(recno_, now.data(), merged.data())) {
    s = {kErrIndex, "cannot update the index of " + dos_name_ + ": " + index_->LastError()};
  }
  EngineStatus r = ReleaseWrite();
  if (s.ok()) s = r;
  if (s.ok()) {
    record_ = merged;
    read_image_ = merged;
    changed_ = false;
  }
  return s;
}

// The table's file was replaced by another program since it was opened: the
// new file is opened in its place (with its memo file and index) and the
// current record is looked for by the contents it had when read. recno_
// becomes its number there, or 0 when no record holds those contents.
// REQUIRES: the write lock on the old file is held; on success it is held on
// the new one.
EngineStatus DbfTable::FollowReplacedFile() {
  std::unique_ptr<DbfTable> fresh;
  EngineStatus s = Open(*env_, dos_name_, &fresh, index_options_);
  if (!s.ok()) return s;
  if (fresh->record_length_ != record_length_ || fresh->fields_.size() != fields_.size()) {
    return Damaged("the file was replaced by one of another layout");
  }
  // Taken before the old file's lock goes, so no writer slips in between.
  s = fresh->AcquireWrite();
  if (!s.ok()) return s;
  window_.Unmap();
  header_map_.Unmap();
  file_.Close();
  file_ = std::move(fresh->file_);
  memo_.Close();
  memo_ = std::move(fresh->memo_);
  has_memo_file_ = fresh->has_memo_file_;
  index_ = std::move(fresh->index_);
  if (index_) ConnectIndex();
  header_length_ = fresh->header_length_;
  count_ = fresh->count_;
  write_locked_ = true;
  fresh->write_locked_ = false;
  uint32_t found = 0;
  std::vector<uint8_t> candidate(record_length_);
  for (uint32_t r = 1; r <= count_ && found == 0; ++r) {
    if (!file_.ReadAt(RecordOffset(r), candidate.data(), candidate.size())) return ReadError();
    if (candidate == read_image_) found = r;
  }
  recno_ = found;
  return EngineStatus::Ok();
}

// --- Moves -----------------------------------------------------------------

EngineStatus DbfTable::Top() {
  EngineStatus s = WriteBack();
  if (!s.ok()) return s;
  s = RefreshCount();
  if (!s.ok()) return s;
  if (count_ == 0) {
    BlankBuffer();
    append_pending_ = false;
    recno_ = 1;
    eof_ = true;
    return s;
  }
  return ReadRecord(1);
}

EngineStatus DbfTable::Skip(int32_t count) {
  EngineStatus s = WriteBack();
  if (!s.ok()) return s;
  s = RefreshCount();
  if (!s.ok()) return s;
  int64_t target = (eof_ && recno_ == 0 ? int64_t{count_} + 1 : int64_t{recno_}) + count;
  if (target > int64_t{count_}) {
    BlankBuffer();
    append_pending_ = false;
    recno_ = count_ + 1;
    eof_ = true;
    return s;
  }
  if (target < 1) target = 1;
  if (count_ == 0) {
    BlankBuffer();
    eof_ = true;
    return s;
  }
  return ReadRecord(static_cast<uint32_t>(target));
}

EngineStatus DbfTable::Go(int64_t recno) {
  EngineStatus s = WriteBack();
  if (!s.ok()) return s;
  s = RefreshCount();
  if (!s.ok()) return s;
  if (recno < 1 || recno > count_) {
    return {kErrRecordNumber, "record " + std::to_string(recno) + " does not exist in " + dos_name_ +
                                  " (" + std::to_string(count_) + " records)"};
  }
  return ReadRecord(static_cast<uint32_t>(recno));
}

// --- Appends ---------------------------------------------------------------

EngineStatus DbfTable::AppendStart(bool keep_memos) {
  EngineStatus s = WriteBack();
  if (!s.ok()) return s;
  // The new record starts as a copy of the buffer (blank at end of file),
  // live whatever the mark of the record it was copied from.
  if (eof_) std::fill(record_.begin(), record_.end(), ' ');
  record_[0] = kLiveMark;
  for (MemoSlot& m : memos_) {
    if (keep_memos && has_memo_file_) {
      const std::string* text;
      s = MemoText(m.field, &text);
      if (!s.ok()) return s;
      m.changed = true;  // written again as the new record's own memo
    } else {
      std::memset(FieldBytes(m.field), ' ', fields_[m.field].width);
      m.text.clear();
      m.loaded = true;
      m.changed = false;
    }
  }
  append_pending_ = true;
  changed_ = false;
  recno_ = 0;
  eof_ = false;
  return EngineStatus::Ok();
}

EngineStatus DbfTable::AppendBlank() {
  EngineStatus s = WriteBack();
  if (!s.ok()) return s;
  std::fill(record_.begin(), record_.end(), ' ');
  for (MemoSlot& m : memos_) {
    m.text.clear();
    m.loaded = true;
    m.changed = false;
  }
  append_pending_ = true;
  return Append();
}

EngineStatus DbfTable::Append() {
  if (!append_pending_) {
    // Appending without a prepared record: the buffer as it stands is the
    // new record; the current one is written back first.
    EngineStatus s = WriteBack();
    if (!s.ok()) return s;
  }
  if (file_.read_only()) return WriteError();
  EngineStatus s = AcquireWrite();
  if (!s.ok()) return s;
  uint32_t n = count_;
  if (n == UINT32_MAX) s = {kErrWrite, "table " + dos_name_ + " is full"};
  if (s.ok()) s = StoreMemos();
  if (s.ok()) s = BeginIndexUpdate();
  if (s.ok()) s = WriteAppended(RecordOffset(n + 1));
  // A table in place: the record and the memo blocks it points at reach the
  // disk before the count that takes the record in, so a power cut never
  // leaves a count over a record or a memo not there. The two are synced
  // together: a record past the count is never read, so nothing orders them.
  if (s.ok()) s = SyncMemos(/*with_records=*/true);
  if (s.ok()) s = WriteCount(n + 1);
  if (s.ok()) unsynced_ = true;
  if (s.ok() && index_ && !index_->Append(n + 1, record_.data())) {
    s = {kErrIndex, "cannot update the index of " + dos_name_ + ": " + index_->LastError()};
  }
  EngineStatus r = ReleaseWrite();
  if (s.ok()) s = r;
  if (!s.ok()) return s;
  count_ = n + 1;
  recno_ = n + 1;
  eof_ = false;
  append_pending_ = false;
  changed_ = false;
  read_image_ = record_;
  return s;
}

// Writes the buffer and the end mark at offset. A table this process is
// building (created here, still under the creator's lock) takes its records
// through a mapping of the file; any other append is one write call, so a
// control table never grows ahead of its records.
EngineStatus DbfTable::WriteAppended(uint64_t offset) {
  size_t length = record_length_ + 1;
  if (lock_depth_ > 0 && created_) {
    EngineStatus s = EnsureWindow(offset, length);
    if (!s.ok()) return s;
    uint8_t* p = window_.At(offset);
    std::memcpy(p, record_.data(), record_length_);
    p[record_length_] = kFileEnd;
    return EngineStatus::Ok();
  }
  scratch_.resize(length);
  std::memcpy(scratch_.data(), record_.data(), record_length_);
  scratch_[record_length_] = kFileEnd;
  if (!file_.WriteAt(offset, scratch_.data(), length)) return WriteError();
  return EngineStatus::Ok();
}

// Maps the part of the file that holds [offset, offset+length), growing the
// file ahead of the records when needed. Only called under the write lock.
EngineStatus DbfTable::EnsureWindow(uint64_t offset, size_t length) {
  if (window_.Covers(offset, length)) return EngineStatus::Ok();
  size_t page = MappedRegion::PageSize();
  uint64_t start = offset & ~uint64_t{page - 1};
  int64_t size = file_.Size();
  if (size < 0) return ReadError();
  uint64_t growth = std::clamp<uint64_t>(static_cast<uint64_t>(size) / 2, kMinGrowth, kMaxGrowth);
  uint64_t end = ((offset + length + growth) + page - 1) & ~uint64_t{page - 1};
  if (static_cast<uint64_t>(size) < end) {
    // Space is reserved, not just promised: a store into the mapping must
    // never meet a full disk (that would end the process with a signal).
    if (!file_.Allocate(static_cast<uint64_t>(size), end - static_cast<uint64_t>(size))) {
      const int error = LastSystemError();
      file_.Truncate(static_cast<uint64_t>(size));
      return {kErrWrite, "cannot write " + dos_name_ + ": " +
                             (error == 0 || error == ENOSPC ? std::string("the disk is full") : SystemErrorText(error))};
    }
    grown_ = true;
  } else {
    end = std::max<uint64_t>(offset + length, std::min<uint64_t>(end, static_cast<uint64_t>(size)));
  }
  window_.Unmap();
  if (!window_.Map(file_, start, static_cast<size_t>(end - start))) return WriteError();
  if (!header_map_.mapped() && !header_map_.Map(file_, 0, page)) return WriteError();
  return EngineStatus::Ok();
}

// Stores the new count (and today's date) in the header after the record:
// the order that keeps a killed append from counting a record not written.
EngineStatus DbfTable::WriteCount(uint32_t count) {
  uint8_t b[7];
  std::memcpy(b, date_, 3);
  StoreLe32(b + 3, count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (header_map_.mapped()) {
    std::memcpy(header_map_.data() + kDbfDateOffset, b, sizeof b);
    return EngineStatus::Ok();
  }
  if (!file_.WriteAt(kDbfDateOffset, b, sizeof b)) return WriteError();
  return EngineStatus::Ok();
}

// --- Pack ------------------------------------------------------------------

// The packed table is written to a new file beside the old one, with its
// index, and renamed into place (index first): a process killed during a pack
// leaves the old table whole, never a half-moved one. Other processes wait:
// the pack holds the open lock exclusively (nobody else has the table open)
// and holds the new file's locks before it becomes visible.
EngineStatus DbfTable::Pack() {
  EngineStatus s = WriteBack();
  if (!s.ok()) return s;
  if (file_.read_only()) return WriteError();
  // Wait until no other process has the table open. While waiting, this one
  // holds neither lock, so two packs or a pack and an append never block
  // each other for good.
  if (write_locked_) file_.Unlock(kWriteLockByte, 1);
  write_locked_ = false;
  file_.Unlock(kOpenLockByte, 1);
  bool announced = false;
  for (int waited = 0; !file_.TryLockExclusive(kOpenLockByte, 1); waited += kLockPollMs) {
    if (!announced && waited >= kLockNoticeMs) {
      NoticeLockWait(dos_name_, true);
      announced = true;
    }
    env_->Sleep(kLockPollMs);
  }
  if (announced) NoticeLockWait(dos_name_, false);
  window_.Unmap();
  header_map_.Unmap();
  s = AcquireWrite();
  if (s.ok()) s = PackInto();
  if (s.ok()) grown_ = false;
  // Back to a shared open lock (an atomic change of the lock's kind).
  file_.LockShared(kOpenLockByte, 1);
  if (lock_depth_ == 0) {
    file_.Unlock(kWriteLockByte, 1);
    write_locked_ = false;
  }
  if (!s.ok()) return s;
  return Top();
}

// Writes the live records to a new file and renames it into place; on
// success file_ (and index_) are the new files, locked as the old ones were.
EngineStatus DbfTable::PackInto() {
  const std::string new_path = host_path_ + ".pack";
  File packed;
  if (!packed.Create(new_path)) return {kErrWrite, "cannot write " + dos_name_ + ": cannot make the packed copy"};
  auto give_up = [&](const EngineStatus& why) {
    packed.Close();
    RemoveFile(new_path);
    return why;
  };
  if (!packed.TryLockExclusive(kOpenLockByte, 1) || !packed.TryLockExclusive(kWriteLockByte, 1)) {
    return give_up({kErrLock, "cannot lock the packed copy of " + dos_name_});
  }
  std::vector<uint8_t> header(header_length_);
  if (!file_.ReadAt(0, header.data(), header.size())) return give_up(ReadError());
  if (!packed.WriteAt(0, header.data(), header.size())) return give_up(WriteError());

  size_t per_chunk = std::max<size_t>(1, kPackChunk / record_length_);
  std::vector<uint8_t> in(per_chunk * record_length_);
  std::vector<uint8_t> out;
  out.reserve(in.size() + 1);
  uint32_t kept = 0;
  uint64_t out_offset = header_length_;
  for (uint32_t first = 1; first <= count_; first += static_cast<uint32_t>(per_chunk)) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(per_chunk, uint64_t{count_} - first + 1));
    if (!file_.ReadAt(RecordOffset(first), in.data(), size_t{n} * record_length_)) return give_up(ReadError());
    out.clear();
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* rec = in.data() + size_t{i} * record_length_;
      if (rec[0] == kDeletedMark) continue;
      out.insert(out.end(), rec, rec + record_length_);
      ++kept;
    }
    if (!out.empty() && !packed.WriteAt(out_offset, out.data(), out.size())) return give_up(WriteError());
    out_offset += out.size();
  }
  uint8_t tail[8];
  std::memcpy(tail, date_, 3);
  StoreLe32(tail + 3, kept);
  tail[7] = kFileEnd;
  if (!packed.WriteAt(out_offset, tail + 7, 1) || !packed.WriteAt(kDbfDateOffset, tail, 7)) {
    return give_up(WriteError());
  }

  std::unique_ptr<CdxIndex> new_index;
  std::string index_host;
  std::string new_index_path;
  if (index_) {
    index_host = env_->HostPath(CompanionName(dos_name_, "CDX"));
    new_index_path = index_host + ".pack";
    std::string error;
    // Durable: the packed index is on the disk before its rename.
    CdxOptions options = index_options_;
    options.durable = true;
    new_index = CdxIndex::Create(new_index_path, fields_, index_->Tags(), &error, options);
    std::vector<uint8_t> buf(record_length_);
    bool read_failed = false;
    bool built = new_index != nullptr &&
                 new_index->Rebuild(kept, [&](uint32_t recno) -> const uint8_t* {
                   if (!packed.ReadAt(RecordOffset(recno), buf.data(), buf.size())) {
                     read_failed = true;
                     std::fill(buf.begin(), buf.end(), ' ');
                   }
                   return buf.data();
                 }) &&
                 new_index->Flush();
    if (read_failed || !built) {
      if (new_index) error = new_index->LastError();
      new_index.reset();
      RemoveFile(new_index_path);
      return give_up({kErrIndex, "cannot rebuild the index of " + dos_name_ + ": " + error});
    }
  }
  // The packed copy is on the disk before its name replaces the table's
  // (its index was synced by its flush): a power cut never leaves a table in
  // place whose records did not reach the disk.
  if (!packed.Sync()) return give_up(WriteError());
  // The two renames are the commit: the index first, then the table.
  if (new_index && !RenameFile(new_index_path, index_host)) {
    RemoveFile(new_index_path);
    return give_up({kErrWrite, "cannot put the packed index of " + dos_name_ + " in place"});
  }
  // The new index's name is on the disk before the table's can be.
  if (new_index) SyncFolderOf(index_host);
  if (!RenameFile(new_path, host_path_)) {
    return give_up({kErrWrite, "cannot put the packed table " + dos_name_ + " in place"});
  }
  // The pack is kept: a cut from here on leaves the packed table, not the old.
  SyncFolderOf(host_path_);
  // The new file keeps this process's open lock (shared again by the caller)
  // and, under LockAll, the write lock; the old file and its locks go.
  file_ = std::move(packed);
  write_locked_ = true;
  if (new_index) {
    new_index->Moved(index_host);  // its journal now goes beside the index in place
    index_ = std::move(new_index);
    ConnectIndex();
  }
  count_ = kept;
  return EngineStatus::Ok();
}

// --- Close -----------------------------------------------------------------

// Cuts the zeros that bulk appends put ahead of the records, once no other
// process has the table open (another appender may be writing into them).
// Only an untouched tail is cut: the end mark right after the last record and
// nothing but zeros beyond it, so a foreign file's extra bytes are kept.
EngineStatus DbfTable::GiveBackSlack() {
  if (file_.read_only()) return EngineStatus::Ok();
  if (!file_.TryLockExclusive(kOpenLockByte, 1)) return EngineStatus::Ok();
  EngineStatus s;
  int64_t size = file_.Size();
  uint64_t exact = header_length_ + uint64_t{count_} * record_length_ + 1;
  if (size < 0) {
    s = ReadError();
  } else if (static_cast<uint64_t>(size) > exact &&
             static_cast<uint64_t>(size) - exact <= 2 * kMaxGrowth + MappedRegion::PageSize()) {
    std::vector<uint8_t> tail(static_cast<size_t>(static_cast<uint64_t>(size) - exact + 1));
    if (!file_.ReadAt(exact - 1, tail.data(), tail.size())) {
      // A tail that ends early was cut by someone else; one the system
      // would not read is reported.
      if (LastSystemError() != 0) s = ReadError();
    } else if (tail[0] == kFileEnd &&
               std::all_of(tail.begin() + 1, tail.end(), [](uint8_t b) { return b == 0; }) &&
               !file_.Truncate(exact)) {
      s = WriteError();
    }
  }
  file_.LockShared(kOpenLockByte, 1);
  return s;
}

EngineStatus DbfTable::Close() {
  EngineStatus s = WriteBack();
  window_.Unmap();
  header_map_.Unmap();
  if (!file_.read_only()) {
    bool had_lock = write_locked_;
    if (!had_lock && WaitForLock(kWriteLockByte, true)) write_locked_ = true;
    if (write_locked_) {
      EngineStatus r = RefreshCount();
      if (r.ok()) r = GiveBackSlack();
      if (!r.ok() && s.ok()) s = r;
    }
  }
  if (index_) {
    ClearSystemError();
    if (!index_->Flush() && s.ok()) s = IndexWriteFailure(dos_name_, index_->LastError());
  }
  // A table made by this process is complete only now: its bytes, its
  // memos' and its index's reach the disk (together: nothing orders them)
  // before the caller may rename them into place.
  if (created_ && s.ok()) {
    if (!SyncFiles({&file_, &memo_.file(), index_ ? &index_->file() : nullptr})) s = WriteError();
  }
  index_.reset();
  memo_.Close();
  file_.Close();  // closing the descriptor drops its locks
  write_locked_ = false;
  lock_depth_ = 0;
  return s;
}

}  // namespace cdindex
