// Loading a new index: the trees built at once from gathered keys, in memory
// or merged from sorted runs of a scratch file, must hold what inserting the
// keys one by one gives (compared with a model and the structural check),
// leave no scratch file behind, and go on key by key after the load ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/fake_env.h"
#include "tables/cdx.h"

namespace cdindex {
namespace {

// Records of NAME C(6) and FLAG L.
const std::vector<FieldLayout> kFields = {{"NAME", 'C', 1, 6, 0}, {"FLAG", 'L', 7, 1, 0}};
constexpr size_t kRecordLength = 8;

std::vector<uint8_t> RandomRecord(std::mt19937& rng) {
  static const char kLetters[] = "ABCab Z";
  std::vector<uint8_t> r(kRecordLength, ' ');
  const int length = static_cast<int>(rng() % 7);
  for (int i = 0; i < length; ++i) r[1 + i] = static_cast<uint8_t>(kLetters[rng() % 7]);
  r[7] = rng() % 3 ? 'T' : 'F';
  return r;
}

std::string Key(const TagSpec& tag, const std::vector<uint8_t>& r) {
  std::string name(r.begin() + 1, r.begin() + 7);
  if (tag.expression == "NAME") return name;
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;  // UPPER(NAME)
}

// What a tag must hold: every record's key (only FLAG true ones with the
// filter; only the first record of each key when unique), in key order.
std::vector<std::pair<std::string, uint32_t>> Expected(
    const TagSpec& tag, const std::vector<std::vector<uint8_t>>& records) {
  std::multimap<std::string, uint32_t> model;
  for (size_t i = 0; i < records.size(); ++i) {
    if (!tag.filter.empty() && records[i][7] != 'T') continue;
    const std::string key = Key(tag, records[i]);
    if (tag.unique && model.count(key)) continue;
    model.emplace(key, static_cast<uint32_t>(i + 1));
  }
  std::vector<std::pair<std::string, uint32_t>> out(model.begin(), model.end());
  std::sort(out.begin(), out.end());
  return out;
}

const std::vector<TagSpec> kTags = {
    {"NAME", "NAME", "", false, false},
    {"UNAME", "UPPER(NAME)", "", true, false},
    {"FLAGGED", "NAME", "FLAG", false, false},
};

struct LoadCase {
  const char* label;
  int records;
  size_t budget;     // bytes of gathered keys before a spill
  int max_entries;   // node capacity (0: full pages)
};

class CdxLoadTest : public ::testing::TestWithParam<LoadCase> {
 protected:
  static CdxOptions Options() {
    CdxOptions options;
    options.load_budget = GetParam().budget;
    options.max_node_entries = GetParam().max_entries;
    return options;
  }
  void ExpectHolds(CdxIndex& index, const std::vector<std::vector<uint8_t>>& records,
                   const std::string& when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(index.Check(), "");
    for (const TagSpec& tag : kTags) {
      std::vector<std::pair<std::string, uint32_t>> walked = index.Walk(tag.name);
      for (auto& [key, recno] : walked) key.resize(6, ' ');
      EXPECT_EQ(walked, Expected(tag, records)) << tag.name;
    }
  }
  ScratchDir dir_;
};

TEST_P(CdxLoadTest, BuildsWhatInsertingGivesAndGoesOnKeyByKey) {
  const LoadCase& c = GetParam();
  SCOPED_TRACE(c.label);
  std::mt19937 rng(99);
  std::string error;
  std::unique_ptr<CdxIndex> index = CdxIndex::Create("LOAD.CDX", kFields, kTags, &error, Options());
  ASSERT_TRUE(index) << error;
  std::vector<std::vector<uint8_t>> records;
  // A unique key given up by a changed record passes to the next holder.
  auto reader = [&records](std::unique_ptr<CdxIndex>& i) {
    i->SetRecordReader([&records] { return static_cast<uint32_t>(records.size()); },
                       [&records](uint32_t r) { return records[r - 1].data(); });
  };
  reader(index);
  index->BeginLoad();
  for (int i = 0; i < c.records; ++i) {
    records.push_back(RandomRecord(rng));
    ASSERT_TRUE(index->Append(static_cast<uint32_t>(records.size()), records.back().data()))
        << index->LastError();
  }
  // The scratch file never shows in the folder.
  for (const auto& entry : std::filesystem::directory_iterator("."))
    EXPECT_EQ(entry.path().filename(), "LOAD.CDX");
  ASSERT_TRUE(index->Flush()) << index->LastError();
  ExpectHolds(*index, records, "after the load");

  // Then key by key, and a record changed.
  for (int i = 0; i < 50; ++i) {
    records.push_back(RandomRecord(rng));
    ASSERT_TRUE(index->Append(static_cast<uint32_t>(records.size()), records.back().data()));
  }
  std::vector<uint8_t> changed = RandomRecord(rng);
  ASSERT_TRUE(index->Update(1, records[0].data(), changed.data()));
  records[0] = changed;
  ASSERT_TRUE(index->Flush());
  ExpectHolds(*index, records, "after appends and a change");

  index.reset();
  index = CdxIndex::Open("LOAD.CDX", kFields, false, &error, Options());
  ASSERT_TRUE(index) << error;
  reader(index);
  ExpectHolds(*index, records, "reopened");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CdxLoadTest,
    ::testing::Values(LoadCase{"no records", 0, size_t{4} << 20, 0},
                      LoadCase{"in memory", 3000, size_t{4} << 20, 0},
                      LoadCase{"in memory, small nodes", 500, size_t{4} << 20, 4},
                      LoadCase{"a spill at every record", 300, 1, 4},
                      LoadCase{"many runs", 5000, 2000, 0},
                      LoadCase{"runs and small nodes", 2000, 700, 5}));

// Reading the index ends the load: the keys gathered so far are in the tag.
TEST(CdxLoadEndTest, AnyReadEndsTheLoad) {
  ScratchDir dir;
  std::string error;
  std::unique_ptr<CdxIndex> index = CdxIndex::Create("LOAD.CDX", kFields, {kTags[0]}, &error);
  ASSERT_TRUE(index) << error;
  index->BeginLoad();
  const std::vector<uint8_t> b = {' ', 'B', ' ', ' ', ' ', ' ', ' ', 'T'};
  const std::vector<uint8_t> a = {' ', 'A', ' ', ' ', ' ', ' ', ' ', 'T'};
  ASSERT_TRUE(index->Append(1, b.data()));
  ASSERT_TRUE(index->Append(2, a.data()));
  EXPECT_EQ(index->KeyCount("NAME"), 2u);
  const std::vector<uint8_t> c = {' ', 'C', ' ', ' ', ' ', ' ', ' ', 'T'};
  ASSERT_TRUE(index->Append(3, c.data()));  // key by key now
  EXPECT_EQ(index->Walk("NAME"),
            (std::vector<std::pair<std::string, uint32_t>>{{"A     ", 2}, {"B     ", 1}, {"C     ", 3}}));
  EXPECT_EQ(index->Check(), "");
}

// A kill while the loaded trees are written (a stop at every page write):
// the next open finds the index as created, empty and sound.
TEST(CdxLoadEndTest, AStopWhileWritingTheTreesLeavesTheEmptyIndex) {
  int writes_left = -1;
  CdxOptions options;
  options.load_budget = 600;
  options.writes_before_stop = &writes_left;
  std::mt19937 rng(5);
  std::vector<std::vector<uint8_t>> records;
  for (int i = 0; i < 400; ++i) records.push_back(RandomRecord(rng));
  for (int stop = 0;; ++stop) {
    SCOPED_TRACE("stop after " + std::to_string(stop) + " writes");
    ScratchDir dir;
    std::string error;
    {
      std::unique_ptr<CdxIndex> index =
          CdxIndex::Create("LOAD.CDX", kFields, kTags, &error, options);
      ASSERT_TRUE(index) << error;
      index->BeginLoad();
      for (size_t i = 0; i < records.size(); ++i)
        ASSERT_TRUE(index->Append(static_cast<uint32_t>(i + 1), records[i].data()));
      writes_left = stop;
      const bool flushed = index->Flush();
      writes_left = -1;
      if (flushed) break;  // every write done: the last stop point was passed
    }
    std::unique_ptr<CdxIndex> reopened = CdxIndex::Open("LOAD.CDX", kFields, false, &error);
    ASSERT_TRUE(reopened) << error;
    EXPECT_EQ(reopened->Check(), "");
    for (const TagSpec& tag : kTags) EXPECT_EQ(reopened->KeyCount(tag.name), 0u) << tag.name;
    ASSERT_LT(stop, 1000) << "never completes";
  }
}

}  // namespace
}  // namespace cdindex
