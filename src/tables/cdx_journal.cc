// The rollback journal: its records encoded and parsed (layout in
// cdx_journal.h), and CdxFile's side of it: saving pages before they are
// overwritten, ending an update, undoing one a dead process left behind.
#include <algorithm>
#include <cstring>

#include "tables/cdx_file.h"
#include "tables/cdx_journal.h"

namespace cdindex::cdx {

// ---------------------------------------------------------------------------
// The journal's records

std::string JournalPath(const std::string& index_path) {
  size_t n = index_path.size();
  if (n >= 4 && index_path[n - 4] == '.') {
    std::string extension = index_path.substr(n - 3);
    if (extension == "CDX") return index_path.substr(0, n - 3) + "CDJ";
    if (extension == "cdx") return index_path.substr(0, n - 3) + "cdj";
  }
  return index_path + ".CDJ";
}

uint32_t JournalChecksum(uint32_t seed, const uint8_t* p, size_t n) {
  uint32_t h = seed ^ 2166136261u;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
}

void AppendJournalHeader(uint32_t old_length, uint32_t nonce, std::vector<uint8_t>* out) {
  size_t at = out->size();
  out->resize(at + kJournalHeaderSize, 0);
  uint8_t* h = out->data() + at;
  std::memcpy(h, kJournalMark, sizeof kJournalMark);
  StoreLe32(h + kJournalOldLength, old_length);
  StoreLe32(h + kJournalNonce, nonce);
  StoreLe32(h + kJournalHeaderChecksum, JournalChecksum(0, h, kJournalHeaderChecksum));
}

namespace {

uint32_t RecordChecksum(uint32_t nonce, const uint8_t* offset_bytes, const uint8_t* page) {
  uint8_t n[4];
  StoreLe32(n, nonce);
  uint32_t sum = JournalChecksum(0, n, 4);
  sum = JournalChecksum(sum, offset_bytes, 4);
  return JournalChecksum(sum, page, kPageSize);
}

}  // namespace

void AppendJournalRecord(uint32_t nonce, uint32_t offset, const uint8_t* page,
                         std::vector<uint8_t>* out) {
  size_t at = out->size();
  out->resize(at + kJournalRecordSize);
  uint8_t* r = out->data() + at;
  StoreLe32(r + kJournalRecordOffset, offset);
  std::memcpy(r + kJournalRecordPage, page, kPageSize);
  StoreLe32(r + kJournalRecordChecksum, RecordChecksum(nonce, r + kJournalRecordOffset, page));
}

ParsedJournal ParseJournal(const std::vector<uint8_t>& bytes) {
  ParsedJournal journal;
  if (bytes.size() < kJournalHeaderSize) return journal;
  const uint8_t* h = bytes.data();
  if (std::memcmp(h, kJournalMark, sizeof kJournalMark) != 0 ||
      LoadLe32(h + kJournalHeaderChecksum) != JournalChecksum(0, h, kJournalHeaderChecksum)) {
    return journal;
  }
  journal.valid = true;
  journal.old_length = LoadLe32(h + kJournalOldLength);
  uint32_t nonce = LoadLe32(h + kJournalNonce);
  for (size_t at = kJournalHeaderSize; at + kJournalRecordSize <= bytes.size();
       at += kJournalRecordSize) {
    const uint8_t* r = bytes.data() + at;
    uint32_t offset = LoadLe32(r + kJournalRecordOffset);
    const uint8_t* page = r + kJournalRecordPage;
    if (offset % kPageSize != 0 || LoadLe32(r + kJournalRecordChecksum) != RecordChecksum(nonce, r, page)) {
      break;
    }
    journal.pages.emplace_back(offset, page);
  }
  return journal;
}

// ---------------------------------------------------------------------------
// Saving, ending and undoing an update

bool CdxFile::WritePages(uint64_t offset, const uint8_t* data, size_t length) {
  int* stop = options_.writes_before_stop;
  if (stop && *stop >= 0) {
    // Page by page, so that the stop can fall between any two pages.
    for (size_t done = 0; done < length; done += kPageSize) {
      if (*stop == 0) return false;
      --*stop;
      size_t n = std::min<size_t>(kPageSize, length - done);
      if (!file_.WriteAt(offset + done, data + done, n)) return false;
      disk_size_ = std::max<uint64_t>(disk_size_, offset + done + n);
    }
    return true;
  }
  if (!file_.WriteAt(offset, data, length)) return false;
  disk_size_ = std::max<uint64_t>(disk_size_, offset + length);
  return true;
}

bool CdxFile::Preserve(const std::vector<uint32_t>& pages, bool start) {
  std::vector<uint32_t> wanted;
  for (uint32_t offset : pages) {
    uint32_t page = offset / kPageSize * kPageSize;
    if (page < committed_size_ && !journaled_.count(page)) wanted.push_back(page);
  }
  if (wanted.empty() && (updating_ || !start)) return true;
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  std::vector<uint8_t> out;
  out.reserve(kJournalHeaderSize + wanted.size() * kJournalRecordSize);
  bool starting = !updating_;
  if (starting) {
    if (!file_.TryLockExclusive(kJournalByte, 1)) {
      return Fail("another process is in the middle of an update of the index");
    }
    // A journal left by a process that died is undone when the table's lock
    // is taken (Invalidate); overwriting it would lose the undoing.
    if (HostFileExists(journal_path_)) {
      file_.Unlock(kJournalByte, 1);
      return Fail("an update cut short is still to be undone (journal " + journal_path_ + ")");
    }
    if (!journal_.Create(journal_path_)) {
      file_.Unlock(kJournalByte, 1);
      return Fail("cannot create the journal " + journal_path_);
    }
    static uint32_t sequence = 0;
    uint8_t seed[16];
    StoreLe32(seed, ++sequence);
    StoreLe32(seed + 4, static_cast<uint32_t>(committed_size_));
    StoreLe32(seed + 8, static_cast<uint32_t>(clock_));
    StoreLe32(seed + 12, change_counter_);
    nonce_ = JournalChecksum(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)), seed, sizeof seed);
    journal_end_ = 0;
    AppendJournalHeader(static_cast<uint32_t>(committed_size_), nonce_, &out);
  }
  uint8_t page[kPageSize];
  for (uint32_t offset : wanted) {
    long got = file_.ReadSome(offset, page, kPageSize);
    if (got < 0) return Fail("cannot read the page at " + Hex(offset));
    std::memset(page + got, 0, kPageSize - static_cast<size_t>(got));
    AppendJournalRecord(nonce_, offset, page, &out);
  }
  bool written = journal_.WriteAt(journal_end_, out.data(), out.size()) &&
                 (!options_.durable || journal_.Sync());
  if (!written) {
    if (starting) {
      journal_.Close();
      RemoveFile(journal_path_);
      file_.Unlock(kJournalByte, 1);
    }
    return Fail("cannot write the journal " + journal_path_);
  }
  // A new journal's name is on the disk before any page it protects is
  // overwritten: else a power cut could leave torn pages and no journal.
  if (starting && options_.durable && !SyncFolderOf(journal_path_)) {
    journal_.Close();
    RemoveFile(journal_path_);
    file_.Unlock(kJournalByte, 1);
    return Fail("cannot write the journal " + journal_path_);
  }
  updating_ = true;
  journal_end_ += out.size();
  journaled_.insert(wanted.begin(), wanted.end());
  return true;
}

