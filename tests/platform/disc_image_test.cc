// OpenDisc on plain 2048-byte-sector images and on things that are no disc.
// Fixture images are made at test time with genisoimage from a small tree.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/sector_reader.h"
#include "support/fake_env.h"

namespace cdindex {
namespace {

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A small tree and its ISO-9660 image "disc.iso" in the scratch directory.
class DiscImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, std::system("mkdir -p tree/SUB && echo hello > tree/README.TXT && "
                             "head -c 70000 /dev/urandom > tree/SUB/DATA.BIN && "
                             "genisoimage -quiet -o disc.iso tree"));
    iso_ = ReadBytes("disc.iso");
    ASSERT_GT(iso_.size(), 16u * kSectorSize);
  }

  // Every sector of the reader equals the plain image's.
  void ExpectSameSectors(const std::string& path) {
    SCOPED_TRACE(path);
    std::unique_ptr<SectorReader> reader = OpenDisc(path);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->SectorCount(), iso_.size() / kSectorSize);
    uint8_t sector[kSectorSize];
    for (uint32_t lba = 0; lba < reader->SectorCount(); ++lba) {
      ASSERT_TRUE(reader->ReadSector(lba, sector)) << "sector " << lba;
      ASSERT_EQ(0, std::memcmp(sector, iso_.data() + size_t{lba} * kSectorSize, kSectorSize))
          << "sector " << lba;
    }
    EXPECT_FALSE(reader->ReadSector(reader->SectorCount(), sector));
    EXPECT_FALSE(reader->ReadSector(UINT32_MAX, sector));
  }

  ScratchDir scratch_;
  std::vector<uint8_t> iso_;
};

TEST_F(DiscImageTest, PlainImageGivesItsSectors) { ExpectSameSectors("disc.iso"); }

TEST_F(DiscImageTest, KindComesFromContentNotName) {
  ASSERT_EQ(0, std::system("cp disc.iso disc.bin && cp disc.iso noname"));
  ExpectSameSectors("disc.bin");
  ExpectSameSectors("noname");
}

TEST_F(DiscImageTest, ReachedThroughSymbolicLink) {
  ASSERT_EQ(0, ::symlink("disc.iso", "e::"));
  ExpectSameSectors("e::");
}

TEST_F(DiscImageTest, TruncatedImageEndsTheTrack) {
  // Cut in the middle of a sector: only whole sectors are readable.
  std::vector<uint8_t> cut(iso_.begin(), iso_.begin() + 20 * kSectorSize + 100);
  WriteBytes("cut.iso", cut);
  std::unique_ptr<SectorReader> reader = OpenDisc("cut.iso");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->SectorCount(), 20u);
  uint8_t sector[kSectorSize];
  EXPECT_TRUE(reader->ReadSector(19, sector));
  EXPECT_FALSE(reader->ReadSector(20, sector));
}

TEST_F(DiscImageTest, NoDiscGivesNull) {
  std::vector<uint8_t> zeros(40 * kSectorSize, 0);
  WriteBytes("zeros.iso", zeros);
  WriteBytes("empty.iso", {});
  WriteBytes("short.iso", std::vector<uint8_t>(iso_.begin(), iso_.begin() + 16 * kSectorSize + 3));
  ASSERT_EQ(0, ::mkfifo("fifo.iso", 0600));  // opening it must not block
  ASSERT_EQ(0, ::symlink("missing.iso", "dangling"));
  ASSERT_EQ(0, ::mkdir("folder.iso", 0700));
  for (const char* path : {"zeros.iso", "empty.iso", "short.iso", "fifo.iso", "dangling", "folder.iso",
                           "absent.iso", "/dev/null", ""}) {
    EXPECT_EQ(OpenDisc(path), nullptr) << path;
  }
}

}  // namespace
}  // namespace cdindex
