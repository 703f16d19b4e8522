// The read-only tag walk and table reader: walks and seeks compared with a
// std::multimap model on trees of small and full nodes, damaged index files
// that must give an error naming the file (never a crash or an endless walk),
// and a reader's shared locks keeping a writer of another process waiting.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/file.h"
#include "support/fake_env.h"
#include "tables/cdx.h"
#include "tables/cdx_journal.h"
#include "tables/cdx_page.h"
#include "tables/code4.h"
#include "tables/dbf_table.h"
#include "tables/table_reader.h"
#include "tables/table_test_util.h"
#include "tables/tag_cursor.h"

namespace cdindex {
namespace {

// Records of NAME C(12) and CODE C(4): two tags.
const std::vector<FieldLayout> kFields = {{"NAME", 'C', 1, 12, 0}, {"CODE", 'C', 13, 4, 0}};
constexpr size_t kRecordLength = 17;
using Entries = std::vector<std::pair<std::string, uint32_t>>;

std::vector<uint8_t> RandomRecord(std::mt19937& rng) {
  // Blanks inside names, lower case and bytes above 127 keep the byte order honest.
  static const char kLetters[] = "ABCZab.19 \x80\xE1";
  std::vector<uint8_t> r(kRecordLength, ' ');
  int length = static_cast<int>(rng() % 13);
  for (int i = 0; i < length; ++i) r[1 + i] = static_cast<uint8_t>(kLetters[rng() % 12]);
  for (int i = 0; i < 4; ++i) r[13 + i] = static_cast<uint8_t>('0' + rng() % 3);
  return r;
}

// Writes an index of records with tags NAME and CODE through the engine.
Entries BuildIndex(const std::string& path, int max_entries, int count, uint32_t seed) {
  CdxOptions options;
  options.max_node_entries = max_entries;
  std::mt19937 rng(seed);
  std::string error;
  auto index = CdxIndex::Create(path, kFields,
                                {{"NAME", "NAME", "", false, false}, {"CODE", "CODE", "", false, false}},
                                &error, options);
  EXPECT_TRUE(index) << error;
  std::multimap<std::string, uint32_t> model;
  for (int r = 1; r <= count; ++r) {
    std::vector<uint8_t> record = RandomRecord(rng);
    EXPECT_TRUE(index->Append(static_cast<uint32_t>(r), record.data()));
    model.emplace(std::string(record.begin() + 1, record.begin() + 13), static_cast<uint32_t>(r));
  }
  EXPECT_TRUE(index->Flush());
  index.reset();
  Entries sorted(model.begin(), model.end());
  std::sort(sorted.begin(), sorted.end());  // equal keys by record number
  return sorted;
}

// Every entry from the cursor's position on.
EngineStatus Rest(TagCursor* cursor, Entries* out, EngineStatus s) {
  while (s.ok() && cursor->valid()) {
    std::string key(reinterpret_cast<const char*>(cursor->key()), 12);
    size_t size = key.find_last_not_of(' ') + 1;  // 0 for an all-blank key
    EXPECT_EQ(static_cast<size_t>(cursor->key_size()), size) << "key \"" << key << "\"";
    out->emplace_back(key, cursor->recno());
    s = cursor->Next();
  }
  return s;
}

struct TreeCase {
  int max_entries;  // 0: full pages
  int count;
};

class TagCursorModelTest : public ::testing::TestWithParam<TreeCase> {
 protected:
  ScratchDir dir_;
};

TEST_P(TagCursorModelTest, WalkAndSeeksMatchModel) {
  const TreeCase& c = GetParam();
  SCOPED_TRACE("max entries " + std::to_string(c.max_entries) + ", " + std::to_string(c.count) + " keys");
  Entries model = BuildIndex("T.CDX", c.max_entries, c.count, 99);
  std::unique_ptr<TagCursor> cursor;
  EngineStatus s = TagCursor::Open("T.CDX", "T.CDX", "name", &cursor);
  ASSERT_TRUE(s.ok()) << s.text;
  EXPECT_EQ(cursor->key_length(), 12);
  EXPECT_EQ(cursor->expression(), "NAME");
  EXPECT_EQ(cursor->filter(), "");
  EXPECT_FALSE(cursor->descending());

  Entries walked;
  s = Rest(cursor.get(), &walked, cursor->First());
  ASSERT_TRUE(s.ok()) << s.text;
  ASSERT_EQ(walked, model);

  // Seeks: prefixes taken from keys (cut at every length), and random ones.
  std::mt19937 rng(5);
  for (int i = 0; i < 300; ++i) {
    std::string prefix;
    if (!model.empty() && i % 2 == 0) {
      prefix = model[rng() % model.size()].first.substr(0, rng() % 13);
    } else {
      std::vector<uint8_t> r = RandomRecord(rng);
      prefix.assign(r.begin() + 1, r.begin() + 1 + static_cast<long>(rng() % 13));
    }
    if (i == 1) prefix = "\xFF\xFF";  // past every key
    Entries expected;
    for (const auto& e : model) {
      if (e.first.compare(0, prefix.size(), prefix) >= 0) expected.push_back(e);
    }
    Entries got;
    s = Rest(cursor.get(), &got, cursor->Seek(reinterpret_cast<const uint8_t*>(prefix.data()),
                                              static_cast<int>(prefix.size())));
    ASSERT_TRUE(s.ok()) << s.text;
    ASSERT_EQ(got, expected) << "seek \"" << prefix << "\"";
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, TagCursorModelTest,
                         ::testing::Values(TreeCase{3, 0}, TreeCase{3, 1}, TreeCase{3, 400},
                                           TreeCase{4, 1000}, TreeCase{0, 1}, TreeCase{0, 5000}));

TEST(TagCursorTest, FindsEachTagByNameInAnyCase) {
  ScratchDir dir;
  BuildIndex("T.CDX", 4, 50, 1);
  std::unique_ptr<TagCursor> cursor;
  ASSERT_TRUE(TagCursor::Open("T.CDX", "T.CDX", "Code", &cursor).ok());
  EXPECT_EQ(cursor->key_length(), 4);
  EXPECT_EQ(cursor->expression(), "CODE");
  EngineStatus s = TagCursor::Open("T.CDX", "DISKINFO/T.CDX", "SIZE", &cursor);
  EXPECT_EQ(s.number, kErrIndex);
  EXPECT_NE(s.text.find("DISKINFO/T.CDX"), std::string::npos) << s.text;
  EXPECT_NE(s.text.find("no tag SIZE"), std::string::npos) << s.text;
  s = TagCursor::Open("MISSING.CDX", "MISSING.CDX", "NAME", &cursor);
  EXPECT_EQ(s.number, kErrIndex);
}

// Offsets of the pages of one kind (leaf or interior) below the tag headers.
std::vector<uint32_t> NodePages(const std::string& bytes, bool leaf) {
  std::vector<uint32_t> pages;
  for (uint32_t at = cdx::kHeaderSize; at + cdx::kPageSize <= bytes.size(); at += cdx::kPageSize) {
    auto attributes = static_cast<uint8_t>(bytes[at]);
    // Tag headers hold a root offset here (a multiple of 512: low byte 0).
    if (attributes == 0 || attributes > 3) continue;
    if (((attributes & cdx::kAttributeLeaf) != 0) == leaf) pages.push_back(at);
  }
  return pages;
}

struct Damage {
  const char* what;
  void (*apply)(std::string* bytes);
};

void FirstLeafLoopsToItself(std::string* b) {
  // The first leaf of every tag links right to itself.
  for (uint32_t at : NodePages(*b, true)) {
    if (LoadLe32(reinterpret_cast<const uint8_t*>(b->data()) + at + cdx::kNodeLeft) == cdx::kNoPage) {
      PutLe32(b, at + cdx::kNodeRight, at);
    }
  }
}

const Damage kDamages[] = {
    {"file cut to the header", [](std::string* b) { b->resize(cdx::kHeaderSize); }},
    {"file cut in the middle", [](std::string* b) { b->resize(b->size() / 2 / 512 * 512); }},
    {"tag of tags' root outside the file", [](std::string* b) { PutLe32(b, cdx::kHeaderRoot, 0x7FFFFE00); }},
    {"key length 0", [](std::string* b) { PutLe16(b, cdx::kHeaderKeyLength, 0); }},
    {"leaves in a loop", FirstLeafLoopsToItself},
    {"leaf bit widths", [](std::string* b) {
       for (uint32_t at : NodePages(*b, true)) (*b)[at + cdx::kLeafRecordBits] = 40;
     }},
    {"leaf entry count overruns", [](std::string* b) {
       for (uint32_t at : NodePages(*b, true)) PutLe16(b, at + cdx::kNodeCount, 400);
     }},
    {"interior child offset", [](std::string* b) {
       for (uint32_t at : NodePages(*b, false)) PutBe32(b, at + cdx::kInteriorEntries + 12 + 4, 7);
     }},
    {"leaf keys out of order", [](std::string* b) {
       // The first stored key byte of each leaf (the last bytes of the page) raised.
       for (uint32_t at : NodePages(*b, true)) (*b)[at + 511] = '\x7F';
     }},
};

TEST(TagCursorTest, DamagedIndexGivesAnErrorNamingTheFile) {
  ScratchDir dir;
  BuildIndex("GOOD.CDX", 3, 300, 3);
  const std::string good = ReadBytes("GOOD.CDX");
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.what);
    std::string bytes = good;
    d.apply(&bytes);
    ASSERT_NE(bytes, good);
    WriteBytes("BAD.CDX", bytes);
    std::unique_ptr<TagCursor> cursor;
    EngineStatus s = TagCursor::Open("BAD.CDX", "DISKINFO/BAD.CDX", "NAME", &cursor);
    if (s.ok()) {
      Entries walked;
      s = Rest(cursor.get(), &walked, cursor->First());
    }
    EXPECT_EQ(s.number, kErrIndex);
    EXPECT_NE(s.text.find("DISKINFO/BAD.CDX"), std::string::npos) << s.text;
  }
}

// Bytes changed at random anywhere: the walk ends, with the keys or an error.
TEST(TagCursorTest, RandomDamageNeverCrashesOrWalksForever) {
  ScratchDir dir;
  Entries model = BuildIndex("GOOD.CDX", 4, 600, 4);
  const std::string good = ReadBytes("GOOD.CDX");
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good;
    for (int i = 0; i < 1 + round % 8; ++i) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    WriteBytes("BAD.CDX", bytes);
    std::unique_ptr<TagCursor> cursor;
    EngineStatus s = TagCursor::Open("BAD.CDX", "BAD.CDX", "NAME", &cursor);
    if (!s.ok()) continue;
    Entries walked;
    s = Rest(cursor.get(), &walked, cursor->Seek(reinterpret_cast<const uint8_t*>("B"), 1));
    ASSERT_LE(walked.size(), bytes.size()) << "round " << round;  // bounded by the leaves
  }
}

