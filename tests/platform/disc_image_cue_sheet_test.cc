// Cue sheets: the parser on tables of sheets, and OpenDisc on hostile ones
// (files outside the cue sheet's folder, missing files, garbage): an empty
// drive every time, and nothing outside the folder read.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/cue_sheet.h"
#include "platform/nrg_image.h"
#include "platform/sector_reader.h"
#include "support/fake_env.h"
#include "support/raw_image_writer.h"

namespace cdindex {
namespace {

using testing::PlainToRaw;
using testing::RawMode;
using testing::WriteFileBytes;
using testing::WriteFileText;

// A sheet summed up as text: per file "name|type", per track
// "number mode @file index:frames ...".
std::string Describe(const CueSheet& sheet) {
  std::string out;
  for (const CueFile& file : sheet.files) out += "[" + file.name + "|" + file.type + "]";
  for (const CueTrack& track : sheet.tracks) {
    out += " " + std::to_string(track.number) + " " + track.mode + " @" + std::to_string(track.file);
    for (const CueIndex& index : track.indexes) {
      out += " " + std::to_string(index.number) + ":" + std::to_string(index.frames);
    }
  }
  return out;
}

TEST(CueSheetTest, ParsesSheetsAsPeopleWriteThem) {
  struct Row {
    const char* text;
    const char* expected;
  };
  const Row rows[] = {
      {"FILE \"a.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n",
       "[a.bin|BINARY] 1 MODE1/2352 @0 1:0"},
      {"REM x\r\nFILE \"Name (Disc 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n",
       "[Name (Disc 1).bin|BINARY] 1 MODE2/2352 @0 1:0"},
      {"file Some Name.bin binary\ntrack 1 audio\nindex 0 00:00:00\nindex 1 00:02:00",
       "[Some Name.bin|BINARY] 1 AUDIO @0 0:0 1:150"},
      {"FILE plain.bin\nTRACK 01 MODE1/2048\nINDEX 01 01:02:03\n",
       "[plain.bin|BINARY] 1 MODE1/2048 @0 1:4653"},
      {"FILE \"a b.bin\" MOTOROLA\rTRACK 02 AUDIO\rINDEX 01 99:59:74\r",
       "[a b.bin|MOTOROLA] 2 AUDIO @0 1:449999"},
      {"\xEF\xBB\xBF" "FILE x.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n",
       "[x.bin|BINARY] 1 MODE1/2352 @0 1:0"},
      {"FILE \"1.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
       "FILE \"2.bin\" BINARY\nTRACK 02 AUDIO\nPREGAP 00:02:00\nFLAGS DCP\nINDEX 01 00:00:00\n",
       "[1.bin|BINARY][2.bin|BINARY] 1 MODE1/2352 @0 1:0 2 AUDIO @1 1:0"},
      {"\t FILE\t\"t.bin\"\tBINARY \n\tTRACK\t01\tMODE1/2352\n\tINDEX\t01\t00:00:00\t\n",
       "[t.bin|BINARY] 1 MODE1/2352 @0 1:0"},
  };
  for (const Row& row : rows) {
    std::optional<CueSheet> sheet = ParseCueSheet(row.text);
    ASSERT_TRUE(sheet.has_value()) << row.text;
    EXPECT_EQ(Describe(*sheet), row.expected) << row.text;
  }
}

TEST(CueSheetTest, RejectsWhatIsNoCueSheet) {
  const std::string rows[] = {
      "",
      "hello world\n",
      "REM only remarks\n",
      "FILE \"a.bin\" BINARY\n",                              // no track
      "TRACK 01 MODE1/2352\nINDEX 01 00:00:00\n",             // no file
      "TRACK 01 MODE1/2352\nFILE a.bin BINARY\n",             // track before file
      "INDEX 01 00:00:00\nFILE a.bin BINARY\nTRACK 01 AUDIO\n",
      "FILE \"a.bin BINARY\nTRACK 01 AUDIO\n",                // unclosed quote
      "FILE \"\" BINARY\nTRACK 01 AUDIO\n",                   // empty name
      "FILE a.bin BINARY\nTRACK xx AUDIO\n",
      "FILE a.bin BINARY\nTRACK 100 AUDIO\n",
      "FILE a.bin BINARY\nTRACK 01\n",                        // no mode
      "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:60:00\n",
      "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:75\n",
      "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00\n",
      "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 -1:00:00\n",
      "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 99999999999:00:00\n",
      "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE b.bin BINARY\nINDEX 02 00:00:00\n",
      "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:05\nINDEX 00 00:00:00\n",
      "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:10\nINDEX 01 00:00:05\n",
      std::string("FILE a.bin BINARY\nTRACK 01 AUDIO\0\nINDEX 01 00:00:00\n", 44),
  };
  for (const std::string& text : rows) {
    EXPECT_FALSE(ParseCueSheet(text).has_value()) << text;
  }
}

TEST(CueSheetTest, ModeFormats) {
  struct Row {
    const char* mode;
    bool known;
    bool data;
    SectorLayout layout;
    uint32_t stride;
  };
  const Row rows[] = {
      {"AUDIO", true, false, SectorLayout::kRaw, 2352},
      {"CDG", true, false, SectorLayout::kRaw, 2448},
      {"MODE1/2048", true, true, SectorLayout::kCooked, 2048},
      {"mode1/2352", true, true, SectorLayout::kRaw, 2352},
      {"MODE2/2336", true, true, SectorLayout::kFormless, 2336},
      {"MODE2/2352", true, true, SectorLayout::kRaw, 2352},
      {"MODE2/2352/2048", true, true, SectorLayout::kRaw, 2352},
      {"MODE2/2324", true, false, SectorLayout::kCooked, 2324},
      {"MODE1/2448", true, true, SectorLayout::kRaw, 2448},
      {"CDI/2352", true, true, SectorLayout::kRaw, 2352},
      {"MODE3/2352", false, false, SectorLayout::kRaw, 0},
      {"MODE1", false, false, SectorLayout::kRaw, 0},
      {"", false, false, SectorLayout::kRaw, 0},
  };
  for (const Row& row : rows) {
    std::optional<CueTrackFormat> format = CueModeFormat(row.mode);
    ASSERT_EQ(format.has_value(), row.known) << row.mode;
    if (!format) continue;
    EXPECT_EQ(format->data, row.data) << row.mode;
    EXPECT_EQ(format->layout, row.layout) << row.mode;
    EXPECT_EQ(format->stride, row.stride) << row.mode;
  }
}

// A folder "discs" holding cue sheets, and next to it "outside" holding a
// perfectly good raw image that no cue sheet in "discs" may reach.
class HostileCueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::MakeSampleIso("tree", "disc.iso"));
    raw_ = PlainToRaw(testing::ReadFileBytes("disc.iso"), RawMode::kMode1);
    ASSERT_EQ(0, ::mkdir("discs", 0755));
    ASSERT_EQ(0, ::mkdir("discs/sub", 0755));
    ASSERT_EQ(0, ::mkdir("outside", 0755));
    WriteFileBytes("outside/secret.bin", raw_);
    WriteFileBytes("discs/good.bin", raw_);
    outside_ = scratch_.path() + "/outside/secret.bin";
  }

  std::unique_ptr<SectorReader> OpenSheet(const std::string& text) {
    WriteFileText("discs/test.cue", text);
    return OpenDisc("discs/test.cue");
  }

  static std::string Sheet(const std::string& name) {
    return "FILE \"" + name + "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  }

  ScratchDir scratch_;
  std::vector<uint8_t> raw_;
  std::string outside_;
};

