// Tests of the ISO-9660 directory search: an image made by genisoimage at
// test time, and hand-made images, hostile ones among them, in memory.
#include "platform/iso9660_directory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <set>

#include "platform/host_search.h"
#include "support/fake_env.h"
#include "support/file_disc.h"

namespace cdindex {
namespace {

using Sector = std::array<uint8_t, kSectorSize>;

// A disc held in memory; sectors listed in fail_ cannot be read.
class MemoryDisc : public SectorReader {
 public:
  // Each sector's index in the vector is its LBA.
  explicit MemoryDisc(std::vector<Sector> sectors) : sectors_(std::move(sectors)) {}
  uint32_t SectorCount() const override { return static_cast<uint32_t>(sectors_.size()); }
  // Fails for an LBA past the end or one marked by Fail. Otherwise it copies exactly kSectorSize
  // bytes, so buffer must hold that many.
  bool ReadSector(uint32_t lba, uint8_t* buffer) override {
    if (lba >= sectors_.size() || fail_.count(lba)) return false;
    std::memcpy(buffer, sectors_[lba].data(), kSectorSize);
    return true;
  }
  // Marks lba unreadable for every later read; marking it twice changes nothing because fail_ is a
  // set.
  void Fail(uint32_t lba) { fail_.insert(lba); }