bool CdxFile::Commit() {
  if (options_.durable && !file_.Sync()) return Fail("cannot write the index file to the disk");
  committed_size_ = disk_size_;
  if (!updating_) return true;
  bool removed = RemoveFile(journal_path_);
  // The journal's removal is on the disk before later writes: a journal
  // coming back after a power cut would undo a complete update.
  if (removed && options_.durable) removed = SyncFolderOf(journal_path_);
  // A journal that stays must not undo a complete update: emptied, it is
  // dropped as one cut short before its header.
  if (!removed) journal_.Truncate(0);
  journal_.Close();
  file_.Unlock(kJournalByte, 1);
  updating_ = false;
  journaled_.clear();
  if (!removed) return Fail("cannot remove the journal " + journal_path_);
  return true;
}

bool CdxFile::UndoInterrupted(bool* undone) {
  *undone = false;
  if (!HostFileExists(journal_path_)) return true;  // no update was cut short
  bool writable = !read_only_ && !file_.read_only();
  if (writable) {
    file_.LockExclusive(kUndoByte, 1);
  } else {
    file_.LockShared(kUndoByte, 1);
  }
  bool journal_locked = false;
  auto done = [&](bool ok) {
    if (journal_locked) file_.Unlock(kJournalByte, 1);
    file_.Unlock(kUndoByte, 1);
    return ok;
  };
  File journal;
  if (!journal.Open(journal_path_)) return done(true);  // undone meanwhile by another opener
  if (writable) {
    // A live update of another process is that process's to finish.
    if (!file_.TryLockExclusive(kJournalByte, 1)) return done(true);
    journal_locked = true;
    // Whatever update this index itself had under way goes with the journal.
    journal_.Close();
    updating_ = false;
    journaled_.clear();
    torn_ = false;
  }
  int64_t size = journal.Size();
  if (size < 0) return done(Fail("cannot read the journal " + journal_path_));
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0 && !journal.ReadAt(0, bytes.data(), bytes.size())) {
    return done(Fail("cannot read the journal " + journal_path_));
  }
  journal.Close();
  ParsedJournal parsed = ParseJournal(bytes);
  if (!writable) {
    if (!parsed.valid) return done(true);  // torn while being started: the index was not touched
    return done(Fail("an update of the index was cut short and cannot be undone: the index is read-only"));
  }
  if (parsed.valid) {
    uint8_t before[4];
    bool counted = file_.ReadAt(kHeaderChangeCounter, before, 4);
    bool ok = true;
    for (const auto& [offset, page] : parsed.pages) ok = ok && file_.WriteAt(offset, page, kPageSize);
    ok = ok && file_.Truncate(parsed.old_length);
    // Others may hold pages of the half-made update in their caches: the
    // counter takes a value none of them has seen.
    uint8_t after[4];
    if (ok && counted && OthersOpen() && file_.ReadAt(kHeaderChangeCounter, after, 4)) {
      StoreBe32(after, std::max(LoadBe32(before), LoadBe32(after)) + 1);
      ok = file_.WriteAt(kHeaderChangeCounter, after, 4);
    }
    ok = ok && file_.Sync();
    if (!ok) return done(Fail("cannot undo the update that was cut short (journal " + journal_path_ + ")"));
    *undone = true;
    may_lag_ = true;
  }
  if (!RemoveFile(journal_path_)) return done(Fail("cannot remove the journal " + journal_path_));
  // The undone pages were synced above; a journal coming back would undo again
  // whatever is written after this.
  SyncFolderOf(journal_path_);
  int64_t now = file_.Size();
  if (now >= 0) disk_size_ = committed_size_ = static_cast<uint64_t>(now);
  return done(true);
}

}  // namespace cdindex::cdx
