// An index left behind its table: the records reached the table file but the
// index's pages did not (the process was killed before its flush, or during
// it and the journal rolled the flush back). Opening the table for writing
// must notice and rebuild every tag from the records; a current index must be
// left as it is, byte for byte.
//
// The stale index is made two ways: by putting back the index file as it was
// before the last appends, and by stopping the index's writes in the flush of
// the last appends (the test hook) so that the journal undoes it.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tables/cdx.h"
#include "tables/dbf_table.h"
#include "tables/table_test_util.h"

namespace cdindex {
namespace {

const char kTable[] = "S.DBF";
const char kIndexFile[] = "S.CDX";

const std::vector<FieldSpec> kFields = {{"NAME", 'C', 12, 0}, {"DISK", 'N', 4, 0}};

// A plain tag, a filtered one and a unique one (DISK repeats every 7 records).
const std::vector<TagSpec> kAllTags = {
    {"NAME", "NAME", "", false, false},
    {"ODD", "NAME", "DISK > 3", false, false},
    {"DISK", "STR(DISK,4)", "", true, false},
};

std::string NameFor(uint32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "N%07u.TXT", n);
  return std::string(buf) + std::string(12 - std::strlen(buf), ' ');
}

// Appends records from..to through the table; every third one is deleted.
void AppendRecords(DbfTable* table, uint32_t from, uint32_t to) {
  for (uint32_t n = from; n <= to; ++n) {
    ASSERT_TRUE(table->AppendStart(false).ok());
    std::memcpy(table->FieldBytes(0), NameFor(n).data(), 12);
    std::string disk = std::to_string(n % 7);
    disk = std::string(4 - disk.size(), ' ') + disk;
    std::memcpy(table->FieldBytes(1), disk.data(), 4);
    table->MarkChanged();
    if (n % 3 == 0) table->Delete();
    ASSERT_TRUE(table->Append().ok()) << "record " << n;
  }
}

// Every tag as a fresh build from the records would have it: made by a new
// table with the same records (the engine's own bulk build).
std::vector<std::vector<std::pair<std::string, uint32_t>>> ExpectedTags(
    const std::vector<TagSpec>& tags, uint32_t count, const CdxOptions& options) {
  std::unique_ptr<DbfTable> model;
  EXPECT_TRUE(DbfTable::Create(TheEnv(), "MODEL.DBF", kFields, tags, true, &model, options).ok());
  AppendRecords(model.get(), 1, count);
  std::vector<std::vector<std::pair<std::string, uint32_t>>> out;
  for (const TagSpec& t : tags) out.push_back(model->index()->Walk(t.name));
  model->Close();
  return out;
}

uint32_t RecordCount(DbfTable* table) {
  uint32_t count = 0;
  EXPECT_TRUE(table->RecordCount(&count).ok());
  return count;
}

enum class Staleness {
  kOldIndexFile,   // the index file as it was before the last appends
  kFlushStopped,   // the last flush cut short, undone from the journal
};

struct StaleCase {
  const char* what;
  Staleness how;
  std::vector<TagSpec> tags;
  uint32_t before;  // records the index holds
  uint32_t after;   // records the table holds
  int max_node_entries;  // 0: real page sizes
};

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.what; }

class StaleIndexTest : public ::testing::TestWithParam<StaleCase> {
 protected:
  void SetUp() override { options_.writes_before_stop = &stop_; }
  ScratchDir scratch_;
  ScopedFakeEnv env_;
  CdxOptions options_;  // given to every table opened here
  int stop_ = -1;       // index page writes left before the stop (-1: none)
};

TEST_P(StaleIndexTest, OpenRebuildsAnIndexBehindItsTable) {
  const StaleCase& c = GetParam();
  options_.max_node_entries = c.max_node_entries;
  {
    std::unique_ptr<DbfTable> table;
    ASSERT_TRUE(DbfTable::Create(TheEnv(), kTable, kFields, c.tags, true, &table, options_).ok());
    AppendRecords(table.get(), 1, c.before);
    ASSERT_TRUE(table->Close().ok());
  }
  const std::string old_index = ReadBytes(kIndexFile);
  {
    std::unique_ptr<DbfTable> table;
    ASSERT_TRUE(DbfTable::Open(TheEnv(), kTable, &table, options_).ok());
    ASSERT_TRUE(table->LockAll().ok());
    AppendRecords(table.get(), c.before + 1, c.after);
    if (c.how == Staleness::kFlushStopped) {
      stop_ = 1;  // the flush dies after one page
      EXPECT_FALSE(table->Unlock().ok()) << "the index flush was not stopped";
      table->Close();
      stop_ = -1;
    } else {
      ASSERT_TRUE(table->Unlock().ok());
      ASSERT_TRUE(table->Close().ok());
      WriteBytes(kIndexFile, old_index);
    }
  }

  std::unique_ptr<DbfTable> table;
  EngineStatus opened = DbfTable::Open(TheEnv(), kTable, &table, options_);
  ASSERT_TRUE(opened.ok()) << opened.text;
  ASSERT_EQ(RecordCount(table.get()), c.after);
  EXPECT_EQ(table->index()->Check(), "");
  auto expected = ExpectedTags(c.tags, c.after, options_);
  for (size_t t = 0; t < c.tags.size(); ++t) {
    EXPECT_EQ(table->index()->Walk(c.tags[t].name), expected[t]) << "tag " << c.tags[t].name;
  }
  ASSERT_TRUE(table->Close().ok());

  // The rebuilt index is current: a second open leaves it alone.
  const std::string rebuilt = ReadBytes(kIndexFile);
  ASSERT_TRUE(DbfTable::Open(TheEnv(), kTable, &table, options_).ok());
  ASSERT_TRUE(table->Close().ok());
  EXPECT_EQ(FirstDifference(rebuilt, ReadBytes(kIndexFile)), "");
}