TEST_F(HostileCueTest, GoodSheetOpens) {
  // The control case: the same sheet naming the file inside the folder works,
  // as do links that stay inside it.
  ASSERT_EQ(0, ::symlink("../good.bin", "discs/sub/inner.bin"));
  for (const char* name : {"good.bin", "./good.bin", "sub/inner.bin", "GOOD.BIN", "sub//inner.bin"}) {
    EXPECT_NE(OpenSheet(Sheet(name)), nullptr) << name;
  }
}

TEST_F(HostileCueTest, FilesOutsideTheFolderAreNeverOpened) {
  ASSERT_EQ(0, ::symlink("../outside/secret.bin", "discs/link.bin"));
  ASSERT_EQ(0, ::symlink("../outside", "discs/out"));
  ASSERT_EQ(0, ::symlink(outside_.c_str(), "discs/absolute-link.bin"));
  ASSERT_EQ(0, ::symlink("../../outside/secret.bin", "discs/sub/deep.bin"));
  ASSERT_EQ(0, ::symlink("/proc/self/fd/0", "discs/magic.bin"));
  const std::string names[] = {
      "../outside/secret.bin",
      "..\\outside\\secret.bin",
      outside_,
      "/" + outside_,
      "sub/../../outside/secret.bin",
      "./../outside/secret.bin",
      "link.bin",
      "out/secret.bin",
      "absolute-link.bin",
      "sub/deep.bin",
      "magic.bin",
      "sub/../good.bin",  // a name with ".." is refused even where it would stay inside
  };
  // Every open or read of a file in the outside folder shows as an event.
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, "outside", IN_OPEN | IN_ACCESS), 0);
  auto events = [watch] {
    alignas(struct inotify_event) char buffer[4096];
    ssize_t n = ::read(watch, buffer, sizeof buffer);
    return n > 0 ? n : 0;
  };
  for (const std::string& name : names) {
    EXPECT_EQ(OpenSheet(Sheet(name)), nullptr) << name;
    EXPECT_EQ(events(), 0) << name << ": a file outside the folder was opened";
  }
  // The control: opening the outside file does show.
  std::vector<uint8_t> bytes = testing::ReadFileBytes("outside/secret.bin");
  EXPECT_GT(events(), 0);
  ::close(watch);
}