TEST(TagCursorTest, JournalOfAnUpdateCutShortRefusesTheIndex) {
  ScratchDir dir;
  BuildIndex("T.CDX", 4, 100, 6);
  std::unique_ptr<TagCursor> cursor;
  // A journal torn while being started: nothing was touched, the index is read.
  WriteBytes("T.CDJ", "CDXJ");
  EXPECT_TRUE(TagCursor::Open("T.CDX", "T.CDX", "NAME", &cursor).ok());
  std::vector<uint8_t> journal;
  cdx::AppendJournalHeader(4096, 77, &journal);
  WriteBytes("T.CDJ", std::string(journal.begin(), journal.end()));
  EngineStatus s = TagCursor::Open("T.CDX", "T.CDX", "NAME", &cursor);
  EXPECT_EQ(s.number, kErrIndex);
  EXPECT_NE(s.text.find("cut short"), std::string::npos) << s.text;
}

class TableReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.input_closed_when_empty = true;
    previous_ = SetEnv(&env_);
    code4init(&code_, TheEnv());
    code_.safety = false;
  }
  void TearDown() override {
    code4initUndo(&code_);
    SetEnv(previous_);
  }
  // A table of FILENAME C 12, SIZE N 8 with a FILENAME tag and count records.
  void MakeTable(const char* name, int count) {
    Field4info fields[] = {{"FILENAME", 'C', 12, 0}, {"SIZE", 'N', 8, 0}};
    Tag4info tag = {"FILENAME", "FILENAME", nullptr, 0, 0};
    DATA4* d = d4create(&code_, name, fields, 2, &tag, 1);
    ASSERT_NE(d, nullptr);
    for (int i = 1; i <= count; ++i) {
      d4append_start(d, 0);
      std::string text = "F" + std::to_string(i) + ".TXT";
      std::string padded = text + std::string(12 - text.size(), ' ');
      std::copy(padded.begin(), padded.end(), f4ptr(d4field(d, "FILENAME")));
      d4append(d);
    }
    d4close(d);
  }
  ScratchDir dir_;
  FakeEnv env_;
  Env* previous_ = nullptr;
  CODE4 code_;
};

