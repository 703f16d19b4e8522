// The read-only table (see table_reader.h). The header checks are those of
// the engine's own open: a record length that is exactly the mark plus the
// field widths, a field list inside the header, records inside the file.
#include "tables/table_reader.h"

#include "platform/byte_order.h"
#include "platform/upper_case.h"
#include "tables/dbf_table.h"  // the header layout and the lock bytes

namespace cdindex {

EngineStatus TableReader::Damaged(const std::string& why) const {
  return {kErrDamagedTable, "table " + name_ + " is damaged: " + why};
}

EngineStatus TableReader::Open(const std::string& host_path, const std::string& name,
                               std::unique_ptr<TableReader>* out) {
  std::unique_ptr<TableReader> t(new TableReader());
  t->name_ = name;
  // A pack puts a new file in the table's place; an open that waited for it
  // on the old file finds that out here and opens the new one.
  for (int attempt = 0;; ++attempt) {
    if (!t->file_.Open(host_path)) return {kErrCannotOpen, "cannot open " + name};
    if (!t->file_.LockShared(kOpenLockByte, 1) || !t->file_.LockShared(kWriteLockByte, 1)) {
      return {kErrLock, "cannot lock " + name};
    }
    if (t->file_.IsAt(host_path)) break;
    t->file_.Close();
    if (attempt == 1000) return {kErrCannotOpen, "cannot open " + name + ": it keeps being replaced"};
  }
  EngineStatus s = t->ReadHeader();
  if (!s.ok()) return s;
  *out = std::move(t);
  return EngineStatus::Ok();
}

EngineStatus TableReader::ReadHeader() {
  int64_t size = file_.Size();
  if (size < 0) return {kErrRead, "cannot read " + name_};
  uint8_t h[kDbfHeaderSize];
  if (size < static_cast<int64_t>(kDbfHeaderSize) || !file_.ReadAt(0, h, sizeof h)) {
    return Damaged("truncated header");
  }
  header_length_ = LoadLe16(h + kDbfHeaderLengthOffset);
  record_length_ = LoadLe16(h + kDbfRecordLengthOffset);
  count_ = LoadLe32(h + kDbfCountOffset);
  has_index_ = (h[kDbfFlagsOffset] & kDbfFlagProductionIndex) != 0;
  if (header_length_ < kDbfHeaderSize + kFieldDescriptorSize ||
      header_length_ > static_cast<uint64_t>(size)) {
    return Damaged("header length " + std::to_string(header_length_));
  }
  if (record_length_ < 2) return Damaged("record length " + std::to_string(record_length_));
  std::vector<uint8_t> header(header_length_);
  if (!file_.ReadAt(0, header.data(), header.size())) return {kErrRead, "cannot read " + name_};
  int offset = 0;
  const std::string damage = ParseFieldList(header, nullptr, &fields_, &offset);
  if (!damage.empty()) return Damaged(damage);
  if (fields_.empty()) return Damaged("no field");
  if (static_cast<uint32_t>(offset) != record_length_) {
    return Damaged("record length " + std::to_string(record_length_) + " does not fit the fields");
  }
  if (header_length_ + uint64_t{count_} * record_length_ > static_cast<uint64_t>(size)) {
    return Damaged("record count " + std::to_string(count_) + " runs past the end of the file");
  }
  record_.assign(record_length_, ' ');
  return EngineStatus::Ok();
}

const FieldLayout* TableReader::Field(const std::string& name) const {
  const std::string wanted = UpperAscii(name);
  for (const FieldLayout& f : fields_) {
    if (f.name == wanted) return &f;
  }
  return nullptr;
}

EngineStatus TableReader::Read(uint32_t recno, const uint8_t** record) {
  if (recno < 1 || recno > count_) {
    return {kErrRecordNumber, "record " + std::to_string(recno) + " of " + name_ + " does not exist"};
  }
  if (!file_.ReadAt(header_length_ + uint64_t{recno - 1} * record_length_, record_.data(),
                    record_length_)) {
    return {kErrRead, "cannot read record " + std::to_string(recno) + " of " + name_};
  }
  *record = record_.data();
  return EngineStatus::Ok();
}

}  // namespace cdindex
