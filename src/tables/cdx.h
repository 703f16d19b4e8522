// CdxIndex: a compound production index (.CDX) of a FoxPro 2 table: the tag
// of tags and one compact B+ tree per tag, kept current as the table changes.
//
// The table (dbf side) owns one CdxIndex per open table with a production
// index and tells it about every record change; the index evaluates each
// tag's key expression (and FOR filter) against the record bytes itself.
// Key order is machine collation: unsigned bytes, then record number.
//
// Updates of the file survive a kill at any moment: the pages an update
// overwrites are kept in a journal beside the index (same name, extension
// .CDJ) until the update is complete, and an update cut short is undone by
// the next Open, or by the next Invalidate of another opener.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "tables/cdx_options.h"
#include "tables/key_expression.h"  // FieldLayout

namespace cdindex {

struct TagSpec {
  std::string name;        // at most 10 characters
  std::string expression;  // e.g. "FILENAME", "UPPER(NAME)+DTOS(D)"
  std::string filter;      // empty: none
  bool unique = false;
  bool descending = false;
};

class CdxIndex {
 public:
  virtual ~CdxIndex() = default;

  // Opens an existing index file. Null with *error set when the file cannot be
  // read, is malformed (pages outside the file, loops, nonsense lengths), or a
  // tag's expression cannot be evaluated against fields (the message names the
  // expression). An update that a process left unfinished (its journal is
  // there and no live process holds it) is undone first, so the index is as
  // that process's last complete Flush left it; a journal cut short while it
  // was being started is removed (the index was not touched yet). Read-only,
  // an unfinished update cannot be undone and the open fails.
  // REQUIRES: no other process writes the index meanwhile (the table's lock).
  static std::unique_ptr<CdxIndex> Open(const std::string& host_path,
                                        const std::vector<FieldLayout>& fields,
                                        bool read_only, std::string* error,
                                        const CdxOptions& options = {});
  // Creates a new index file with the given tags, all empty. A journal left
  // beside an earlier file of that name is removed.
  static std::unique_ptr<CdxIndex> Create(const std::string& host_path,
                                          const std::vector<FieldLayout>& fields,
                                          const std::vector<TagSpec>& tags, std::string* error,
                                          const CdxOptions& options = {});

  // A record was appended (recno = the new record count).
  virtual bool Append(uint32_t recno, const uint8_t* record) = 0;
  // A record's bytes changed from old_record to new_record.
  virtual bool Update(uint32_t recno, const uint8_t* old_record, const uint8_t* new_record) = 0;
  // Rebuilds every tag from the records 1..count (after a pack).
  virtual bool Rebuild(uint32_t count,
                       const std::function<const uint8_t*(uint32_t recno)>& record) = 0;
  // Writes every changed page to the file (no fsync unless the options ask
  // for durable updates). When
  // another opener of the file exists (each open index holds a shared lock on
  // a byte far past the pages), the change counter in the compound header
  // goes up so that its Invalidate notices. Completes the update: before the
  // first page the file already held is overwritten (here or by a cache
  // eviction since the last Flush), its former contents and the file's former
  // length are in the journal; the journal is removed once all is written.
  // False when a write failed: the journal stays, and the update is undone
  // at the next Open or Invalidate.
  virtual bool Flush() = 0;
  // The index file itself, to be synced together with its table.
  virtual File& file() = 0;
  // Called when the table's lock is taken: another process may have changed
  // the file. Changed pages of this index are flushed first; then, when the
  // change counter is not what this index last saw or wrote, or an update
  // cut short by a process that died had to be undone, the cached pages are
  // dropped and the tag headers read again (the next access reads the file).
  // Cheap when nothing changed: one 4-byte read and a look for a journal.
  // REQUIRES: the caller holds the table's write lock.
  virtual void Invalidate() = 0;

  // For tests and checks: the tags, every (key, recno) of one tag in tag
  // order, and a structural check of every tag (node kinds, key order, sibling
  // links, parent keys equal to the last key below). Check returns "" when
  // sound, otherwise a description of the first problem.
  virtual std::vector<TagSpec> Tags() const = 0;
  virtual std::vector<std::pair<std::string, uint32_t>> Walk(const std::string& tag) = 0;
  virtual std::string Check() = 0;
  virtual std::string LastError() const = 0;
  // For the check that the index is not behind its table: the number of keys
  // of one tag, and the highest record number any of them points to (0 for
  // an empty tag or an unknown name). Both read every leaf of the tag but
  // decode no key (the leaves are usually cached since the open's Check).
  virtual uint32_t KeyCount(const std::string& tag) = 0;
  virtual uint32_t HighestRecno(const std::string& tag) = 0;

  // Durable mode: starts the update (its journal on the disk) before the
  // table's records change, so that a power cut in between leaves a journal
  // behind. True when started or not needed.
  virtual bool BeginUpdate() = 0;
  // True after an update cut short was undone, until the next Rebuild: the
  // table's records may have changed beyond what the index holds.
  virtual bool MayLagRecords() const = 0;
  // The file was renamed to host_path (a pack puts a new index in place):
  // from now on the journal goes beside it under that name.
  // REQUIRES: no update under way (the last Flush completed).
  virtual void Moved(const std::string& host_path) = 0;
  // Loading: the index was just created and its tags are empty. Until the
  // next call other than Append (Flush at the latest), the keys of appended
  // records are only gathered; the trees are then built at once from the
  // sorted keys, as Rebuild builds them. Beyond the options' load budget the
  // gathered keys go in sorted runs to a scratch file beside the index
  // (removed from the folder as soon as it is made, so nothing is ever left
  // behind), and the runs are merged while the trees are written: memory
  // stays bounded at any number of records.
  // REQUIRES: every tag is empty.
  virtual void BeginLoad() = 0;
  // For unique tags: when the record holding a key changes it, the next record
  // with that key takes its place, found by reading the table through these
  // (the record count, and a record's bytes by number, valid until the next
  // call). Without a reader the key stays out of the tag until a Rebuild.
  virtual void SetRecordReader(std::function<uint32_t()> count,
                               std::function<const uint8_t*(uint32_t recno)> record) = 0;
};

}  // namespace cdindex
