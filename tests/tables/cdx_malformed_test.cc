// Damaged index files: each row corrupts one thing in a sound file (a
// one-leaf index and a four-level tree) and opening must fail with a message
// saying what is wrong, without reading out of bounds or looping.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/fake_env.h"
#include "tables/cdx.h"

namespace cdindex {
namespace {

const std::vector<FieldLayout> kFields = {{"FILENAME", 'C', 1, 12, 0}, {"SIZE", 'N', 13, 8, 0}};

using Bytes = std::vector<uint8_t>;

// Reads the whole file into memory; the tests edit these bytes and write them back with WriteFile,
// which truncates so that a shortened copy really shortens the file.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
uint32_t Le32(const Bytes& f, size_t at) {
  // Little-endian read; only the top byte is widened to uint32_t before its shift by 24, since the
  // other bytes are promoted to int, where a high bit shifted into bit 31 would overflow.
  return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | static_cast<uint32_t>(f[at + 3]) << 24;
}
uint32_t Be32(const Bytes& f, size_t at) {
  // Big-endian read, used for the child pointers of interior entries; bytes 00 00 0A 00 give
  // 0xA00.
  return static_cast<uint32_t>(f[at]) << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3];
}
void PutLe32(Bytes& f, size_t at, uint32_t v) {
  // Writes the low byte first: 0x401 becomes 01 04 00 00.
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutLe16(Bytes& f, size_t at, uint16_t v) {
  f[at] = static_cast<uint8_t>(v);
  f[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutBe32(Bytes& f, size_t at, uint32_t v) {
  // Writes the high byte first, shifting by 24, 16, 8 and 0, matching Be32.
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Builds a sound index of count records (names NAME0001...) with nodes of at
// most max_entries entries, and returns its bytes.
Bytes SoundIndex(uint32_t count, int max_entries) {
  // Each record is one blank byte, a 12-character FILENAME and an 8-wide right-aligned SIZE, 21
  // bytes in all, matching kFields.
  std::vector<std::string> records;
  for (uint32_t i = 1; i <= count; ++i) {
    char r[32];
    // Multiplying by 7919 (coprime with 10000) keeps names distinct for up to 9999 records but out
    // of record order: record 1 is NAME7919, record 2 is NAME5838.
    std::snprintf(r, sizeof r, " NAME%04u.TXT%8u", (i * 7919) % 10000, i);
    records.push_back(r);
  }
  CdxOptions options;
  options.max_node_entries = max_entries;
  std::string error;
  auto index = CdxIndex::Create("SOUND.CDX", kFields, {{"FILENAME", "FILENAME", "", false, false}},
                                &error, options);
  EXPECT_TRUE(index) << error;
  // Rebuild asks for records by 1-based number, hence r - 1.
  EXPECT_TRUE(index->Rebuild(count, [&](uint32_t r) {
    return reinterpret_cast<const uint8_t*>(records[r - 1].data());
  }));
  // The index is released before the bytes are read, so they hold what it left in the file.
  index.reset();
  return ReadFile("SOUND.CDX");
}

// The damages assume the FILENAME tag header sits at this offset in both sound files, with the
// expression text pool 512 bytes into it.
constexpr size_t kTagHeader = 0x600;
constexpr size_t kPool = kTagHeader + 512;

// One row of the damage table; corrupt edits a copy of the sound bytes in place, and message need
// only appear somewhere in the error text.
struct Damage {
  const char* what;
  bool tree;  // damage the four-level tree, else the one-leaf index
  std::function<void(Bytes&)> corrupt;
  const char* message;  // part of the expected error
};

// Offsets in the four-level tree.
size_t Root(const Bytes& f) { return Le32(f, kTagHeader); }
// Reads the child pointer of the node's first entry, 28 bytes in; the interior damages below write
// to the same spot as 12 + 16.
size_t FirstChild(const Bytes& f, size_t node) { return Be32(f, node + 12 + 12 + 4); }
// Follows first children down from the tag root until a node whose first byte has bit value 2,
// which the leaf-level damage clears to turn a leaf into an interior node. It is only run on sound
// trees, before a row corrupts them.
size_t FirstLeaf(const Bytes& f) {
  size_t node = Root(f);
  while ((f[node] & 2) == 0) node = FirstChild(f, node);
  return node;
}

// Rows marked false damage the three-record, one-leaf file; rows marked true need the interior
// levels of the forty-record tree.
const Damage kDamages[] = {
    {"file shorter than the headers", false, [](Bytes& f) { f.resize(1000); }, "too short"},
    {"compound root 0", false, [](Bytes& f) { PutLe32(f, 0, 0); }, "root offset 0x0"},
    {"compound root off a page", false, [](Bytes& f) { PutLe32(f, 0, 0x401); }, "root offset"},
    {"compound root beyond the end", false, [](Bytes& f) { PutLe32(f, 0, 0x100000); },
     "outside the file"},
    {"tag of tags key length 300", false, [](Bytes& f) { PutLe16(f, 12, 300); }, "key length 300"},
    {"tag header beyond the end", false, [](Bytes& f) { f[0x418] = 0x00; f[0x419] = 0x60; },
     "tag header offset"},
    {"tag header at the compound header", false,
     [](Bytes& f) { f[0x418] = 0x00; f[0x419] = 0x00; }, "tag header offset 0x0"},
    {"tag key length 0", false, [](Bytes& f) { PutLe16(f, kTagHeader + 12, 0); }, "key length 0"},
    {"tag key length 241", false, [](Bytes& f) { PutLe16(f, kTagHeader + 12, 241); },
     "key length 241"},
    {"tag key length unlike its field", false, [](Bytes& f) { PutLe16(f, kTagHeader + 12, 11); },
     "does not suit"},
    {"tag root outside the file", false, [](Bytes& f) { PutLe32(f, kTagHeader, 0x7000); },
     "outside the file"},
    {"tag root on a header page", false, [](Bytes& f) { PutLe32(f, kTagHeader, 0x600); },
     "not a node"},
    {"key expression overruns the pool", false, [](Bytes& f) { PutLe16(f, kTagHeader + 510, 600); },
     "expression lengths"},
    {"FOR expression overruns the pool", false,
     [](Bytes& f) { PutLe16(f, kTagHeader + 504, 500); PutLe16(f, kTagHeader + 506, 20); },
     "expression lengths"},
    {"key expression the engine cannot evaluate", false,
     [](Bytes& f) { std::memcpy(f.data() + kPool, "TRIM(NAME)", 10); f[kPool + 10] = 0;
                    // TRIM(NAME) is 10 characters; the length 11 also counts the zero byte written
                    // after it.
                    PutLe16(f, kTagHeader + 510, 11); PutLe16(f, kTagHeader + 504, 11); },
     "\"TRIM(NAME)\""},
    {"FOR expression the engine cannot evaluate", false,
     [](Bytes& f) { std::memcpy(f.data() + kPool + 9, "SIZE>1.AND.SIZE<9", 17);
                    PutLe16(f, kTagHeader + 506, 18); f[kTagHeader + 14] |= 0x08; },
     "\"SIZE>1.AND.SIZE<9\""},
    {"leaf count overruns the page", false, [](Bytes& f) { PutLe16(f, 0xA02, 0xFFFF); },
     "overrun"},
    {"leaf key bytes overrun the entries", false, [](Bytes& f) { PutLe16(f, 0xA02, 150); },
     "overrun"},
    {"leaf with 0 bytes per entry", false, [](Bytes& f) { f[0xA17] = 0; }, "bit widths"},
    {"leaf bit widths not 8N", false, [](Bytes& f) { f[0xA14] = 17; }, "bit widths"},
    {"leaf record bits 40", false, [](Bytes& f) { f[0xA14] = 40; f[0xA17] = 6; }, "bit widths"},
    {"leaf masks unlike the widths", false, [](Bytes& f) { f[0xA12] = 0x1F; }, "masks"},
    {"leaf dup and trail beyond the key", false, [](Bytes& f) { f[0xA1D] = 0xFF; },
     "exceed the key length"},
    {"leaf keys out of order", false, [](Bytes& f) { f[0xBF8] = 'Z'; }, "out of order"},
    {"leaf record number 0", false, [](Bytes& f) { f[0xA18] = 0; f[0xA19] = 0; }, "record number 0"},
    {"leaf points right to itself", false, [](Bytes& f) { PutLe32(f, 0xA08, 0xA00); },
     "right sibling"},
    {"leaf points right off a page", false, [](Bytes& f) { PutLe32(f, 0xA08, 0xA10); },
     "right sibling"},
    {"root not marked root", false, [](Bytes& f) { f[0xA00] = 2; }, "root mark"},
    {"interior child off a page", true,
     [](Bytes& f) { PutBe32(f, Root(f) + 12 + 16, 0xA10); }, "bad child offset"},
    {"interior child outside the file", true,
     [](Bytes& f) { PutBe32(f, Root(f) + 12 + 16, 0x800000); }, "outside the file"},
    {"interior child is the node itself", true,
     [](Bytes& f) { PutBe32(f, Root(f) + 12 + 16, static_cast<uint32_t>(Root(f))); },
     "reached twice"},
    {"interior child loops back up", true,
     [](Bytes& f) { size_t c = FirstChild(f, Root(f));
                    // Points the root's first child back at the root, so a walk that does not
                    // track visited nodes would cycle root, child, root.
                    PutBe32(f, c + 12 + 16, static_cast<uint32_t>(Root(f))); },
     "reached twice"},
    {"interior without entries", true, [](Bytes& f) { PutLe16(f, Root(f) + 2, 0); },
     "without entries"},
    {"interior with too many entries", true, [](Bytes& f) { PutLe16(f, Root(f) + 2, 26); },
     "too many entries"},
    {"interior key unlike its child's last", true, [](Bytes& f) { f[Root(f) + 12 + 11] ^= 1; },
     "not its last key"},
    {"leaves linked in a loop", true,
     [](Bytes& f) { size_t l = FirstLeaf(f); PutLe32(f, l + 8, static_cast<uint32_t>(l)); },
     "right sibling"},
    {"leaf left link wrong", true,
     [](Bytes& f) { size_t l = FirstLeaf(f); PutLe32(f, l + 4, static_cast<uint32_t>(l)); },
     "left sibling"},
    {"interior node on the leaf level", true,
     [](Bytes& f) { size_t l = FirstLeaf(f); f[l] = 0; }, "node at"},
};

// Checks that the unaltered files open and hold every key, so a refusal below comes from the
// damage alone.
TEST(CdxMalformedTest, SoundFilesOpen) {
  ScratchDir dir;
  for (bool tree : {false, true}) {
    // Forty keys with at most three per node give 14 leaves, then 5, 2 and 1 interior nodes: four
    // levels.
    Bytes f = tree ? SoundIndex(40, 3) : SoundIndex(3, 0);
    WriteFile("X.CDX", f);
    std::string error;
    auto index = CdxIndex::Open("X.CDX", kFields, false, &error);
    ASSERT_TRUE(index) << error;
    EXPECT_EQ(index->Walk("FILENAME").size(), tree ? 40u : 3u);
  }
}

TEST(CdxMalformedTest, DamagedFilesAreRefusedWithAReason) {
  ScratchDir dir;
  Bytes leaf = SoundIndex(3, 0);
  Bytes tree = SoundIndex(40, 3);
  for (const Damage& d : kDamages) {
    // A copy per row, so damages never add up across rows.
    Bytes f = d.tree ? tree : leaf;
    d.corrupt(f);
    WriteFile("X.CDX", f);
    std::string error;
    auto index = CdxIndex::Open("X.CDX", kFields, false, &error);
    EXPECT_FALSE(index) << d.what;
    EXPECT_NE(error.find(d.message), std::string::npos)
        << d.what << ": \"" << error << "\" lacks \"" << d.message << "\"";
    // Every refusal must also name the file it refused.
    EXPECT_NE(error.find("X.CDX"), std::string::npos) << d.what << ": " << error;
  }
}

// A path that does not exist must fail at opening, before any header check.
TEST(CdxMalformedTest, MissingFileIsRefused) {
  ScratchDir dir;
  std::string error;
  EXPECT_FALSE(CdxIndex::Open("NONE.CDX", kFields, false, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

}  // namespace
}  // namespace cdindex