const StaleCase kStaleCases[] = {
    {"old index, one record missing", Staleness::kOldIndexFile, {kAllTags[0]}, 2000, 2001, 0},
    {"old index, all records missing", Staleness::kOldIndexFile, {kAllTags[0]}, 0, 500, 0},
    {"old index, many pages, all tag kinds", Staleness::kOldIndexFile, kAllTags, 300, 700, 4},
    {"flush stopped, one record", Staleness::kFlushStopped, kAllTags, 1000, 1001, 0},
    {"flush stopped, many pages", Staleness::kFlushStopped, kAllTags, 200, 900, 4},
};

INSTANTIATE_TEST_SUITE_P(Cases, StaleIndexTest, ::testing::ValuesIn(kStaleCases),
                         [](const ::testing::TestParamInfo<StaleCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

class StaleIndexFixture : public ::testing::Test {
 protected:
  void Make(const std::vector<TagSpec>& tags, uint32_t count) {
    std::unique_ptr<DbfTable> table;
    ASSERT_TRUE(DbfTable::Create(TheEnv(), kTable, kFields, tags, true, &table, options_).ok());
    AppendRecords(table.get(), 1, count);
    ASSERT_TRUE(table->Close().ok());
  }
  // Sets the record count in the table's header (fewer records than the
  // index knows of: its keys then point past the last record).
  void SetCount(uint32_t count) {
    std::string bytes = ReadBytes(kTable);
    PutLe32(&bytes, kDbfCountOffset, count);
    WriteBytes(kTable, bytes);
  }
  ScratchDir scratch_;
  ScopedFakeEnv env_;
  CdxOptions options_;  // given to every table opened here
};

// A current index is not rewritten at open: its bytes stay as they were.
TEST_F(StaleIndexFixture, CurrentIndexIsLeftAlone) {
  for (uint32_t count : {0u, 1u, 999u}) {
    SCOPED_TRACE("records " + std::to_string(count));
    Make(kAllTags, count);
    const std::string before = ReadBytes(kIndexFile);
    std::unique_ptr<DbfTable> table;
    ASSERT_TRUE(DbfTable::Open(TheEnv(), kTable, &table, options_).ok());
    EXPECT_EQ(table->index()->KeyCount("NAME"), count);
    ASSERT_TRUE(table->Close().ok());
    EXPECT_EQ(FirstDifference(before, ReadBytes(kIndexFile)), "");
  }
}

// Keys that point past the last record are found in every kind of tag, even
// when the tag alone would not tell by its number of keys.
TEST_F(StaleIndexFixture, KeysPastTheLastRecordAreRebuiltAway) {
  struct Case {
    const char* what;
    TagSpec tag;
    uint32_t count;  // records left in the table of the 400 indexed
  };
  // The unique tag holds the first record of each of the 7 values only.
  const Case cases[] = {{"plain", kAllTags[0], 350}, {"filtered", kAllTags[1], 350}, {"unique", kAllTags[2], 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make({c.tag}, 400);
    SetCount(c.count);
    std::unique_ptr<DbfTable> table;
    ASSERT_TRUE(DbfTable::Open(TheEnv(), kTable, &table, options_).ok());
    EXPECT_LE(table->index()->HighestRecno(c.tag.name), c.count);
    EXPECT_EQ(table->index()->Walk(c.tag.name), ExpectedTags({c.tag}, c.count, options_)[0]);
    EXPECT_EQ(table->index()->Check(), "");
    ASSERT_TRUE(table->Close().ok());
  }
}

// KeyCount and HighestRecno against a walk of the tag, over trees of one
// leaf and of several levels.
TEST_F(StaleIndexFixture, KeyCountAndHighestRecnoAgreeWithTheWalk) {
  for (int max_entries : {0, 4}) {
    for (uint32_t count : {0u, 1u, 50u, 1200u}) {
      SCOPED_TRACE("records " + std::to_string(count) + ", max entries " + std::to_string(max_entries));
      options_.max_node_entries = max_entries;
      Make(kAllTags, count);
      std::unique_ptr<DbfTable> table;
      ASSERT_TRUE(DbfTable::Open(TheEnv(), kTable, &table, options_).ok());
      for (const TagSpec& tag : kAllTags) {
        auto walk = table->index()->Walk(tag.name);
        uint32_t highest = 0;
        for (const auto& entry : walk) highest = std::max(highest, entry.second);
        EXPECT_EQ(table->index()->KeyCount(tag.name), walk.size()) << "tag " << tag.name;
        EXPECT_EQ(table->index()->HighestRecno(tag.name), highest) << "tag " << tag.name;
      }
      EXPECT_EQ(table->index()->KeyCount("NOSUCH"), 0u);
      ASSERT_TRUE(table->Close().ok());
    }
  }
}

}  // namespace
}  // namespace cdindex
