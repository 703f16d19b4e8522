// The update journal of the compound index: an update cut short at any page
// write (the write hook stops all writes there, as a kill would) is undone
// by the next open, or by the Invalidate of another opener, so the index
// passes the structural check and holds exactly what the last complete Flush
// left; a journal cut short while being written is dropped; a process killed
// with SIGKILL while appending and flushing leaves an index equal to one of
// its flushes. Compared with a std::multimap model of the tag.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/fake_env.h"
#include "tables/cdx.h"
#include "tables/cdx_journal.h"
#include "tables/cdx_page.h"
#include "tables/table_test_util.h"

namespace cdindex {
namespace {

// Records of NAME C(8), FLAG L.
const std::vector<FieldLayout> kFields = {{"NAME", 'C', 1, 8, 0}, {"FLAG", 'L', 9, 1, 0}};
constexpr size_t kRecordLength = 10;
constexpr char kIndex[] = "J.CDX";
constexpr char kJournal[] = "J.CDJ";

using Records = std::vector<std::vector<uint8_t>>;
using Entries = std::vector<std::pair<std::string, uint32_t>>;

std::vector<uint8_t> RandomRecord(std::mt19937& rng) {
  static const char kLetters[] = "ABCDab Z";
  std::vector<uint8_t> r(kRecordLength, ' ');
  int length = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < length; ++i) r[1 + i] = static_cast<uint8_t>(kLetters[rng() % 8]);
  r[9] = rng() % 3 ? 'T' : 'F';
  return r;
}

// What the tag must hold, computed without the engine.
Entries Expected(const TagSpec& tag, const Records& records) {
  std::multimap<std::string, uint32_t> model;
  for (size_t i = 0; i < records.size(); ++i) {
    if (!tag.filter.empty() && records[i][9] != 'T') continue;
    std::string key(records[i].begin() + 1, records[i].begin() + 9);
    if (tag.unique && model.count(key)) continue;
    model.emplace(key, static_cast<uint32_t>(i + 1));
  }
  Entries out(model.begin(), model.end());
  std::sort(out.begin(), out.end());
  return out;
}

// One update of the index: appends and record changes, made on a copy of the
// records so that the model knows both sides.
struct Change {
  uint32_t recno;
  std::vector<uint8_t> old_record;  // empty: an append
  std::vector<uint8_t> new_record;
};

std::vector<Change> MakeUpdate(Records* records, int appends, int updates, std::mt19937& rng) {
  std::vector<bool> is_append(static_cast<size_t>(appends), true);
  is_append.resize(static_cast<size_t>(appends + updates), false);
  std::shuffle(is_append.begin(), is_append.end(), rng);
  std::vector<Change> changes;
  for (bool append : is_append) {
    if (append || records->empty()) {
      records->push_back(RandomRecord(rng));
      changes.push_back({static_cast<uint32_t>(records->size()), {}, records->back()});
    } else {
      uint32_t r = static_cast<uint32_t>(rng() % records->size()) + 1;
      Change c{r, (*records)[r - 1], RandomRecord(rng)};
      (*records)[r - 1] = c.new_record;
      changes.push_back(c);
    }
  }
  return changes;
}

struct KillScenario {
  const char* label;
  int max_entries;       // CdxOptions::max_node_entries
  TagSpec tag;
  int initial;           // records appended and flushed before the update
  int appends;           // in the update
  int updates;           // record changes in the update
  size_t cache_limit;    // 0: default; small: evictions write pages mid-update
  bool second_opener;    // another index on the file (the counter is written)
  int min_stops;         // page writes the update makes at least
  bool durable = false;  // journal and index synced
};

void PrintTo(const KillScenario& s, std::ostream* os) {
  *os << s.label << " (max entries " << s.max_entries << ", " << s.initial << " + " << s.appends
      << " appends, " << s.updates << " changes" << (s.second_opener ? ", second opener" : "") << ")";
}

class CdxJournalKillTest : public ::testing::TestWithParam<KillScenario> {
 protected:
  void SetUp() override {
    options_.max_node_entries = GetParam().max_entries;
    options_.writes_before_stop = &stop_;
  }
  // Opens the index with the scenario's limits (durable: the writer of a
  // durable scenario).
  std::unique_ptr<CdxIndex> OpenIndex(Records* records, std::string* error, bool durable = false) {
    CdxOptions options = options_;
    if (GetParam().cache_limit) options.cache_limit = GetParam().cache_limit;
    options.durable = durable;
    auto index = CdxIndex::Open(kIndex, kFields, false, error, options);
    if (!index) return index;
    index->SetRecordReader([records] { return static_cast<uint32_t>(records->size()); },
                           [records](uint32_t r) { return (*records)[r - 1].data(); });
    return index;
  }
  ScratchDir dir_;
  CdxOptions options_;  // small nodes, and the write stop below
  int stop_ = -1;       // page writes left before the stop (-1: none)
};

TEST_P(CdxJournalKillTest, UpdateStoppedAtEveryPageWriteIsUndone) {
  const KillScenario& s = GetParam();
  std::mt19937 rng(99);
  std::string error;
  Records before;
  {
    auto index = CdxIndex::Create(kIndex, kFields, {s.tag}, &error, options_);
    ASSERT_TRUE(index) << error;
    for (int i = 0; i < s.initial; ++i) {
      before.push_back(RandomRecord(rng));
      ASSERT_TRUE(index->Append(static_cast<uint32_t>(before.size()), before.back().data()));
    }
    ASSERT_TRUE(index->Flush()) << index->LastError();
  }
  const std::string base = ReadBytes(kIndex);
  ASSERT_FALSE(HostFileExists(kJournal)) << "a complete Flush leaves no journal";
  Records after = before;
  const std::vector<Change> changes = MakeUpdate(&after, s.appends, s.updates, rng);
  const Entries want_before = Expected(s.tag, before);
  const Entries want_after = Expected(s.tag, after);
  ASSERT_NE(want_before, want_after);

  int stops = 0;
  int journaled_stops = 0;
  bool completed = false;
  for (int k = 0; k < 5000 && !completed; ++k) {
    SCOPED_TRACE("stopped after " + std::to_string(k) + " page writes");
    WriteBytes(kIndex, base);
    Records records = before;
    std::unique_ptr<CdxIndex> other;
    if (s.second_opener) {
      other = OpenIndex(&records, &error);
      ASSERT_TRUE(other) << error;
      ASSERT_EQ(other->Walk(s.tag.name), want_before);  // its cache holds the old tree
    }
    auto index = OpenIndex(&records, &error, s.durable);
    ASSERT_TRUE(index) << error;
    stop_ = k;
    bool stopped = false;
    for (const Change& c : changes) {
      bool ok;
      if (c.old_record.empty()) {
        records.push_back(c.new_record);
        ok = index->Append(c.recno, c.new_record.data());
      } else {
        records[c.recno - 1] = c.new_record;
        ok = index->Update(c.recno, c.old_record.data(), c.new_record.data());
      }
      if (!ok) {
        stopped = true;
        break;
      }
    }
    if (!stopped) stopped = !index->Flush();
    stop_ = -1;
    if (!stopped) {
      completed = true;
      EXPECT_FALSE(HostFileExists(kJournal));
      index.reset();
      if (other) {
        other->Invalidate();
        EXPECT_EQ(other->Check(), "");
        EXPECT_EQ(other->Walk(s.tag.name), want_after) << "the other opener after the update";
      }
      other.reset();
      auto reopened = OpenIndex(&records, &error);
      ASSERT_TRUE(reopened) << error;
      EXPECT_EQ(reopened->Check(), "");
      EXPECT_EQ(reopened->Walk(s.tag.name), want_after) << "after the complete update";
      break;
    }
    ++stops;
    if (HostFileExists(kJournal)) ++journaled_stops;
    index.reset();  // the writer dies: its locks go, its journal stays
    records = before;
    if (other) {
      other->Invalidate();
      ASSERT_EQ(other->Check(), "") << "the other opener, after Invalidate";
      ASSERT_EQ(other->Walk(s.tag.name), want_before) << "the other opener, after Invalidate";
      other.reset();
    }
    auto reopened = OpenIndex(&records, &error);
    ASSERT_TRUE(reopened) << "reopening: " << error;
    ASSERT_EQ(reopened->Check(), "");
    ASSERT_EQ(reopened->Walk(s.tag.name), want_before);
    EXPECT_FALSE(HostFileExists(kJournal)) << "the journal outlived its undoing";
    reopened.reset();
    // Whatever the stop left, the undone file is the file before the update,
    // apart from pages past its end that nothing refers to.
    std::string now = ReadBytes(kIndex);
    ASSERT_GE(now.size(), base.size());
    ASSERT_EQ(FirstDifference(base, now.substr(0, base.size())), "");
  }
  ASSERT_TRUE(completed) << "the update never completed";
  // The update wrote several pages, and most stops found existing pages
  // already overwritten (their journal in place).
  EXPECT_GE(stops, s.min_stops) << "too few page writes to test";
  EXPECT_GE(journaled_stops, stops / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, CdxJournalKillTest,
    ::testing::Values(
        KillScenario{"one leaf grows", 0, {"NAME", "NAME", "", false, false}, 5, 3, 2, 0, false, 1},
        KillScenario{"splits", 3, {"NAME", "NAME", "", false, false}, 40, 12, 8, 0, false, 8},
        KillScenario{"root split", 3, {"NAME", "NAME", "", false, false}, 3, 10, 0, 0, false, 8},
        KillScenario{"emptied nodes", 3, {"NAME", "NAME", "", false, false}, 30, 0, 25, 0, false, 8},
        KillScenario{"unique", 3, {"NAME", "NAME", "", true, false}, 30, 10, 10, 0, false, 8},
        KillScenario{"filtered", 4, {"NAME", "NAME", "FLAG", false, false}, 30, 10, 10, 0, false, 8},
        KillScenario{"evictions", 3, {"NAME", "NAME", "", false, false}, 60, 30, 20, 1500, false, 8},
        KillScenario{"second opener", 3, {"NAME", "NAME", "", false, false}, 40, 12, 8, 0, true, 8},
        KillScenario{"second opener, evictions", 3, {"NAME", "NAME", "", false, false}, 60, 30, 20,
                     1500, true, 8},
        KillScenario{"durable", 3, {"NAME", "NAME", "", false, false}, 40, 12, 8, 1500, false, 8,
                     true}),
    [](const ::testing::TestParamInfo<KillScenario>& info) { return std::to_string(info.index); });

// A rebuild rewrites the whole file; stopped anywhere, it is undone too.
TEST(CdxJournalRebuildTest, RebuildStoppedAtEveryPageWriteIsUndone) {
  CdxOptions options;  // the limits every open in this test is given
  int stop = -1;        // page writes left before the stop (-1: none)
  options.writes_before_stop = &stop;
  ScratchDir dir;
  options.max_node_entries = 3;
  std::mt19937 rng(5);
  TagSpec tag{"NAME", "NAME", "", false, false};
  std::string error;
  Records records;
  {
    auto index = CdxIndex::Create(kIndex, kFields, {tag}, &error, options);
    ASSERT_TRUE(index) << error;
    for (int i = 0; i < 40; ++i) {
      records.push_back(RandomRecord(rng));
      ASSERT_TRUE(index->Append(static_cast<uint32_t>(records.size()), records.back().data()));
    }
    ASSERT_TRUE(index->Flush());
  }
  const std::string base = ReadBytes(kIndex);
  Records rebuilt(records.begin(), records.begin() + 15);  // as after a pack
  int stops = 0;
  for (int k = 0;; ++k) {
    ASSERT_LT(k, 1000);
    WriteBytes(kIndex, base);
    auto index = CdxIndex::Open(kIndex, kFields, false, &error, options);
    ASSERT_TRUE(index) << error;
    stop = k;
    bool ok = index->Rebuild(15, [&](uint32_t r) { return rebuilt[r - 1].data(); });
    stop = -1;
    index.reset();
    index = CdxIndex::Open(kIndex, kFields, false, &error, options);
    ASSERT_TRUE(index) << "stopped after " << k << ": " << error;
    ASSERT_EQ(index->Check(), "") << "stopped after " << k;
    ASSERT_EQ(index->Walk("NAME"), Expected(tag, ok ? rebuilt : records)) << "stopped after " << k;
    if (ok) break;
    ++stops;
  }
  options.max_node_entries = 0;
  EXPECT_GE(stops, 5);
}

// The journal left by an update stopped before its first page write, cut at
// every length: a cut header is dropped, a cut record ends the journal, and
// the records before it are written back.
TEST(CdxJournalTornTest, JournalCutAnywhereLeavesTheIndexAsBefore) {
  CdxOptions options;  // the limits every open in this test is given
  int stop = -1;        // page writes left before the stop (-1: none)
  options.writes_before_stop = &stop;
  ScratchDir dir;
  options.max_node_entries = 3;
  std::mt19937 rng(11);
  TagSpec tag{"NAME", "NAME", "", false, false};
  std::string error;
  Records records;
  {
    auto index = CdxIndex::Create(kIndex, kFields, {tag}, &error, options);
    ASSERT_TRUE(index) << error;
    for (int i = 0; i < 30; ++i) {
      records.push_back(RandomRecord(rng));
      ASSERT_TRUE(index->Append(static_cast<uint32_t>(records.size()), records.back().data()));
    }
    ASSERT_TRUE(index->Flush());
  }
  const std::string base = ReadBytes(kIndex);
  const Entries want = Expected(tag, records);
  {
    auto index = CdxIndex::Open(kIndex, kFields, false, &error, options);
    ASSERT_TRUE(index) << error;
    for (int i = 0; i < 10; ++i) {
      std::vector<uint8_t> r = RandomRecord(rng);
      ASSERT_TRUE(index->Append(static_cast<uint32_t>(records.size() + i + 1), r.data()));
    }
    stop = 0;
    EXPECT_FALSE(index->Flush());
    stop = -1;
  }
  options.max_node_entries = 0;
  const std::string journal = ReadBytes(kJournal);
  ASSERT_EQ(ReadBytes(kIndex), base) << "no page was written";
  ASSERT_GT(journal.size(), cdx::kJournalHeaderSize + 2 * cdx::kJournalRecordSize);
  ASSERT_EQ((journal.size() - cdx::kJournalHeaderSize) % cdx::kJournalRecordSize, 0u);
  // The first saved page, as the file holds it.
  const uint32_t first = LoadLe32(reinterpret_cast<const uint8_t*>(journal.data()) +
                                    cdx::kJournalHeaderSize + cdx::kJournalRecordOffset);
  for (size_t cut = 0; cut <= journal.size(); cut += (cut < 64 ? 1 : 37)) {
    SCOPED_TRACE("journal cut at " + std::to_string(cut) + " of " + std::to_string(journal.size()));
    // As if the first saved page had been overwritten: it comes back when its
    // record is whole, and is garbage otherwise (that cannot happen: pages are
    // written only after their records), so only whole records scribble.
    std::string damaged = base;
    bool first_whole = cut >= cdx::kJournalHeaderSize + cdx::kJournalRecordSize;
    if (first_whole) std::fill_n(damaged.begin() + first, cdx::kPageSize, '\xEE');
    WriteBytes(kIndex, damaged);
    WriteBytes(kJournal, journal.substr(0, cut));
    auto index = CdxIndex::Open(kIndex, kFields, false, &error, options);
    ASSERT_TRUE(index) << error;
    EXPECT_EQ(index->Check(), "");
    EXPECT_EQ(index->Walk("NAME"), want);
    EXPECT_FALSE(HostFileExists(kJournal));
    index.reset();
    EXPECT_EQ(FirstDifference(base, ReadBytes(kIndex)), "");
  }
}

// A damaged header or record is not undone: a damaged header drops the
// journal, a damaged record ends it there.
TEST(CdxJournalTornTest, DamagedJournalBytes) {
  struct Case {
    const char* what;
    size_t at;      // byte flipped
    size_t pages;   // records the journal is taken to hold
  };
  std::vector<uint8_t> page_a(cdx::kPageSize, 'A');
  std::vector<uint8_t> page_b(cdx::kPageSize, 'B');
  std::vector<uint8_t> bytes;
  cdx::AppendJournalHeader(4096, 0x1234, &bytes);
  cdx::AppendJournalRecord(0x1234, 512, page_a.data(), &bytes);
  cdx::AppendJournalRecord(0x1234, 1536, page_b.data(), &bytes);
  const size_t r0 = cdx::kJournalHeaderSize;
  const size_t r1 = r0 + cdx::kJournalRecordSize;
  const Case cases[] = {
      {"intact", bytes.size(), 2},
      {"mark", 0, 0},
      {"old length", cdx::kJournalOldLength, 0},
      {"nonce", cdx::kJournalNonce + 3, 0},
      {"header checksum", cdx::kJournalHeaderChecksum, 0},
      {"first record's offset", r0 + cdx::kJournalRecordOffset + 1, 0},
      {"first record's checksum", r0 + cdx::kJournalRecordChecksum, 0},
      {"first record's page", r0 + cdx::kJournalRecordPage + 300, 0},
      {"second record's page", r1 + cdx::kJournalRecordPage + 511, 1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> copy = bytes;
    if (c.at < copy.size()) copy[c.at] ^= 0x40;
    cdx::ParsedJournal parsed = cdx::ParseJournal(copy);
    bool header_damaged = c.at < cdx::kJournalHeaderSize;
    EXPECT_EQ(parsed.valid, !header_damaged) << c.what;
    ASSERT_EQ(parsed.pages.size(), c.pages) << c.what;
    if (c.pages > 0) {
      EXPECT_EQ(parsed.old_length, 4096u) << c.what;
      EXPECT_EQ(parsed.pages[0].first, 512u) << c.what;
      EXPECT_EQ(parsed.pages[0].second[0], 'A') << c.what;
    }
    if (c.pages > 1) {
      EXPECT_EQ(parsed.pages[1].first, 1536u) << c.what;
    }
  }
  // A record from another journal (another nonce) does not belong.
  std::vector<uint8_t> mixed;
  cdx::AppendJournalHeader(4096, 0x1234, &mixed);
  cdx::AppendJournalRecord(0x9999, 512, page_a.data(), &mixed);
  EXPECT_TRUE(cdx::ParseJournal(mixed).pages.empty());
}

TEST(CdxJournalNameTest, NamesBesideTheIndex) {
  const std::pair<const char*, const char*> cases[] = {
      {"DISKINFO/CD000001.CDX", "DISKINFO/CD000001.CDJ"},
      {"/x/cdndx.cdx", "/x/cdndx.cdj"},
      {"/x/CD000001.CDX.pack", "/x/CD000001.CDX.pack.CDJ"},
      {"INDEX", "INDEX.CDJ"},
  };
  for (const auto& [index, journal] : cases) EXPECT_EQ(cdx::JournalPath(index), journal) << index;
}

// An index of 20 records flushed, then an update of more records whose
// flush stops after a given number of page writes: its journal is left.
class CdxUnfinishedUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.writes_before_stop = &stop_;
    options_.max_node_entries = 3;
  }
  // The index at path with 20 random records of seed, flushed.
  std::unique_ptr<CdxIndex> FlushedIndex(const std::string& path, uint32_t seed) {
    rng_.seed(seed);
    std::string error;
    auto index = CdxIndex::Create(path, kFields, {tag_}, &error, options_);
    EXPECT_TRUE(index) << error;
    if (!index) return index;
    for (int i = 0; i < 20; ++i) {
      records_.push_back(RandomRecord(rng_));
      EXPECT_TRUE(index->Append(static_cast<uint32_t>(records_.size()), records_.back().data()));
    }
    EXPECT_TRUE(index->Flush());
    return index;
  }
  // Appends count records (not kept in records_) and stops their flush
  // after `writes` page writes; later opens run without the limits.
  void CutShort(CdxIndex& index, int count, int writes) {
    for (int i = 0; i < count; ++i) {
      std::vector<uint8_t> r = RandomRecord(rng_);
      EXPECT_TRUE(index.Append(static_cast<uint32_t>(records_.size() + i + 1), r.data()));
    }
    stop_ = writes;
    EXPECT_FALSE(index.Flush());
    stop_ = -1;
    options_.max_node_entries = 0;
  }
  // A writer's open undoes the update: the index holds the flushed records
  // and the journal is gone.
  void ExpectUndone() {
    std::string error;
    auto index = CdxIndex::Open(kIndex, kFields, false, &error, options_);
    ASSERT_TRUE(index) << error;
    EXPECT_EQ(index->Check(), "");
    EXPECT_EQ(index->Walk("NAME"), Expected(tag_, records_));
    EXPECT_FALSE(HostFileExists(kJournal));
  }

  ScratchDir dir_;
  CdxOptions options_;  // the limits every open in these tests is given
  int stop_ = -1;       // page writes left before the stop (-1: none)
  TagSpec tag_{"NAME", "NAME", "", false, false};
  std::mt19937 rng_;
  Records records_;
};

// Read-only, an update cut short cannot be undone: the open fails and says
// so, and the journal stays for a writer, whose open undoes it.
TEST_F(CdxUnfinishedUpdateTest, ReadOnlyOpenRefusesAnUnfinishedUpdate) {
  {
    auto index = FlushedIndex(kIndex, 3);
    ASSERT_TRUE(index);
    CutShort(*index, 20, 2);
  }
  ASSERT_TRUE(HostFileExists(kJournal));
  std::string error;
  EXPECT_EQ(CdxIndex::Open(kIndex, kFields, true, &error, options_), nullptr);
  EXPECT_NE(error.find("cut short"), std::string::npos) << error;
  EXPECT_TRUE(HostFileExists(kJournal));
  ExpectUndone();
}

// The journal of an update whose writer is alive (it holds the journal lock)
// is not undone by another opener; once the writer is gone, it is.
TEST_F(CdxUnfinishedUpdateTest, LiveUpdateOfAnotherOpenerIsLeftAlone) {
  auto writer = FlushedIndex(kIndex, 8);
  ASSERT_TRUE(writer);
  CutShort(*writer, 20, 3);
  ASSERT_TRUE(HostFileExists(kJournal));
  const std::string half_written = ReadBytes(kIndex);
  const std::string journal = ReadBytes(kJournal);
  // Whether the half-written tree opens or not, it is not touched.
  std::string error;
  CdxIndex::Open(kIndex, kFields, false, &error, options_);
  EXPECT_EQ(ReadBytes(kJournal), journal);
  EXPECT_EQ(FirstDifference(half_written, ReadBytes(kIndex)), "");
  writer.reset();
  ExpectUndone();
}

// An index renamed into place (as a pack does) keeps its journal beside the
// new name, where the next opener looks.
TEST_F(CdxUnfinishedUpdateTest, JournalFollowsTheRenamedIndex) {
  auto index = FlushedIndex("J.CDX.pack", 4);
  ASSERT_TRUE(index);
  ASSERT_TRUE(RenameFile("J.CDX.pack", kIndex));
  index->Moved(kIndex);
  CutShort(*index, 10, 1);
  index.reset();
  EXPECT_TRUE(HostFileExists(kJournal));
  EXPECT_FALSE(HostFileExists("J.CDX.pack.CDJ"));
  ExpectUndone();
}

// A journal left beside an index of the same name is not applied to a new
// index made under that name.
TEST(CdxJournalCreateTest, CreateRemovesAJournalOfTheOldFile) {
  ScratchDir dir;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> garbage(cdx::kPageSize, 0xEE);
  cdx::AppendJournalHeader(1024, 7, &bytes);
  cdx::AppendJournalRecord(7, 1024, garbage.data(), &bytes);
  WriteBytes(kJournal, std::string(bytes.begin(), bytes.end()));
  TagSpec tag{"NAME", "NAME", "", false, false};
  std::string error;
  auto index = CdxIndex::Create(kIndex, kFields, {tag}, &error);
  ASSERT_TRUE(index) << error;
  EXPECT_FALSE(HostFileExists(kJournal));
  index.reset();
  index = CdxIndex::Open(kIndex, kFields, false, &error);
  ASSERT_TRUE(index) << error;
  EXPECT_EQ(index->Check(), "");
}

// A child appends and flushes every kBatch records, reporting each complete
// Flush on a pipe, and is killed with SIGKILL after a varying number of
// reports. The index then opens, passes the check, and holds exactly the
// records of the last report or of one more batch (killed between its
// Flush and its report).
TEST(CdxJournalForkTest, KilledWriterLeavesOneOfItsFlushes) {
  CdxOptions options;  // the limits every open in this test is given
  int stop = -1;        // page writes left before the stop (-1: none)
  options.writes_before_stop = &stop;
  constexpr int kBatch = 3;
  constexpr int kRounds = 25;
  ScratchDir dir;
  TagSpec tag{"NAME", "NAME", "", false, false};
  std::mt19937 seeds(2024);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    unsigned seed = seeds();
    std::string error;
    {
      auto index = CdxIndex::Create(kIndex, kFields, {tag}, &error, options);
      ASSERT_TRUE(index) << error;
    }
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    options.max_node_entries = 3 + round % 3;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipe_fds[0]);
      std::mt19937 rng(seed);
      std::string child_error;
      auto index = CdxIndex::Open(kIndex, kFields, false, &child_error, options);
      if (!index) std::_Exit(3);
      for (uint32_t n = 1;; ++n) {
        std::vector<uint8_t> r = RandomRecord(rng);
        if (!index->Append(n, r.data())) std::_Exit(4);
        if (n % kBatch != 0) continue;
        if (!index->Flush()) std::_Exit(5);
        if (write(pipe_fds[1], &n, sizeof n) != sizeof n) std::_Exit(6);
      }
    }
    options.max_node_entries = 0;
    close(pipe_fds[1]);
    uint32_t last = 0, value = 0;
    int wanted_reports = 1 + round * 7 % 40;
    for (int i = 0; i < wanted_reports && read(pipe_fds[0], &value, sizeof value) == sizeof value; ++i) {
      last = value;
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    while (read(pipe_fds[0], &value, sizeof value) == sizeof value) last = value;
    close(pipe_fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, status " << status;

    auto index = CdxIndex::Open(kIndex, kFields, false, &error, options);
    ASSERT_TRUE(index) << error;
    ASSERT_EQ(index->Check(), "");
    Entries got = index->Walk("NAME");
    std::mt19937 rng(seed);
    Records records;
    for (uint32_t n = 0; n < last; ++n) records.push_back(RandomRecord(rng));
    Entries at_last = Expected(tag, records);
    for (int i = 0; i < kBatch; ++i) records.push_back(RandomRecord(rng));
    Entries one_more = Expected(tag, records);
    EXPECT_TRUE(got == at_last || got == one_more)
        << got.size() << " keys; the last report said " << last;
    EXPECT_FALSE(HostFileExists(kJournal));
  }
}

}  // namespace
}  // namespace cdindex