// Makes openat2 fail with ENOSYS in this process, as on a kernel without it.
void RefuseOpenat2() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::_Exit(2);
  }
}

TEST_F(HostileCueTest, WithoutOpenat2NoLinkIsFollowed) {
  // In a child process where openat2 does not exist: plain files inside the
  // folder still open, and no symbolic link is followed, in or out.
  WriteFileBytes("discs/sub/real.bin", raw_);
  ASSERT_EQ(0, ::symlink("../outside/secret.bin", "discs/link.bin"));
  ASSERT_EQ(0, ::symlink("../outside", "discs/out"));
  ASSERT_EQ(0, ::symlink("../good.bin", "discs/sub/inner.bin"));
  EXPECT_EXIT(
      {
        RefuseOpenat2();
        int wrong = 0;
        for (const char* name : {"good.bin", "./good.bin", "GOOD.BIN", "sub/real.bin", "sub//real.bin"}) {
          if (!OpenSheet(Sheet(name))) wrong |= 4;
        }
        for (const char* name : {"link.bin", "out/secret.bin", "sub/inner.bin", "../outside/secret.bin"}) {
          if (OpenSheet(Sheet(name))) wrong |= 8;
        }
        std::_Exit(wrong);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(HostileCueTest, MissingOrUnreadableFilesGiveAnEmptyDrive) {
  ASSERT_EQ(0, ::mkfifo("discs/pipe.bin", 0600));
  ASSERT_EQ(0, ::symlink("nowhere.bin", "discs/dangling.bin"));
  ASSERT_EQ(0, ::symlink("test.cue", "discs/self-link.bin"));
  ASSERT_EQ(0, ::symlink("loop-b.bin", "discs/loop-a.bin"));
  ASSERT_EQ(0, ::symlink("loop-a.bin", "discs/loop-b.bin"));
  WriteFileBytes("discs/tiny.bin", std::vector<uint8_t>(raw_.begin(), raw_.begin() + 2352 * 3));
  for (const char* name : {"missing.bin", "sub", "pipe.bin", "dangling.bin", "test.cue",
                           "self-link.bin", "loop-a.bin", "tiny.bin", ""}) {
    EXPECT_EQ(OpenSheet(Sheet(name)), nullptr) << name;
  }
}

TEST_F(HostileCueTest, BrokenSheetsGiveAnEmptyDrive) {
  const std::string rows[] = {
      "garbage",
      "FILE good.bin BINARY\n",
      "FILE good.bin BINARY\nTRACK 01 MODE1/2352\n",                      // no INDEX 01
      "FILE good.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 00 00:00:00\n",
      "FILE good.bin WAVE\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n",    // data in a sound file
      "FILE good.bin BINARY\nTRACK 01 MODE9/2352\nINDEX 01 00:00:00\n",
      "FILE good.bin BINARY\nTRACK 01 MODE2/2324\nINDEX 01 00:00:00\n",   // Form 2 only
      "FILE good.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 99:00:00\n",   // beyond the file
      "FILE good.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"    // next track before this one
      "TRACK 02 AUDIO\nINDEX 01 00:00:00\n",
      "FILE good.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"    // too short for the descriptors
      "TRACK 02 AUDIO\nINDEX 01 00:00:10\n",
      "FILE good.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 00 00:00:10\nINDEX 01 00:00:05\n",
  };
  for (const std::string& text : rows) {
    EXPECT_EQ(OpenSheet(text), nullptr) << text;
  }
}

// Damaged copies of a good cue sheet and a good Nero image: whatever the
// damage, OpenDisc and the reader never crash nor read out of bounds (run
// under the sanitizers to see it), and a reader never reads past its count.
TEST_F(HostileCueTest, DamagedImagesNeverCrash) {
  std::vector<uint8_t> iso = testing::ReadFileBytes("disc.iso");
  testing::NeroTrackPlan data{raw_, 150, 2352, 0x05, false};
  testing::NeroTrackPlan audio{testing::AudioSectors(20, 1), 0, 2352, 0x07, true};
  std::vector<uint8_t> nero = testing::BuildNeroImage({data, audio});
  const std::string sheet = "FILE \"good.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n"
                            " TRACK 02 AUDIO\n  INDEX 00 00:01:00\n  INDEX 01 00:03:00\n";
  uint32_t state = 12345;
  auto next = [&state] { return state = state * 1103515245u + 12345u; };
  int opened = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> damaged_nero = nero;
    std::string damaged_sheet = sheet;
    for (int hits = 0; hits < 1 + round % 4; ++hits) {
      // Hit the chunk list and footer most of the time: that is where sizes live.
      size_t tail = damaged_nero.size() - 200 + next() % 200;
      damaged_nero[next() % 3 ? tail : next() % damaged_nero.size()] = static_cast<uint8_t>(next() >> 8);
      damaged_sheet[next() % damaged_sheet.size()] = "0123456789:\" \n/.ABIMNOX\\"[next() % 25];
    }
    WriteFileBytes("discs/damaged.nrg", damaged_nero);
    WriteFileText("discs/damaged.cue", damaged_sheet);
    for (const char* path : {"discs/damaged.nrg", "discs/damaged.cue"}) {
      std::unique_ptr<SectorReader> reader = OpenDisc(path);
      if (!reader) continue;
      ++opened;
      uint8_t sector[kSectorSize];
      uint32_t count = reader->SectorCount();
      EXPECT_LE(count, raw_.size() / 2352 + 1000) << path;
      for (uint32_t lba : {0u, 16u, count / 2, count - 1}) reader->ReadSector(lba, sector);
      EXPECT_FALSE(reader->ReadSector(count, sector)) << path;
    }
  }
  EXPECT_GT(opened, 0);  // some damage is harmless: the test did reach the reader
}

}  // namespace
}  // namespace cdindex
