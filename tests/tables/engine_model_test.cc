// The engine against a model: random appends, field and memo changes, marks,
// packs and reopenings on a table with a memo and a production index, checked
// after every step against a std::vector of records, and the index against
// the sorted (key, record number) pairs with its structural check.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tables/code4.h"
#include "tables/dbf_table.h"
#include "tables/table_test_util.h"

namespace cdindex {
namespace {

// One record as the test expects it; random_name always gives exactly 8 characters, so name
// compares byte for byte with the 8-wide NAME field.
struct ModelRecord {
  bool deleted = false;
  std::string name;  // 8 wide
  std::string memo;
};

// The test parameter is the random seed, so a failing sequence of operations repeats exactly for
// that seed.
class EngineModelTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    env_->input_closed_when_empty = true;
    code4init(&code_, TheEnv());
    // With safety off, d4create replaces an existing M.DBF instead of refusing it.
    code_.safety = false;
  }
  void TearDown() override { code4initUndo(&code_); }

  // Copies exactly width bytes from the field, because the field text has no terminator of its
  // own.
  std::string Field(DATA4* d, const char* name, int width) { return std::string(f4ptr(d4field(d, name)), width); }

  // Compares the table with the model record by record, then the index.
  void Verify(DATA4* d, const std::vector<ModelRecord>& model, const std::string& step) {
    ASSERT_EQ(d4reccount(d), static_cast<int32_t>(model.size())) << step;
    size_t i = 0;
    // Walks from the top in record order and visits deleted records too; i counts the records
    // walked, and the walk must end exactly at model.size().
    for (int r = d4top(d); r == 0 && !d4eof(d); r = d4skip(d, 1), ++i) {
      ASSERT_LT(i, model.size()) << step;
      ASSERT_EQ(d4deleted(d) != 0, model[i].deleted) << step << ", record " << i + 1;
      ASSERT_EQ(Field(d, "NAME", 8), model[i].name) << step << ", record " << i + 1;
      FIELD4* memo = d4field(d, "NOTES");
      ASSERT_EQ(std::string(f4memo_ptr(memo), f4memo_len(memo)), model[i].memo) << step << ", record " << i + 1;
    }
    ASSERT_EQ(i, model.size()) << step;
    // The index is read through a separate DbfTable open of the same file, which needs the
    // d4unlock done after create.
    std::unique_ptr<DbfTable> table;
    ASSERT_TRUE(DbfTable::Open(TheEnv(), "M.DBF", &table).ok()) << step;
    std::vector<std::pair<std::string, uint32_t>> expected;
    // Every record, deleted but not yet packed ones included, is expected to have a key; after
    // sorting, equal names are ordered by record number.
    for (size_t k = 0; k < model.size(); ++k) expected.emplace_back(model[k].name, static_cast<uint32_t>(k + 1));
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(table->index()->Check(), "") << step;
    ASSERT_TRUE(table->index()->Walk("NAME") == expected) << step;
    table->Close();
  }

  ScratchDir scratch_;
  ScopedFakeEnv env_;
  CODE4 code_;
};

TEST_P(EngineModelTest, RandomOperationsMatchTheModel) {
  std::mt19937 random(static_cast<unsigned>(GetParam()));
  Field4info fields[] = {{"NAME", 'C', 8, 0}, {"NOTES", 'M', 10, 0}};
  Tag4info tag = {"NAME", "NAME", nullptr, 0, 0};
  DATA4* d = d4create(&code_, "M.DBF", fields, 2, &tag, 1);
  ASSERT_NE(d, nullptr);
  // Every later Verify opens M.DBF a second time while d is still open.
  d4unlock(d);  // the checks open the table a second time
  std::vector<ModelRecord> model;
  auto random_name = [&] {
    std::string n;
    // The bound 1 + random() % 8 is drawn again at each position, so letters A to D and blanks can
    // mix; position 0 is always a letter, because 0 < 1 + anything.
    for (int k = 0; k < 8; ++k) n += static_cast<char>(k < 1 + static_cast<int>(random() % 8) ? 'A' + random() % 4 : ' ');
    return n;
  };
  auto random_memo = [&] {
    switch (random() % 4) {
      case 0: return std::string();
      case 1: return std::string("short\r\n");
      case 2: return std::string(1 + random() % 200, static_cast<char>('a' + random() % 26));
      default: return std::string(56, 'x');  // exactly one 64-byte block with its header
    }
  };
  for (int step = 0; step < 150; ++step) {
    std::string what;
    int op = static_cast<int>(random() % 10);
    // Operations 0 to 3 append, 4 to 5 change, 6 to 7 mark, 8 packs and 9 reopens; an empty model
    // always appends, because the other operations need a record.
    if (op <= 3 || model.empty()) {
      ModelRecord r{false, random_name(), random_memo()};
      what = "append " + r.name;
      d4append_start(d, 0);
      std::copy(r.name.begin(), r.name.end(), f4ptr(d4field(d, "NAME")));
      f4memo_assign(d4field(d, "NOTES"), r.memo.data(), static_cast<uint32_t>(r.memo.size()));
      ASSERT_EQ(d4append(d), 0);
      model.push_back(r);
    } else if (op <= 5) {
      size_t k = random() % model.size();
      what = "change record " + std::to_string(k + 1);
      ASSERT_EQ(d4go(d, static_cast<int32_t>(k + 1)), 0);
      if (random() % 2) {
        model[k].name = random_name();
        std::copy(model[k].name.begin(), model[k].name.end(), f4ptr(d4field(d, "NAME")));
        // f4changed marks the record, so the next move writes the new name back.
        f4changed(d4field(d, "NAME"));
      }
      if (random() % 2) {
        model[k].memo = random_memo();
        f4memo_assign(d4field(d, "NOTES"), model[k].memo.data(), static_cast<uint32_t>(model[k].memo.size()));
      }
    } else if (op <= 7) {
      size_t k = random() % model.size();
      what = "mark record " + std::to_string(k + 1);
      ASSERT_EQ(d4go(d, static_cast<int32_t>(k + 1)), 0);
      // Deletes two times in three and recalls otherwise, so both recalling a live record and
      // deleting an already deleted one come up.
      model[k].deleted = random() % 3 != 0;
      if (model[k].deleted) {
        d4delete(d);
      } else {
        d4recall(d);
      }
    } else if (op == 8) {
      what = "pack";
      ASSERT_EQ(d4pack(d), 0);
      // The erase keeps the surviving records in order, matching the pack, so model[k] stays
      // record k + 1.
      model.erase(std::remove_if(model.begin(), model.end(), [](const ModelRecord& r) { return r.deleted; }),
                  model.end());
    } else {
      what = "reopen";
      d4close(d);
      d = d4open(&code_, "M.DBF");
      ASSERT_NE(d, nullptr);
    }
    Verify(d, model, "step " + std::to_string(step) + " (" + what + ")");
    // An ASSERT failing inside Verify returns only from Verify; this stops the loop at the first
    // fatal failure.
    if (HasFatalFailure()) return;
  }
  d4close(d);
}

INSTANTIATE_TEST_SUITE_P(Seeds, EngineModelTest, ::testing::Values(1, 2, 3, 4, 5));

}  // namespace
}  // namespace cdindex
