// The index against a model: random appends, record changes, rebuilds,
// reopenings and cache evictions on small nodes (so that a few keys split
// pages), each followed by the structural check and a walk compared with a
// std::multimap of what the tag must hold.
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

// Records of NAME C(8), DAY D, FLAG L.
const std::vector<FieldLayout> kFields = {
    {"NAME", 'C', 1, 8, 0}, {"DAY", 'D', 9, 8, 0}, {"FLAG", 'L', 17, 1, 0}};
constexpr size_t kRecordLength = 18;

struct Scenario {
  const char* label;
  int max_entries;     // CdxOptions::max_node_entries
  TagSpec tag;
  size_t cache_limit;  // 0: default
  int operations;
};

std::string Describe(const Scenario& s) {
  return std::string(s.label) + " (max entries " + std::to_string(s.max_entries) + ", key " +
         s.tag.expression + ", filter \"" + s.tag.filter + "\"" + (s.tag.unique ? ", unique" : "") +
         ")";
}

// The key the tag must hold for a record, computed without the engine.
std::string ModelKey(const TagSpec& tag, const std::vector<uint8_t>& r) {
  std::string name(r.begin() + 1, r.begin() + 9);
  std::string day(r.begin() + 9, r.begin() + 17);
  if (tag.expression == "NAME") return name;
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (tag.expression == "upper(name)") return upper;
  if (tag.expression.rfind("NAME+NAME", 0) == 0) {  // NAME repeated: long keys
    std::string key;
    for (size_t n = (tag.expression.size() + 1) / 5; n > 0; --n) key += name;
    return key;
  }
  return upper + day;  // UPPER(NAME)+DTOS(DAY)
}

bool ModelHolds(const TagSpec& tag, const std::vector<uint8_t>& r) {
  if (tag.filter.empty()) return true;
  return r[17] == 'T';  // FLAG
}

std::vector<std::pair<std::string, uint32_t>> Expected(
    const TagSpec& tag, const std::vector<std::vector<uint8_t>>& records) {
  std::multimap<std::string, uint32_t> model;
  for (size_t i = 0; i < records.size(); ++i) {
    if (!ModelHolds(tag, records[i])) continue;
    std::string key = ModelKey(tag, records[i]);
    if (tag.unique && model.count(key)) continue;  // records go in ascending order
    model.emplace(key, static_cast<uint32_t>(i + 1));
  }
  std::vector<std::pair<std::string, uint32_t>> out(model.begin(), model.end());
  std::sort(out.begin(), out.end());
  if (tag.descending) std::reverse(out.begin(), out.end());
  return out;
}

std::vector<uint8_t> RandomRecord(std::mt19937& rng) {
  static const char kLetters[] = "ABCab Z";
  std::vector<uint8_t> r(kRecordLength, ' ');
  int length = static_cast<int>(rng() % 9);
  for (int i = 0; i < length; ++i) r[1 + i] = static_cast<uint8_t>(kLetters[rng() % 7]);
  std::string day = std::to_string(1990 + rng() % 3) + "0" + std::to_string(1 + rng() % 9) + "1" +
                    std::to_string(rng() % 10);
  if (rng() % 5 == 0) day = "        ";
  std::copy(day.begin(), day.end(), r.begin() + 9);
  r[17] = rng() % 3 ? 'T' : 'F';
  return r;
}

// NAME repeated 30 times: a key of 240 bytes, the longest a tag may have
// (two entries to an interior node, two or three to a leaf).
std::string LongExpression() {
  std::string text = "NAME";
  for (int i = 1; i < 30; ++i) text += "+NAME";
  return text;
}

class CdxModelTest : public ::testing::TestWithParam<Scenario> {
 protected:
  // The scenario's limits, given to every open of the index.
  static CdxOptions Options() {
    CdxOptions options;
    options.max_node_entries = GetParam().max_entries;
    if (GetParam().cache_limit) options.cache_limit = GetParam().cache_limit;
    return options;
  }
  ScratchDir dir_;
};