TEST_F(TableReaderTest, ReadsRecordsAsStored) {
  MakeTable("T.DBF", 3);
  std::unique_ptr<TableReader> t;
  ASSERT_TRUE(TableReader::Open("T.DBF", "T.DBF", &t).ok());
  EXPECT_EQ(t->record_count(), 3u);
  EXPECT_TRUE(t->has_production_index());
  const FieldLayout* name = t->Field("filename");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->offset, 1);
  EXPECT_EQ(name->width, 12);
  EXPECT_EQ(t->Field("PATH"), nullptr);
  const uint8_t* record = nullptr;
  ASSERT_TRUE(t->Read(2, &record).ok());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record), 13), " F2.TXT      ");
  EXPECT_EQ(t->Read(0, &record).number, kErrRecordNumber);
  EXPECT_EQ(t->Read(4, &record).number, kErrRecordNumber);
}

TEST_F(TableReaderTest, MissingOrDamagedTableIsRefused) {
  std::unique_ptr<TableReader> t;
  EXPECT_EQ(TableReader::Open("NONE.DBF", "NONE.DBF", &t).number, kErrCannotOpen);
  MakeTable("T.DBF", 5);
  const std::string good = ReadBytes("T.DBF");
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
  } cases[] = {{"record count past the end", 4, 1000},
               {"header length past the end", 8, 60000},
               {"record length not the fields'", 10, 30}};
  for (const Case& c : cases) {
    std::string bytes = good;
    if (c.offset == 4) PutLe32(&bytes, c.offset, c.value); else PutLe16(&bytes, c.offset, c.value);
    WriteBytes("BAD.DBF", bytes);
    EngineStatus s = TableReader::Open("BAD.DBF", "DISKINFO/BAD.DBF", &t);
    EXPECT_EQ(s.number, kErrDamagedTable) << c.what;
    EXPECT_NE(s.text.find("DISKINFO/BAD.DBF"), std::string::npos) << c.what << ": " << s.text;
  }
  WriteBytes("BAD.DBF", good.substr(0, 20));
  EXPECT_EQ(TableReader::Open("BAD.DBF", "BAD.DBF", &t).number, kErrDamagedTable);
}