 private:
  std::vector<Sector> sectors_;
  std::set<uint32_t> fail_;
};

// Writes v into eight bytes as the both-endian field the records use: little-endian in p[0..3] and
// the same bytes reversed in p[4..7]. For example, 20 becomes 14 00 00 00 00 00 00 14, so p must
// have room for eight bytes.
void Put32(uint8_t* p, uint32_t v) {  // both-endian 32 bits
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
    p[7 - i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// The seven date bytes of a directory record. The year counts from 1900, so 95 reads as 1995 and
// 100 as 2000, as the tests below expect.
struct Stamp {
  uint8_t year = 95, month = 3, day = 7, hour = 14, minute = 5, second = 31;
  int8_t offset = 8;  // two hours east of GMT; ignored by the reader
};

// Builds images sector by sector.
class ImageBuilder {
 public:
  // Every sector starts as zeros, so bytes nobody writes read as zero padding.
  explicit ImageBuilder(size_t sectors) : sectors_(sectors, Sector{}) {}

  // Writes a volume descriptor of the given type at lba: "CD001", version 1, the block size and
  // the root's record. The root's record is named by a single zero byte, the same identifier
  // SelfAndParent uses for ".".
  void Descriptor(uint32_t lba, uint8_t type, uint32_t root_extent, uint32_t root_length,
                  uint16_t block_size = 2048) {
    Sector& s = sectors_[lba];
    s[0] = type;
    std::memcpy(&s[1], "CD001", 5);
    s[6] = 1;
    // Bytes 128-129 hold the block size little-endian, and bytes 130-131 hold the same two bytes
    // reversed.
    s[128] = static_cast<uint8_t>(block_size);
    s[129] = static_cast<uint8_t>(block_size >> 8);
    s[130] = s[129];
    s[131] = s[128];
    WriteRecord(&s[156], std::string(1, '\0'), root_extent, root_length, 0x02, Stamp{});
  }
  // Type 255 ends the descriptor set; a reader scanning from sector 16 stops here.
  void Terminator(uint32_t lba) {
    Sector& s = sectors_[lba];
    s[0] = 255;
    std::memcpy(&s[1], "CD001", 5);
    s[6] = 1;
  }
  // Appends a record to the directory being written in sector lba; returns
  // the offset after it.
  size_t Record(uint32_t lba, size_t offset, const std::string& id, uint32_t extent,
                uint32_t length, uint8_t flags, Stamp stamp = Stamp{}) {
    // Nothing checks that the record fits in the sector, so callers must keep offset plus record
    // size within kSectorSize.
    return offset + WriteRecord(&sectors_[lba][offset], id, extent, length, flags, stamp);
  }
  // A directory's "." and ".." records.
  size_t SelfAndParent(uint32_t lba, uint32_t self, uint32_t parent) {
    // The "." record is named by byte 0 and ".." by byte 1. Each is 34 bytes, so the next record
    // starts at 68.
    size_t at = Record(lba, 0, std::string(1, '\0'), self, 2048, 0x02);
    return Record(lba, at, std::string(1, '\1'), parent, 2048, 0x02);
  }
  Sector& sector(uint32_t lba) { return sectors_[lba]; }
  // Copies the sectors, so a disc made here is unaffected by later changes to the builder.
  MemoryDisc Disc() const { return MemoryDisc(sectors_); }

 private:
  static size_t WriteRecord(uint8_t* r, const std::string& id, uint32_t extent, uint32_t length,
                            uint8_t flags, Stamp t) {
    // The fixed part is 33 bytes, and a pad byte follows an identifier of even length so the
    // record's size stays even. "ZZZ.TXT;1" gives 33 + 9 = 42 and "AAA" gives 36.
    const size_t size = 33 + id.size() + (id.size() % 2 == 0 ? 1 : 0);
    r[0] = static_cast<uint8_t>(size);
    // The extent's LBA goes at byte 2 and the data length at byte 10, both in both-endian form.
    Put32(&r[2], extent);
    Put32(&r[10], length);
    r[18] = t.year, r[19] = t.month, r[20] = t.day, r[21] = t.hour, r[22] = t.minute;
    r[23] = t.second, r[24] = static_cast<uint8_t>(t.offset);
    // The flags the tests use: 0x01 hidden, 0x02 directory, 0x04 associated file, 0x80 more
    // extents follow.
    r[25] = flags;
    // Volume sequence number 1, written little-endian at bytes 28-29 and big-endian at 30-31.
    r[28] = 1, r[31] = 1;
    r[32] = static_cast<uint8_t>(id.size());
    std::memcpy(&r[33], id.data(), id.size());
    return size;
  }
  std::vector<Sector> sectors_;
};

// DOS packed date: years since 1980 in bits 9-15, month in bits 5-8, day in bits 0-4. For example,
// Date(1995, 3, 7) = (15 << 9) | (3 << 5) | 7 = 7783.
uint16_t Date(int y, int m, int d) { return static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d); }
// DOS packed time keeps seconds in two-second steps, so 31 seconds is stored as 15, the same value
// as Time(14, 5, 30).
uint16_t Time(int h, int m, int s) { return static_cast<uint16_t>((h << 11) | (m << 5) | (s / 2)); }

std::string Describe(const std::vector<DirEntry>& entries) {
  std::string out;
  for (const DirEntry& e : entries)
    out += e.name + "(" + std::to_string(e.attributes) + "," + std::to_string(e.size) + ") ";
  return out;
}

std::vector<std::string> Names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> names;
  for (const DirEntry& e : entries) names.push_back(e.name);
  return names;
}

// Where the records of the basic disc's root end.
size_t basic_root_end = 0;

// The basic disc: root at 20 (sub-directory AAA at 21), descriptors at 16/17.
ImageBuilder BasicImage() {
  // Sectors 0-15 stay zero, 16 and 17 hold the descriptor set, 20 is the root and 21 is AAA. Every
  // file's extent points at sector 22, which stays empty.
  ImageBuilder b(24);
  b.Descriptor(16, 1, 20, 2048);
  b.Terminator(17);
  size_t at = b.SelfAndParent(20, 20, 20);
  at = b.Record(20, at, "ZZZ.TXT;1", 22, 100, 0x00);
  at = b.Record(20, at, "AAA", 21, 2048, 0x02, Stamp{96, 12, 31, 23, 59, 59, 0});
  at = b.Record(20, at, "HIDDEN.TXT;1", 22, 7, 0x01);
  at = b.Record(20, at, "ASSOC.TXT;1", 22, 7, 0x04);
  at = b.Record(20, at, "NOEXT.;1", 22, 0, 0x00);
  at = b.Record(20, at, "lower.txt;1", 22, 1, 0x00);
  at = b.Record(20, at, "VERSION.TXT;12", 22, 2, 0x00);
  // Set as a side effect, so it is valid only after BasicImage has run. The hostile cases read it
  // inside spoil, which always runs after a fresh BasicImage.
  basic_root_end = at;
  at = b.SelfAndParent(21, 21, 20);
  // An offset of -20 is five hours west; the expected 08:00 shows the reader does not apply it.
  b.Record(21, at, "INNER.DAT;1", 22, 55, 0x00, Stamp{100, 1, 2, 8, 0, 0, -20});
  return b;
}

TEST(Iso9660DirectoryTest, ReadsRecordsAsRecorded) {
  MemoryDisc disc = BasicImage().Disc();
  // An empty path names the root.
  std::optional<std::vector<DirEntry>> root = ReadIsoDirectory(disc, {});
  ASSERT_TRUE(root);
  // The names keep disc order, not sorted order. "." and "..", and ASSOC.TXT (flag 0x04), are left
  // out. Names lose their version suffix and any trailing dot, and lower case becomes upper case.
  const std::vector<std::string> expected = {"ZZZ.TXT", "AAA",       "HIDDEN.TXT",
                                             "NOEXT",   "LOWER.TXT", "VERSION.TXT"};
  ASSERT_EQ(Names(*root), expected) << Describe(*root);
  const DirEntry& zzz = (*root)[0];
  // Every entry from a disc carries the read-only attribute.
  EXPECT_EQ(zzz.attributes, kAttrReadOnly);
  EXPECT_EQ(zzz.size, 100u);
  EXPECT_EQ(zzz.date, Date(1995, 3, 7));
  EXPECT_EQ(zzz.time, Time(14, 5, 30));  // offset ignored, seconds halved
  const DirEntry& aaa = (*root)[1];
  EXPECT_EQ(aaa.attributes, kAttrReadOnly | kAttrDirectory);
  EXPECT_EQ(aaa.date, Date(1996, 12, 31));
  EXPECT_EQ(aaa.time, Time(23, 59, 58));
  EXPECT_EQ((*root)[2].attributes, kAttrReadOnly | kAttrHidden);

  // Path components match regardless of case.
  for (const std::vector<std::string>& path : {std::vector<std::string>{"AAA"}, {"aaa"}}) {
    std::optional<std::vector<DirEntry>> sub = ReadIsoDirectory(disc, path);
    ASSERT_TRUE(sub) << path[0];
    ASSERT_EQ(Names(*sub), std::vector<std::string>{"INNER.DAT"});
    EXPECT_EQ((*sub)[0].date, Date(2000, 1, 2));
    EXPECT_EQ((*sub)[0].time, Time(8, 0, 0));
    EXPECT_EQ((*sub)[0].size, 55u);
  }
  // A path naming a file, an associated file, a missing name, or anything below a file yields no
  // listing.
  EXPECT_FALSE(ReadIsoDirectory(disc, {"ZZZ.TXT"})) << "a file is no directory";
  EXPECT_FALSE(ReadIsoDirectory(disc, {"ASSOC.TXT"}));
  EXPECT_FALSE(ReadIsoDirectory(disc, {"NOPE"}));
  EXPECT_FALSE(ReadIsoDirectory(disc, {"AAA", "INNER.DAT"}));
}

TEST(Iso9660DirectoryTest, FindsThePrimaryVolumeInTheDescriptorSet) {
  ImageBuilder b = BasicImage();
  // Sector 23 is all zeros, so only a reader that skips the type-2 descriptor and takes the type-1
  // one at 17 gets the basic root.
  b.Descriptor(16, 2, 23, 2048);  // a supplementary volume first (its root is garbage)
  b.Descriptor(17, 1, 20, 2048);
  b.Terminator(18);
  MemoryDisc disc = b.Disc();
  std::optional<std::vector<DirEntry>> root = ReadIsoDirectory(disc, {});
  ASSERT_TRUE(root);
  EXPECT_EQ(root->size(), 6u) << Describe(*root);
}

TEST(Iso9660DirectoryTest, PaddingAtTheEndOfASectorMovesOn) {
  ImageBuilder b(26);
  // The root spans sectors 20-22. Sector 21 stays all zeros, and sector 20 is zero after
  // FIRST.TXT, so a zero length byte must send the reader on to the next sector.
  b.Descriptor(16, 1, 20, 3 * 2048);
  b.Terminator(17);
  size_t at = b.SelfAndParent(20, 20, 20);
  b.Record(20, at, "FIRST.TXT;1", 24, 1, 0);
  // Sector 21 holds only padding; sector 22 more records.
  at = b.Record(22, 0, "SECOND.TXT;1", 24, 2, 0);
  b.Record(22, at, "THIRD.TXT;1", 24, 3, 0);
  MemoryDisc disc = b.Disc();
  std::optional<std::vector<DirEntry>> root = ReadIsoDirectory(disc, {});
  ASSERT_TRUE(root);
  EXPECT_EQ(Names(*root), (std::vector<std::string>{"FIRST.TXT", "SECOND.TXT", "THIRD.TXT"}));
}

TEST(Iso9660DirectoryTest, MultiExtentFileIsOneEntry) {
  ImageBuilder b(24);
  b.Descriptor(16, 1, 20, 2048);
  b.Terminator(17);
  size_t at = b.SelfAndParent(20, 20, 20);
  // Flag 0x80 joins a record to the next one, so the expected size is 100 + 200 = 300.
  at = b.Record(20, at, "PARTS.DAT;1", 22, 100, 0x80);
  at = b.Record(20, at, "PARTS.DAT;1", 22, 200, 0x00);
  // 0xFFFFF800 + 0x1000 does not fit in 32 bits; the expected 0xFFFFFFFF shows the sum is held at
  // the maximum.
  at = b.Record(20, at, "BIG.DAT;1", 22, 0xFFFFF800u, 0x80);
  at = b.Record(20, at, "BIG.DAT;1", 22, 0x1000, 0x00);
  // A part without 0x80 ends the file, so this record of the same name starts a new entry.
  b.Record(20, at, "BIG.DAT;1", 22, 5, 0x00);  // a separate file of the same name
  MemoryDisc disc = b.Disc();
  std::optional<std::vector<DirEntry>> root = ReadIsoDirectory(disc, {});
  ASSERT_TRUE(root);
  ASSERT_EQ(root->size(), 3u) << Describe(*root);
  EXPECT_EQ((*root)[0].size, 300u);
  EXPECT_EQ((*root)[1].size, 0xFFFFFFFFu);
  EXPECT_EQ((*root)[2].size, 5u);
}

TEST(Iso9660DirectoryTest, DatesOutsideTheDosRangeArePinned) {
  ImageBuilder b(24);
  b.Descriptor(16, 1, 20, 2048);
  b.Terminator(17);
  size_t at = b.SelfAndParent(20, 20, 20);
  // Year 70 is 1970, before the DOS epoch. Like the all-zero stamp, the test expects it to become
  // 1980-01-01 00:00:00.
  at = b.Record(20, at, "OLD.TXT;1", 22, 1, 0, Stamp{70, 6, 1, 12, 0, 0, 0});
  at = b.Record(20, at, "UNSET.TXT;1", 22, 1, 0, Stamp{0, 0, 0, 0, 0, 0, 0});
  // Year 255 is 2155, past 2107, the last year DOS dates hold (1980 + 127), so it is pinned to
  // 2107-12-31.
  b.Record(20, at, "LATE.TXT;1", 22, 1, 0, Stamp{255, 6, 1, 12, 0, 0, 0});
  MemoryDisc disc = b.Disc();
  std::optional<std::vector<DirEntry>> root = ReadIsoDirectory(disc, {});
  ASSERT_TRUE(root);
  ASSERT_EQ(root->size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ((*root)[i].date, Date(1980, 1, 1)) << (*root)[i].name;
    EXPECT_EQ((*root)[i].time, 0) << (*root)[i].name;
  }
  EXPECT_EQ((*root)[2].date, Date(2107, 12, 31));
}

TEST(Iso9660DirectoryTest, HostileImagesGiveNoEntries) {
  // what labels a failure, spoil damages a fresh basic image, and path is the walk that must then
  // fail.
  struct Case {
    const char* what;
    std::function<void(ImageBuilder&)> spoil;
    std::vector<std::string> path;
  };
  const Case cases[] = {
      {"no descriptor", [](ImageBuilder& b) { b.sector(16)[1] = 'X'; }, {}},
      {"terminator before the primary volume", [](ImageBuilder& b) { b.Terminator(16); }, {}},
      {"block size 0", [](ImageBuilder& b) { b.Descriptor(16, 1, 20, 2048, 0); }, {}},
      {"block size 4096", [](ImageBuilder& b) { b.Descriptor(16, 1, 20, 2048, 4096); }, {}},
      {"root extent outside the image", [](ImageBuilder& b) { b.Descriptor(16, 1, 1000, 2048); }, {}},
      {"root extent far outside", [](ImageBuilder& b) { b.Descriptor(16, 1, 0xFFFFFFFF, 2048); }, {}},
      {"root length beyond the image", [](ImageBuilder& b) { b.Descriptor(16, 1, 20, 100 * 2048); }, {}},
      {"root length 4 GB", [](ImageBuilder& b) { b.Descriptor(16, 1, 0, 0xFFFFFFFF); }, {}},
      {"root record too short", [](ImageBuilder& b) { b.sector(16)[156] = 20; }, {}},
      {"record length below the minimum",
       [](ImageBuilder& b) { b.sector(20)[68] = 20; }, {}},  // the third record
      {"record running over the sector end",
       [](ImageBuilder& b) {
         // FILLER.TXT;1 records are 46 bytes. The loop leaves at between 2000 and 2045, and the
         // length byte written there claims a record ending 10 bytes past the sector.
         size_t at = basic_root_end;
         while (at < 2000) at = b.Record(20, at, "FILLER.TXT;1", 22, 1, 0);
         b.sector(20)[at] = static_cast<uint8_t>(2048 - at + 10);
       }, {}},
      {"record running over the directory's end",
       [](ImageBuilder& b) { b.Descriptor(16, 1, 20, static_cast<uint32_t>(basic_root_end - 10)); },
       {}},
      {"identifier longer than its record",
       [](ImageBuilder& b) { b.sector(20)[68 + 32] = 200; }, {}},
      {"sub-directory outside the image",
       [](ImageBuilder& b) { Put32(&b.sector(20)[68 + 42 + 2], 5000); }, {"AAA"}},
      {"sub-directory that is the root", [](ImageBuilder& b) { Put32(&b.sector(20)[68 + 42 + 2], 20); },
       {"AAA"}},
  };
  // Offsets above: "." and ".." records are 34 bytes each (0-67); "ZZZ.TXT;1"
  // is 42 bytes (68-109); "AAA" follows at 110.
  for (const Case& c : cases) {
    ImageBuilder b = BasicImage();
    // The unspoilt image is checked first, so each failure below comes from the spoil alone.
    ASSERT_TRUE([&] { MemoryDisc d = b.Disc(); return ReadIsoDirectory(d, c.path).has_value(); }())
        << "the unspoilt image must read: " << c.what;
    c.spoil(b);
    MemoryDisc disc = b.Disc();
    EXPECT_FALSE(ReadIsoDirectory(disc, c.path)) << c.what;
  }
}

TEST(Iso9660DirectoryTest, LoopsEndTheWalk) {
  // AAA (21) holds BBB (22); BBB holds AAA again: the walk \AAA\BBB\AAA\ stops.
  ImageBuilder b(24);
  b.Descriptor(16, 1, 20, 2048);
  b.Terminator(17);
  size_t at = b.SelfAndParent(20, 20, 20);
  b.Record(20, at, "AAA", 21, 2048, 0x02);
  at = b.SelfAndParent(21, 21, 20);
  b.Record(21, at, "BBB", 22, 2048, 0x02);
  at = b.SelfAndParent(22, 22, 21);
  at = b.Record(22, at, "AAA", 21, 2048, 0x02);
  // ROOT points back at sector 20. Walking into any directory already on the path fails, while
  // AAA\BBB itself reads.
  b.Record(22, at, "ROOT", 20, 2048, 0x02);
  MemoryDisc disc = b.Disc();
  ASSERT_TRUE(ReadIsoDirectory(disc, {"AAA", "BBB"}));
  EXPECT_FALSE(ReadIsoDirectory(disc, {"AAA", "BBB", "AAA"}));
  EXPECT_FALSE(ReadIsoDirectory(disc, {"AAA", "BBB", "ROOT"}));
}

TEST(Iso9660DirectoryTest, UnreadableSectorGivesNoEntries) {
  MemoryDisc disc = BasicImage().Disc();
  // Only the walk into AAA needs sector 21, so the root still reads.
  disc.Fail(21);
  EXPECT_TRUE(ReadIsoDirectory(disc, {}));
  EXPECT_FALSE(ReadIsoDirectory(disc, {"AAA"}));
  // With the descriptor sector unreadable, no directory can be found.
  disc.Fail(16);
  EXPECT_FALSE(ReadIsoDirectory(disc, {}));
}

TEST(Iso9660DirectoryTest, NeverCrashesOnRandomBytes) {
  // Bytes of the root sector overwritten in turn: never a crash, never more
  // entries than the directory's length allows.
  const ImageBuilder base = BasicImage();
  // Bytes 0-299 cover the root's records from "." up to part of "lower.txt;1", which starts at
  // 278.
  for (size_t i = 0; i < 300; ++i) {
    // 0 looks like a record-ending zero length, 0xFF is the largest value, and 0x22 is 34, the
    // size of a one-character record.
    for (uint8_t value : {uint8_t{0}, uint8_t{0xFF}, uint8_t{0x22}}) {
      ImageBuilder b = base;
      b.sector(20)[i] = value;
      MemoryDisc disc = b.Disc();
      // A one-sector directory cannot hold more entries than minimal records fit.
      const std::optional<std::vector<DirEntry>> root = ReadIsoDirectory(disc, {});
      // 2048 / 34 = 60 entries at most, however the records are damaged.
      EXPECT_LE(root ? root->size() : 0, size_t{kSectorSize / 34}) << "byte " << i;
      const std::optional<std::vector<DirEntry>> sub = ReadIsoDirectory(disc, {"AAA"});
      EXPECT_LE(sub ? sub->size() : 0, size_t{kSectorSize / 34}) << "byte " << i;
    }
  }
}

// Writes text, then sets both the access and modification times to mtime.
void WriteFile(const std::string& path, const std::string& text, time_t mtime) {
  std::ofstream(path) << text;
  const timespec times[2] = {{mtime, 0}, {mtime, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void SetTime(const std::string& path, time_t mtime) {
  const timespec times[2] = {{mtime, 0}, {mtime, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TEST(Iso9660DirectoryTest, ImageMadeByGenisoimageMatchesItsFolder) {
  ScratchDir scratch;
  const time_t t1995 = 794585131;  // 1995-03-07 14:05:31 UTC
  const time_t t2001 = 978422400;  // 2001-01-02 08:00:00 UTC
  mkdir("tree", 0755);
  mkdir("tree/data", 0755);
  WriteFile("tree/readme.txt", "hello", t1995);
  WriteFile("tree/noext", "", t2001);
  WriteFile("tree/secret.txt", "psst", t2001);
  WriteFile("tree/zeta.doc", std::string(5000, 'z'), t1995);
  WriteFile("tree/data/inner.txt", "x", t2001);
  SetTime("tree/data", t2001);
  // genisoimage's -hidden flag marks secret.txt hidden, and -R and -J add Rock Ridge and Joliet
  // names. The expected upper-case names show those extensions are not what is read.
  ASSERT_EQ(system("TZ=UTC genisoimage -quiet -R -J -hidden secret.txt -o disc.iso tree"), 0);

  FileDisc disc("disc.iso");
  std::optional<std::vector<DirEntry>> root = ReadIsoDirectory(disc, {});
  ASSERT_TRUE(root);
  const std::vector<std::string> expected = {"DATA", "NOEXT", "README.TXT", "SECRET.TXT",
                                             "ZETA.DOC"};
  ASSERT_EQ(Names(*root), expected) << Describe(*root);
  EXPECT_EQ((*root)[0].attributes & kAttrDirectory, kAttrDirectory);
  EXPECT_EQ((*root)[3].attributes & kAttrHidden, kAttrHidden);
  // "hello" is 5 bytes.
  EXPECT_EQ((*root)[2].size, 5u);
  EXPECT_EQ((*root)[4].size, 5000u);
  EXPECT_EQ((*root)[2].date, Date(1995, 3, 7));
  EXPECT_EQ((*root)[2].time, Time(14, 5, 30));
  EXPECT_EQ((*root)[1].date, Date(2001, 1, 2));
  EXPECT_EQ((*root)[1].time, Time(8, 0, 0));
  std::optional<std::vector<DirEntry>> data = ReadIsoDirectory(disc, {"DATA"});
  ASSERT_TRUE(data);
  EXPECT_EQ(Names(*data), std::vector<std::string>{"INNER.TXT"});

  // The folder itself, listed as a host tree in the same zone, gives the same
  // names in the same order with the same sizes and times.
  setenv("TZ", "UTC0", 1);
  tzset();
  std::optional<std::vector<DirEntry>> folder = SearchHostTree("tree", {});
  unsetenv("TZ");
  tzset();
  ASSERT_TRUE(folder);
  ASSERT_EQ(Names(*folder), expected) << Describe(*folder);
  for (size_t i = 0; i < expected.size(); ++i) {
    // A disc gives a directory's data length as its size, a host tree 0.
    if (i != 0) {
      EXPECT_EQ((*folder)[i].size, (*root)[i].size) << expected[i];
    }
    EXPECT_EQ((*folder)[i].date, (*root)[i].date) << expected[i];
    EXPECT_EQ((*folder)[i].time, (*root)[i].time) << expected[i];
  }
}

}  // namespace
}  // namespace cdindex