TEST_P(CdxModelTest, WalkMatchesModelAfterEveryOperation) {
  const Scenario& s = GetParam();
  SCOPED_TRACE(Describe(s));
  std::mt19937 rng(12345);
  std::string error;
  auto index = CdxIndex::Create("MODEL.CDX", kFields, {s.tag}, &error, Options());
  ASSERT_TRUE(index) << error;
  std::vector<std::vector<uint8_t>> records;
  index->SetRecordReader([&] { return static_cast<uint32_t>(records.size()); },
                         [&](uint32_t r) { return records[r - 1].data(); });
  for (int op = 0; op < s.operations; ++op) {
    int what = static_cast<int>(rng() % 100);
    std::string step;
    if (what < 60 || records.empty()) {
      records.push_back(RandomRecord(rng));
      step = "append " + std::to_string(records.size());
      ASSERT_TRUE(index->Append(static_cast<uint32_t>(records.size()), records.back().data()))
          << step << ": " << index->LastError();
    } else if (what < 94) {
      uint32_t r = static_cast<uint32_t>(rng() % records.size()) + 1;
      std::vector<uint8_t> old = records[r - 1];
      records[r - 1] = RandomRecord(rng);
      if (rng() % 4 == 0) records[r - 1] = old, records[r - 1][17] ^= 'T' ^ 'F';
      step = "update " + std::to_string(r);
      ASSERT_TRUE(index->Update(r, old.data(), records[r - 1].data()))
          << step << ": " << index->LastError();
    } else if (what < 96) {
      step = "rebuild";
      ASSERT_TRUE(index->Rebuild(static_cast<uint32_t>(records.size()),
                                 [&](uint32_t r) { return records[r - 1].data(); }))
          << index->LastError();
    } else if (what < 98) {
      step = "reopen";
      ASSERT_TRUE(index->Flush()) << index->LastError();
      index = CdxIndex::Open("MODEL.CDX", kFields, false, &error, Options());
      ASSERT_TRUE(index) << "reopen: " << error;
      index->SetRecordReader([&] { return static_cast<uint32_t>(records.size()); },
                             [&](uint32_t r) { return records[r - 1].data(); });
    } else {
      step = "invalidate";
      index->Invalidate();
    }
    ASSERT_EQ(index->Check(), "") << "after " << step << " (operation " << op << ")";
    ASSERT_EQ(index->Walk(s.tag.name), Expected(s.tag, records))
        << "after " << step << " (operation " << op << ")";
  }
  ASSERT_TRUE(index->Flush());
  // The tree really grew beyond one leaf: headers, tag of tags, many nodes.
  EXPECT_GT(std::filesystem::file_size("MODEL.CDX"), 8u * 512u);
  index = CdxIndex::Open("MODEL.CDX", kFields, true, &error, Options());
  ASSERT_TRUE(index) << error;
  EXPECT_EQ(index->Walk(s.tag.name), Expected(s.tag, records));
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, CdxModelTest,
    ::testing::Values(
        Scenario{"plain", 3, {"NAME", "NAME", "", false, false}, 0, 600},
        Scenario{"plain", 4, {"NAME", "NAME", "", false, false}, 0, 600},
        Scenario{"plain", 10, {"NAME", "NAME", "", false, false}, 0, 800},
        Scenario{"full pages", 0, {"NAME", "NAME", "", false, false}, 0, 1500},
        Scenario{"upper", 5, {"UP", "upper(name)", "", false, false}, 0, 600},
        Scenario{"concatenated", 4, {"ND", "UPPER(NAME)+DTOS(DAY)", "", false, false}, 0, 600},
        Scenario{"filtered", 4, {"NAME", "NAME", "FLAG", false, false}, 0, 600},
        Scenario{"unique", 4, {"NAME", "NAME", "", true, false}, 0, 600},
        Scenario{"unique filtered", 3, {"NAME", "NAME", "FLAG", true, false}, 0, 600},
        Scenario{"longest keys", 0, {"LONG", LongExpression(), "", false, false}, 0, 300},
        Scenario{"longest keys", 3, {"LONG", LongExpression(), "", false, false}, 0, 300},
        Scenario{"descending", 4, {"NAME", "NAME", "", false, true}, 0, 400},
        Scenario{"tiny cache", 4, {"NAME", "NAME", "", false, false}, 2000, 800}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
      return std::to_string(info.index);
    });

// A tree of 100,000 keys with full-size nodes (several levels), grown by
// appends in random key order and then by appends in ascending key order,
// with record numbers past 65,535 (leaves re-encoded with wider entries).
TEST(CdxLargeTreeTest, HundredThousandKeysStaySound) {
  ScratchDir dir;
  std::mt19937 rng(7);
  std::string error;
  TagSpec tag{"NAME", "NAME", "", false, false};
  auto index = CdxIndex::Create("LARGE.CDX", kFields, {tag}, &error);
  ASSERT_TRUE(index) << error;
  std::vector<std::vector<uint8_t>> records;
  for (uint32_t r = 1; r <= 100000; ++r) {
    std::vector<uint8_t> record = RandomRecord(rng);
    if (r > 70000) {  // ascending keys at the end of the tag
      std::string key = "~" + std::to_string(r);
      std::copy(key.begin(), key.end(), record.begin() + 1);
    }
    records.push_back(record);
    ASSERT_TRUE(index->Append(r, record.data())) << r << ": " << index->LastError();
  }
  for (int i = 0; i < 2000; ++i) {
    uint32_t r = static_cast<uint32_t>(rng() % records.size()) + 1;
    std::vector<uint8_t> old = records[r - 1];
    records[r - 1] = RandomRecord(rng);
    ASSERT_TRUE(index->Update(r, old.data(), records[r - 1].data())) << index->LastError();
  }
  ASSERT_EQ(index->Check(), "");
  ASSERT_EQ(index->Walk("NAME"), Expected(tag, records));
  ASSERT_TRUE(index->Flush());
  index = CdxIndex::Open("LARGE.CDX", kFields, true, &error);
  ASSERT_TRUE(index) << error;
  EXPECT_EQ(index->Walk("NAME"), Expected(tag, records));
}

}  // namespace
}  // namespace cdindex