// While a reader is open, an append of another process waits; it goes on
// once the reader is gone.
TEST_F(TableReaderTest, OpenReaderKeepsAnotherProcessFromAppending) {
  MakeTable("T.DBF", 2);
  int go[2], done[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(done), 0);
  // The child starts before the reader opens: it must not inherit the
  // reader's open files (and with them its locks).
  pid_t child = fork();
  if (child == 0) {
    char byte = 0;
    if (read(go[0], &byte, 1) != 1) std::_Exit(2);
    CODE4 code;
    code4init(&code, TheEnv());
    DATA4* d = d4open(&code, "T.DBF");
    int ok = d && d4append_blank(d) == 0 && d4close(d) == 0;
    char mark = ok ? 'Y' : 'N';
    if (write(done[1], &mark, 1) != 1) std::_Exit(2);
    std::_Exit(0);
  }
  close(go[0]);
  close(done[1]);
  std::unique_ptr<TableReader> reader;
  ASSERT_TRUE(TableReader::Open("T.DBF", "T.DBF", &reader).ok());
  ASSERT_EQ(write(go[1], "g", 1), 1);
  // The child cannot append while the reader holds its locks.
  usleep(300 * 1000);
  std::unique_ptr<TableReader> second;
  ASSERT_TRUE(TableReader::Open("T.DBF", "T.DBF", &second).ok());
  EXPECT_EQ(second->record_count(), 2u);
  second.reset();
  reader.reset();
  char mark = 0;
  EXPECT_EQ(read(done[0], &mark, 1), 1);
  EXPECT_EQ(mark, 'Y');
  close(done[0]);
  close(go[1]);
  int status = 0;
  waitpid(child, &status, 0);
  std::unique_ptr<TableReader> after;
  ASSERT_TRUE(TableReader::Open("T.DBF", "T.DBF", &after).ok());
  EXPECT_EQ(after->record_count(), 3u);
}

}  // namespace
}  // namespace cdindex
