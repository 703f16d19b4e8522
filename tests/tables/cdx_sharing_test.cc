// Two openers of one index (as two processes sharing a table take turns under
// the table's lock): after one writes and flushes, the other's Invalidate
// must notice and read the file again, also after a rebuild moved the tag
// headers; an index used by one opener alone keeps its change counter.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fake_env.h"
#include "tables/cdx.h"

namespace cdindex {
namespace {

const std::vector<FieldLayout> kFields = {{"NAME", 'C', 1, 6, 0}, {"SIZE", 'N', 7, 4, 0}};

std::vector<uint8_t> Rec(const std::string& name, int size) {
  std::string r = " " + name;
  r.resize(7, ' ');
  std::string s = std::to_string(size);
  r += std::string(4 - s.size(), ' ') + s;
  return std::vector<uint8_t>(r.begin(), r.end());
}

std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t ChangeCounter(const std::string& path) {
  std::vector<uint8_t> f = Bytes(path);
  return static_cast<uint32_t>(f[8]) << 24 | f[9] << 16 | f[10] << 8 | f[11];
}

std::vector<uint32_t> Recnos(CdxIndex& index, const std::string& tag) {
  std::vector<uint32_t> out;
  for (const auto& [key, recno] : index.Walk(tag)) out.push_back(recno);
  return out;
}

class CdxSharingTest : public ::testing::Test {
 protected:
  void SetUp() override { options_.max_node_entries = 3; }
  CdxOptions options_;  // given to every open: small nodes, so a few keys split pages
  ScratchDir dir_;
  std::vector<TagSpec> tags_{{"NAME", "NAME", "", false, false},
                             {"SIZE", "SIZE", "", false, false}};
  std::vector<std::vector<uint8_t>> records_;
};

TEST_F(CdxSharingTest, AnOpenerAloneKeepsTheCounter) {
  std::string error;
  auto a = CdxIndex::Create("S.CDX", kFields, tags_, &error, options_);
  ASSERT_TRUE(a) << error;
  for (int i = 0; i < 20; ++i) {
    a->Invalidate();
    records_.push_back(Rec("N" + std::to_string(i * 7 % 20), i));
    ASSERT_TRUE(a->Append(static_cast<uint32_t>(i + 1), records_.back().data()));
    ASSERT_TRUE(a->Flush());
  }
  EXPECT_EQ(ChangeCounter("S.CDX"), 0u);
}

TEST_F(CdxSharingTest, EachSeesTheOthersChanges) {
  std::string error;
  auto a = CdxIndex::Create("S.CDX", kFields, tags_, &error, options_);
  ASSERT_TRUE(a) << error;
  auto b = CdxIndex::Open("S.CDX", kFields, false, &error, options_);
  ASSERT_TRUE(b) << error;
  std::vector<uint32_t> name_order;  // recnos in NAME order, kept by hand
  for (int i = 0; i < 40; ++i) {
    CdxIndex& writer = i % 3 == 2 ? *b : *a;  // turns: a, a, b, a, a, b ...
    CdxIndex& reader = i % 3 == 2 ? *a : *b;
    writer.Invalidate();
    records_.push_back(Rec("N" + std::to_string(100 + i * 37 % 40), 40 - i));
    uint32_t recno = static_cast<uint32_t>(i + 1);
    ASSERT_TRUE(writer.Append(recno, records_.back().data())) << writer.LastError();
    ASSERT_TRUE(writer.Flush());
    reader.Invalidate();
    ASSERT_EQ(reader.Check(), "") << "after append " << recno;
    ASSERT_EQ(reader.Walk("NAME"), writer.Walk("NAME")) << "after append " << recno;
    std::vector<uint32_t> by_size = Recnos(reader, "SIZE");
    ASSERT_EQ(by_size.size(), recno);
    EXPECT_EQ(by_size.front(), recno) << "the newest record has the smallest size";
  }
  EXPECT_GT(ChangeCounter("S.CDX"), 0u);

  // A rebuild by one (keeping only every other record) moves the second
  // tag's header; the other finds it again.
  std::vector<std::vector<uint8_t>> kept;
  for (size_t i = 0; i < records_.size(); i += 2) kept.push_back(records_[i]);
  a->Invalidate();
  ASSERT_TRUE(a->Rebuild(static_cast<uint32_t>(kept.size()),
                         [&](uint32_t r) { return kept[r - 1].data(); }));
  ASSERT_TRUE(a->Flush());
  b->Invalidate();
  ASSERT_EQ(b->Check(), "");
  EXPECT_EQ(b->Walk("NAME"), a->Walk("NAME"));
  EXPECT_EQ(b->Walk("SIZE"), a->Walk("SIZE"));
  EXPECT_EQ(b->Walk("SIZE").size(), kept.size());
  // And b can go on writing into the rebuilt file.
  std::vector<uint8_t> extra = Rec("ZZ", 1);
  ASSERT_TRUE(b->Append(static_cast<uint32_t>(kept.size() + 1), extra.data()));
  ASSERT_TRUE(b->Flush());
  a->Invalidate();
  EXPECT_EQ(a->Walk("NAME").back().second, kept.size() + 1);
  EXPECT_EQ(a->Check(), "");
}

TEST_F(CdxSharingTest, ReadOnlyOpenerRefusesChanges) {
  std::string error;
  ASSERT_TRUE(CdxIndex::Create("S.CDX", kFields, tags_, &error, options_)) << error;
  auto r = CdxIndex::Open("S.CDX", kFields, true, &error, options_);
  ASSERT_TRUE(r) << error;
  std::vector<uint8_t> record = Rec("A", 1);
  EXPECT_FALSE(r->Append(1, record.data()));
  EXPECT_NE(r->LastError().find("read-only"), std::string::npos) << r->LastError();
  EXPECT_TRUE(r->Walk("NAME").empty());
}

}  // namespace
}  // namespace cdindex
