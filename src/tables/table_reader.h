// TableReader: a table (.DBF) opened only for reading, for programs that look
// records up beside running check runs (cdfind). It holds the engine's shared
// locks from Open until it is destroyed, so the records it reads and the
// production index beside them stay as they were at Open: no append, record
// write or pack of another process can run meanwhile (they wait, and an open
// waits for one that runs).
//
// Relies on File (positioned reads, locks) and the table layout documented in
// dbf_table.h, whose lock bytes it shares. Does not open the memo file or the
// index (TagCursor reads an index), keeps no record cache and never writes:
// a table of any size costs one record buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tables/engine_error.h"
#include "tables/key_expression.h"  // FieldLayout

namespace cdindex {

class TableReader {
 public:
  // Opens the table file at host_path (name names it in messages), taking the
  // shared lock of an open table and a shared lock on the write byte, which
  // waits while another process appends, writes a record or packs. A table
  // that a pack replaced while the open waited is opened under its new file.
  // Fails with kErrCannotOpen (missing, no permission), kErrDamagedTable (a
  // header that does not describe the file) or kErrLock.
  static EngineStatus Open(const std::string& host_path, const std::string& name,
                           std::unique_ptr<TableReader>* table);

  uint32_t record_count() const { return count_; }
  bool has_production_index() const { return has_index_; }
  // The field of that name (any case); null when there is none.
  const FieldLayout* Field(const std::string& name) const;

  // Reads record recno (1..record_count()) into the buffer: the deletion mark
  // at offset 0, then the fields at their offsets. *record stays valid until
  // the next Read.
  EngineStatus Read(uint32_t recno, const uint8_t** record);

 private:
  TableReader() = default;
  EngineStatus ReadHeader();
  EngineStatus Damaged(const std::string& why) const;

  std::string name_;
  File file_;
  std::vector<FieldLayout> fields_;
  uint32_t header_length_ = 0;
  uint32_t record_length_ = 0;
  uint32_t count_ = 0;
  bool has_index_ = false;
  std::vector<uint8_t> record_;
};

}  // namespace cdindex
