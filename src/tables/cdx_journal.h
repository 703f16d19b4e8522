// The rollback journal of a compound index: the side file that holds the
// former contents of the pages an update overwrites, so that an update cut
// short can be undone. CdxFile writes it (cdx_journal.cc) and undoes it on
// the next open or lock.
//
// Journal of an update (a side file beside the index, see JournalPath): it
// exists only while pages of the index are being overwritten, and holds what
// they held before, so that an update cut short can be undone.
//   OFFSET SIZE DESCRIPTION
//   0      8    mark "CDXJRNL1"
//   8      4    length of the index file before the update, LE
//   12     4    nonce, LE (binds the records to this header)
//   16     4    checksum of bytes 0..15, LE
//   20     12   zeros
//   32     ...  records of 520 bytes each, appended as the update goes on:
//     0    4    offset of the page in the index file, LE (a multiple of 512)
//     4    4    checksum of the nonce, the offset and the page bytes, LE
//     8    512  the page as it was before the update (zeros past the old end)
// A record that is cut short or whose checksum fails ends the journal: it
// was being written when the process died, so its page was not touched yet.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tables/cdx_page.h"

namespace cdindex::cdx {

constexpr char kJournalMark[8] = {'C', 'D', 'X', 'J', 'R', 'N', 'L', '1'};
constexpr int kJournalOldLength = 8;
constexpr int kJournalNonce = 12;
constexpr int kJournalHeaderChecksum = 16;
constexpr size_t kJournalHeaderSize = 32;
constexpr int kJournalRecordOffset = 0;
constexpr int kJournalRecordChecksum = 4;
constexpr int kJournalRecordPage = 8;
constexpr size_t kJournalRecordSize = 8 + kPageSize;

// The journal's name for an index file: its extension .CDX becomes .CDJ (in
// the same case); a name without that extension gets ".CDJ" added.
std::string JournalPath(const std::string& index_path);

// A 32-bit checksum (FNV-1a) of n bytes, continuing from seed.
uint32_t JournalChecksum(uint32_t seed, const uint8_t* p, size_t n);

// Appends the 32-byte journal header to out.
void AppendJournalHeader(uint32_t old_length, uint32_t nonce, std::vector<uint8_t>* out);
// Appends one record: the page at offset as it was (page: 512 bytes).
void AppendJournalRecord(uint32_t nonce, uint32_t offset, const uint8_t* page,
                         std::vector<uint8_t>* out);

// What a journal file holds: valid is false when its header is missing, cut
// short or damaged (the journal was being started: nothing to undo). Pages
// point into the bytes given to ParseJournal, in the order they were written,
// up to the first record that is cut short or damaged.
struct ParsedJournal {
  bool valid = false;
  uint32_t old_length = 0;
  std::vector<std::pair<uint32_t, const uint8_t*>> pages;
};
ParsedJournal ParseJournal(const std::vector<uint8_t>& bytes);

}  // namespace cdindex::cdx
