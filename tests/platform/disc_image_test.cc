// OpenDisc: every container of the same disc gives the same 2048-byte sectors
// as its plain image; things that hold no data track give null.
// Fixtures are made at test time: a small tree, its image by genisoimage, and
// the raw, cue and Nero forms by the fixture converter.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/sector_reader.h"
#include "support/fake_env.h"
#include "support/raw_image_writer.h"

namespace cdindex {
namespace {

using testing::AudioSectors;
using testing::BuildNeroImage;
using testing::CueMode;
using testing::CueTime;
using testing::NeroTrackPlan;
using testing::PlainToRaw;
using testing::RawMode;
using testing::ReadFileBytes;
using testing::WriteFileBytes;
using testing::WriteFileText;

// Takes the first vector by value and appends the second, so callers can join a raw data track and
// audio sectors into one bin without touching either source.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each test gets a fresh sample image made by SetUp; iso_ holds its bytes and sectors_ its length
// in 2048-byte sectors, the reference that every container is compared against.
class DiscImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::MakeSampleIso("tree", "disc.iso"));
    iso_ = ReadFileBytes("disc.iso");
    // The image must be whole sectors and must reach past sector 16, where ISO 9660 puts its
    // volume descriptors; the short images in NoDataTrackGivesNull are cut just at that point.
    ASSERT_EQ(iso_.size() % kSectorSize, 0u);
    ASSERT_GT(iso_.size(), 17u * kSectorSize);
    // For example, a 40-sector image of 81920 bytes gives sectors_ = 81920 / 2048 = 40.
    sectors_ = static_cast<uint32_t>(iso_.size() / kSectorSize);
  }

  // Every sector read through OpenDisc(path) equals the plain image's, and
  // nothing past the track is readable.
  void ExpectSameSectors(const std::string& path) {
    // Opens by path alone, so each container is told apart only by what OpenDisc finds in the
    // file, not by anything the test passes in.
    std::unique_ptr<SectorReader> reader = OpenDisc(path);
    ASSERT_NE(reader, nullptr) << path;
    ASSERT_EQ(reader->SectorCount(), sectors_) << path;
    uint8_t sector[kSectorSize];
    for (uint32_t lba = 0; lba < sectors_; ++lba) {
      ASSERT_TRUE(reader->ReadSector(lba, sector)) << path << " sector " << lba;
      // Widening lba to size_t before the multiply keeps the byte offset into iso_ in size_t
      // arithmetic.
      ASSERT_EQ(0, std::memcmp(sector, iso_.data() + size_t{lba} * kSectorSize, kSectorSize))
          << path << " sector " << lba;
    }
    // The first address past the track must fail, and so must the largest 32-bit address, so the
    // bound holds at the top of the range too.
    EXPECT_FALSE(reader->ReadSector(sectors_, sector)) << path;
    EXPECT_FALSE(reader->ReadSector(UINT32_MAX, sector)) << path;
  }

  ScratchDir scratch_;
  std::vector<uint8_t> iso_;
  // Stays zero until SetUp has measured the image.
  uint32_t sectors_ = 0;
};

// One way of storing the disc: writes its files and returns the path a drive
// would point at.
struct Container {
  // Shown through SCOPED_TRACE, so a failure names the container it came from.
  const char* name;
  // Writes its files into the current folder and returns the path to open; several entries reuse
  // names such as cooked.bin and raw.iso, which works only because each writes its files before
  // returning them.
  std::function<std::string(const std::vector<uint8_t>& iso)> make;
};

// For example, ("FILE \"m1.bin\" BINARY", "MODE1/2352") gives a FILE line, TRACK 01 MODE1/2352 and
// INDEX 01 00:00:00, so the track starts at the file's first byte.
std::string SingleTrackCue(const std::string& file_line, const std::string& mode) {
  return file_line + "\n  TRACK 01 " + mode + "\n    INDEX 01 00:00:00\n";
}

const Container kContainers[] = {
    {"plain image", [](const auto&) { return std::string("disc.iso"); }},
    {"plain image named .bin",
     [](const auto& iso) { WriteFileBytes("plain.bin", iso); return std::string("plain.bin"); }},
    {"Mode 1 bin with cue",
     [](const auto& iso) {
       WriteFileBytes("m1.bin", PlainToRaw(iso, RawMode::kMode1));
       WriteFileText("m1.cue", SingleTrackCue("FILE \"m1.bin\" BINARY", "MODE1/2352"));
       return std::string("m1.cue");
     }},
    {"Mode 2 Form 1 bin with cue",
     [](const auto& iso) {
       WriteFileBytes("m2.bin", PlainToRaw(iso, RawMode::kMode2Form1));
       WriteFileText("m2.cue", SingleTrackCue("FILE \"m2.bin\" BINARY", "MODE2/2352"));
       return std::string("m2.cue");
     }},
    {"Mode 1 bin without cue",
     [](const auto& iso) { WriteFileBytes("alone1.bin", PlainToRaw(iso, RawMode::kMode1)); return std::string("alone1.bin"); }},
    {"Mode 2 bin without cue",
     [](const auto& iso) { WriteFileBytes("alone2.bin", PlainToRaw(iso, RawMode::kMode2Form1)); return std::string("alone2.bin"); }},
    {"raw sectors with 96 bytes of subchannel after each, without cue",
     [](const auto& iso) {
       // Each 2352-byte raw sector gets 96 bytes of 0x40 after it, a 2448-byte stride that the
       // reader must find without a cue sheet.
       std::vector<uint8_t> raw = PlainToRaw(iso, RawMode::kMode1);
       std::vector<uint8_t> with_sub;
       for (size_t at = 0; at < raw.size(); at += 2352) {
         with_sub.insert(with_sub.end(), raw.begin() + at, raw.begin() + at + 2352);
         with_sub.insert(with_sub.end(), 96, 0x40);
       }
       WriteFileBytes("sub.mdf", with_sub);
       return std::string("sub.mdf");
     }},
    {"raw bin named .iso, with and without cue",
     [](const auto& iso) {
       // The cue names a file ending in .iso that holds raw sectors; the next entry rewrites the
       // same file and opens it without a cue.
       WriteFileBytes("raw.iso", PlainToRaw(iso, RawMode::kMode1));
       WriteFileText("raw.cue", SingleTrackCue("FILE \"raw.iso\" BINARY", "MODE1/2352"));
       return std::string("raw.cue");
     }},
    {"raw bin named .iso alone",
     [](const auto& iso) { WriteFileBytes("raw.iso", PlainToRaw(iso, RawMode::kMode1)); return std::string("raw.iso"); }},
    {"plain image named .bin under a cue that calls it raw",
     [](const auto& iso) {
       // The cue calls the file raw 2352-byte sectors, but it holds plain 2048-byte ones, so the
       // file's contents must win over the cue's mode.
       WriteFileBytes("cooked.bin", iso);
       WriteFileText("cooked.cue", SingleTrackCue("FILE \"cooked.bin\" BINARY", "MODE1/2352"));
       return std::string("cooked.cue");
     }},
    {"Mode 2 sectors under a cue that says MODE1/2352 (each sector's own mode decides)",
     [](const auto& iso) {
       WriteFileBytes("wrong.bin", PlainToRaw(iso, RawMode::kMode2Form1));
       WriteFileText("wrong.cue", SingleTrackCue("FILE wrong.bin BINARY", "MODE1/2352"));
       return std::string("wrong.cue");
     }},
    {"plain image under a MODE1/2048 cue",
     [](const auto& iso) {
       WriteFileBytes("cooked.bin", iso);
       WriteFileText("cooked.cue", SingleTrackCue("FILE cooked.bin BINARY", "MODE1/2048"));
       return std::string("cooked.cue");
     }},
    {"Mode 2 bin under a cue that calls it MODE2/2336",
     [](const auto& iso) {
       std::vector<uint8_t> raw = PlainToRaw(iso, RawMode::kMode2Form1);
       std::vector<uint8_t> formless;
       // Dropping the first 16 bytes of each sector (sync and header) leaves 2352 - 16 = 2336
       // bytes, starting at the subheader.
       for (size_t at = 0; at < raw.size(); at += 2352) formless.insert(formless.end(), raw.begin() + at + 16, raw.begin() + at + 2352);
       WriteFileBytes("xa.bin", formless);
       WriteFileText("xa.cue", SingleTrackCue("FILE \"xa.bin\" BINARY", "MODE2/2336"));
       return std::string("xa.cue");
     }},
    {"cue as people write it: CRLF, REM, quoted name with blanks and parentheses, other cue name",
     [](const auto& iso) {
       // Blanks, parentheses and brackets in the name can only be read correctly through the
       // quotes.
       WriteFileBytes("My Game (Disc 1) [EU].bin", PlainToRaw(iso, RawMode::kMode1));
       WriteFileText("game.cue",
                     "REM GENRE Game\r\nREM DATE 1996\r\nREM COMMENT \"ExactAudioCopy v0.99pb5\"\r\n"
                     "CATALOG 0000000000000\r\nPERFORMER \"Someone\"\r\nTITLE \"My Game\"\r\n"
                     "FILE \"My Game (Disc 1) [EU].bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n"
                     "    FLAGS DCP\r\n    INDEX 01 00:00:00\r\n");
       return std::string("game.cue");
     }},
    {"cue with an unquoted name holding blanks, lower-case keywords, tabs, no final line end",
     [](const auto& iso) {
       WriteFileBytes("my disc.bin", PlainToRaw(iso, RawMode::kMode2Form1));
       // Unquoted name with a blank, lower-case keywords, tabs, track and index numbers without a
       // leading zero, and no line end after the last line.
       WriteFileText("x.cue", "file my disc.bin binary\n\ttrack 1 mode2/2352\n\tindex 1 00:00:00");
       return std::string("x.cue");
     }},
    {"cue naming its bin in another case",
     [](const auto& iso) {
       WriteFileBytes("game.bin", PlainToRaw(iso, RawMode::kMode1));
       WriteFileText("GAME.CUE", SingleTrackCue("FILE \"GAME.BIN\" BINARY", "MODE1/2352"));
       return std::string("GAME.CUE");
     }},
    {"cue with a byte-order mark and CR-only line ends",
     [](const auto& iso) {
       WriteFileBytes("b.bin", PlainToRaw(iso, RawMode::kMode1));
       // The byte-order mark comes before FILE, and every line ends in a bare CR.
       WriteFileText("b.cue", "\xEF\xBB\xBF" "FILE \"b.bin\" BINARY\r  TRACK 01 MODE1/2352\r    INDEX 01 00:00:00\r");
       return std::string("b.cue");
     }},
    {"bin in a subfolder of the cue sheet's folder, named with a backslash",
     [](const auto& iso) {
       ::mkdir("bins", 0755);
       WriteFileBytes("bins/d.bin", PlainToRaw(iso, RawMode::kMode1));
       // The backslash in the FILE name has to reach bins/d.bin in the subfolder.
       WriteFileText("d.cue", SingleTrackCue("FILE \"bins\\d.bin\" BINARY", "MODE1/2352"));
       return std::string("d.cue");
     }},
    {"mixed mode: data track then audio in one bin",
     [](const auto& iso) {
       // data counts the data track in sectors; track 2 has INDEX 00 at data and INDEX 01 at data
       // + 150, two seconds at 75 frames each.
       uint32_t data = static_cast<uint32_t>(iso.size() / kSectorSize);
       WriteFileBytes("mixed.bin", Concat(PlainToRaw(iso, RawMode::kMode1), AudioSectors(300, 1)));
       WriteFileText("mixed.cue", "FILE \"mixed.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n"
                                  " TRACK 02 AUDIO\n  PREGAP 00:02:00\n  INDEX 00 " + CueTime(data) +
                                  "\n  INDEX 01 " + CueTime(data + 150) + "\n");
       return std::string("mixed.cue");
     }},
    {"one file per track, with pregaps stored in the files",
     [](const auto& iso) {
       // Track 1 holds a two-second pregap of Mode 1 sectors before index 1.
       std::vector<uint8_t> pregap(150 * kSectorSize, 0);
       // 150 zero sectors, addressed from 0, come before the image; INDEX 01 at 00:02:00 is frame
       // 150, so the reader's sector 0 must be the image's sector 0 and not the pregap.
       WriteFileBytes("Track 01.bin", Concat(PlainToRaw(pregap, RawMode::kMode1, 0), PlainToRaw(iso, RawMode::kMode1)));
       WriteFileBytes("Track 02.bin", AudioSectors(200, 2));
       WriteFileBytes("Track 03.bin", AudioSectors(100, 3));
       WriteFileText("multi.cue",
                     "FILE \"Track 01.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
                     "FILE \"Track 02.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
                     "FILE \"Track 03.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n");
       return std::string("multi.cue");
     }},
    {"audio track first, then data (the first data track is shown)",
     [](const auto& iso) {
       // 500 audio sectors come first; INDEX 01 of track 2 at 00:06:50 is 6 × 75 + 50 = 500
       // frames, so the data track starts right after the audio.
       WriteFileBytes("late.bin", Concat(AudioSectors(500, 4), PlainToRaw(iso, RawMode::kMode2Form1)));
       WriteFileText("late.cue", "FILE late.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                 "TRACK 02 MODE2/2352\nINDEX 00 00:05:00\nINDEX 01 00:06:50\n");
       return std::string("late.cue");
     }},
    {"Nero, 2048-byte sectors with the usual pregap",
     [](const auto& iso) {
       // A single data track of 2048-byte sectors with a 150-sector pregap, the case the
       // container's name calls the usual pregap.
       NeroTrackPlan track{iso, 150, 2048, 0x00, false};
       WriteFileBytes("n2048.nrg", BuildNeroImage({track}));
       return std::string("n2048.nrg");
     }},
    {"Nero, raw Mode 1 sectors at a 2352-byte stride",
     [](const auto& iso) {
       NeroTrackPlan track{PlainToRaw(iso, RawMode::kMode1), 150, 2352, 0x05, false};
       WriteFileBytes("n2352.nrg", BuildNeroImage({track}));
       return std::string("n2352.nrg");
     }},
    {"Nero, raw Mode 2 sectors, then audio (mixed mode)",
     [](const auto& iso) {
       NeroTrackPlan data{PlainToRaw(iso, RawMode::kMode2Form1), 150, 2352, 0x06, false};
       // The audio track follows the data track in the same image, so the data track's count must
       // stop where the audio begins.
       NeroTrackPlan audio{AudioSectors(400, 5), 150, 2352, 0x07, true};
       WriteFileBytes("nmixed.nrg", BuildNeroImage({data, audio}));
       return std::string("nmixed.nrg");
     }},
    {"Nero, Mode 2 sectors of 2336 bytes",
     [](const auto& iso) {
       std::vector<uint8_t> raw = PlainToRaw(iso, RawMode::kMode2Form1);
       std::vector<uint8_t> formless;
       for (size_t at = 0; at < raw.size(); at += 2352) formless.insert(formless.end(), raw.begin() + at + 16, raw.begin() + at + 2352);
       NeroTrackPlan track{formless, 150, 2336, 0x03, false};
       WriteFileBytes("n2336.nrg", BuildNeroImage({track}));
       return std::string("n2336.nrg");
     }},
    {"Nero, old format (NERO footer, DAOI and CUES chunks)",
     [](const auto& iso) {
       NeroTrackPlan track{PlainToRaw(iso, RawMode::kMode1), 150, 2352, 0x05, false};
       WriteFileBytes("old.nrg", BuildNeroImage({track}, true));
       return std::string("old.nrg");
     }},
    {"Nero track-at-once, audio then raw Mode 1",
     [](const auto& iso) {
       // Track-at-once layout with no pregap, audio first, so the reader has to skip to the second
       // track to find data.
       NeroTrackPlan audio{AudioSectors(300, 11), 0, 2352, 0x07, true};
       NeroTrackPlan data{PlainToRaw(iso, RawMode::kMode1), 0, 2352, 0x06, false};
       WriteFileBytes("tao.nrg", testing::BuildNeroTrackAtOnceImage({audio, data}));
       return std::string("tao.nrg");
     }},
    {"Nero track-at-once, old format, 2048-byte sectors",
     [](const auto& iso) {
       NeroTrackPlan data{iso, 0, 2048, 0x00, false};
       WriteFileBytes("tao-old.nrg", testing::BuildNeroTrackAtOnceImage({data}, true));
       return std::string("tao-old.nrg");
     }},
    {"Nero image named .iso, audio first",
     [](const auto& iso) {
       NeroTrackPlan audio{AudioSectors(300, 6), 150, 2352, 0x07, true};
       NeroTrackPlan data{iso, 150, 2048, 0x00, false};
       // A Nero image under an .iso name: the contents, not the extension, must decide how it is
       // read.
       WriteFileBytes("nero.iso", BuildNeroImage({audio, data}));
       return std::string("nero.iso");
     }},
};

// All containers run in one fixture folder in table order, each compared against the same iso_.
TEST_F(DiscImageTest, EveryContainerGivesThePlainImageSectors) {
  for (const Container& container : kContainers) {
    SCOPED_TRACE(container.name);
    ExpectSameSectors(container.make(iso_));
  }
}

// dosdevices/e:: is a link to a cue sheet in another folder; the FILE line must be resolved
// against the folder the link points to, not the link's own folder.
TEST_F(DiscImageTest, ReachedThroughTheDriveLink) {
  // The drive's entry in dosdevices/ links to a cue sheet in another folder:
  // its FILE line is taken relative to the cue sheet's own folder.
  ASSERT_EQ(0, ::mkdir("discs", 0755));
  ASSERT_EQ(0, ::mkdir("dosdevices", 0755));
  WriteFileBytes("discs/disc.bin", PlainToRaw(iso_, RawMode::kMode1));
  WriteFileText("discs/disc.cue", SingleTrackCue("FILE \"disc.bin\" BINARY", "MODE1/2352"));
  ASSERT_EQ(0, ::symlink("../discs/disc.cue", "dosdevices/e::"));
  ExpectSameSectors("dosdevices/e::");
}

// Each row's bytes end partway through a sector; the partial sector must be dropped from the
// count.
TEST_F(DiscImageTest, TruncatedImagesEndTheTrack) {
  struct Row {
    const char* path;
    std::vector<uint8_t> bytes;
    uint32_t sectors;
  };
  std::vector<uint8_t> raw = PlainToRaw(iso_, RawMode::kMode1);
  NeroTrackPlan track{iso_, 150, 2048, 0x00, false};
  std::vector<uint8_t> nero = BuildNeroImage({track});
  // cut.iso has 20 sectors plus 100 bytes, so 20; cut.bin is one byte short of 21 raw sectors, so
  // 20; cutdata.bin keeps sector 18's header and user data but not the 288 bytes after them, and
  // still counts 18.
  const Row rows[] = {
      {"cut.iso", {iso_.begin(), iso_.begin() + 20 * 2048 + 100}, 20},
      {"cut.bin", {raw.begin(), raw.begin() + 20 * 2352 + 2351}, 20},
      {"cutdata.bin", {raw.begin(), raw.begin() + 18 * 2352 + 16 + 2048}, 18},
  };
  for (const Row& row : rows) {
    WriteFileBytes(row.path, row.bytes);
    std::unique_ptr<SectorReader> reader = OpenDisc(row.path);
    ASSERT_NE(reader, nullptr) << row.path;
    EXPECT_EQ(reader->SectorCount(), row.sectors) << row.path;
    uint8_t sector[kSectorSize];
    EXPECT_TRUE(reader->ReadSector(row.sectors - 1, sector)) << row.path;
    EXPECT_FALSE(reader->ReadSector(row.sectors, sector)) << row.path;
  }
  // A cue sheet whose bin lost its end.
  WriteFileText("cut.cue", SingleTrackCue("FILE cut.bin BINARY", "MODE1/2352"));
  // The cue gives no length, so the count comes from the truncated bin: 20, as before.
  std::unique_ptr<SectorReader> reader = OpenDisc("cut.cue");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->SectorCount(), 20u);
}

TEST_F(DiscImageTest, NoDataTrackGivesNull) {
  WriteFileBytes("zeros.iso", std::vector<uint8_t>(40 * kSectorSize, 0));
  WriteFileBytes("empty.iso", {});
  // 16 sectors plus 3 bytes: sector 16 is never complete.
  WriteFileBytes("short.iso", std::vector<uint8_t>(iso_.begin(), iso_.begin() + 16 * kSectorSize + 3));
  // Exactly 16 raw sectors, so there is no sector 16 to read.
  WriteFileBytes("short.bin", PlainToRaw(std::vector<uint8_t>(iso_.begin(), iso_.begin() + 16 * kSectorSize), RawMode::kMode1));
  ASSERT_EQ(0, ::mkfifo("fifo.iso", 0600));  // opening it must not block
  ASSERT_EQ(0, ::symlink("missing.iso", "dangling"));
  ASSERT_EQ(0, ::mkdir("folder.iso", 0700));
  // Audio sectors with no cue; like audio.cue and audio.nrg, a disc with only audio tracks must
  // give no reader.
  WriteFileBytes("audio.bin", AudioSectors(600, 7));
  WriteFileText("audio.cue", "FILE audio.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                             "TRACK 02 AUDIO\nINDEX 00 00:04:00\nINDEX 01 00:06:00\n");
  NeroTrackPlan audio_track{AudioSectors(300, 8), 150, 2352, 0x07, true};
  WriteFileBytes("audio.nrg", BuildNeroImage({audio_track, audio_track}));
  // Data by its mode byte, but the table of contents says audio.
  NeroTrackPlan disguised{AudioSectors(300, 9), 150, 2352, 0x05, true};
  WriteFileBytes("toc.nrg", BuildNeroImage({disguised}));
  // The list includes a missing file, an empty path, a folder and /dev/null, alongside the
  // audio-only discs.
  for (const char* path : {"zeros.iso", "empty.iso", "short.iso", "short.bin", "fifo.iso", "dangling",
                           "folder.iso", "absent.iso", "/dev/null", "", "audio.bin", "audio.cue",
                           "audio.nrg", "toc.nrg"}) {
    EXPECT_EQ(OpenDisc(path), nullptr) << path;
  }
}

TEST_F(DiscImageTest, MixedModeDataTrackEndsBeforeTheAudio) {
  std::vector<uint8_t> raw = PlainToRaw(iso_, RawMode::kMode1);
  // The cue claims a shorter data track than the bin holds: the cue wins.
  WriteFileBytes("m.bin", Concat(raw, AudioSectors(100, 10)));
  // Track 2 starts at frame 20, so the data track is 20 sectors even though the bin holds all of
  // sectors_ before the audio.
  WriteFileText("m.cue", "FILE m.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                         "TRACK 02 AUDIO\nINDEX 01 " + CueTime(20) + "\n");
  std::unique_ptr<SectorReader> reader = OpenDisc("m.cue");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->SectorCount(), 20u);
  // Without its cue, the audio sectors after the data are unreadable.
  std::unique_ptr<SectorReader> alone = OpenDisc("m.bin");
  ASSERT_NE(alone, nullptr);
  uint8_t sector[kSectorSize];
  EXPECT_TRUE(alone->ReadSector(sectors_ - 1, sector));
  EXPECT_FALSE(alone->ReadSector(sectors_, sector));
  EXPECT_FALSE(alone->ReadSector(sectors_ + 99, sector));
}

// The first line a command prints, or "" when it fails.
std::string CommandLine(const std::string& command) {
  // Stays empty when popen fails, when nothing is printed, or when the command exits with a
  // non-zero status.
  std::string line;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    // Only the first 255 bytes of the first line are kept; for example "/dev/loop3\n" is cut back
    // to "/dev/loop3" by the loop below.
    if (std::fgets(buffer, sizeof buffer, pipe)) line = buffer;
    if (::pclose(pipe) != 0) line.clear();
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

TEST_F(DiscImageTest, BlockDevices) {
  // A loop device stands for a CD-ROM drive: attached to the image it holds a
  // disc; a free one has no medium.
  std::string device = CommandLine("losetup -r -f --show disc.iso 2>/dev/null");
  if (device.empty()) GTEST_SKIP() << "no loop device can be attached here";
  // Its destructor detaches the device however the test body ends, including after a failed
  // assertion.
  struct Detach {
    std::string device;
    ~Detach() { std::system(("losetup -d " + device + " 2>/dev/null").c_str()); }
  } detach{device};
  ExpectSameSectors(device);
  // Asked after the attach, this is another, unattached device, which must read as a drive with no
  // disc.
  std::string free_device = CommandLine("losetup -f 2>/dev/null");
  if (!free_device.empty()) {
    EXPECT_EQ(OpenDisc(free_device), nullptr) << free_device;
  }
}

TEST_F(DiscImageTest, SectorsWithoutUserDataAreUnreadable) {
  // Sector 20 of a Mode 2 track made Form 2, sector 21 of a Mode 1 track
  // made Mode 0, sector 22 given a broken sync pattern.
  struct Row {
    const char* name;
    RawMode mode;
    uint32_t lba;
    size_t byte;
    uint8_t value;
    bool formless;
  };
  // Bytes are changed inside the raw sector: 18 is the subheader's submode byte (0x28 sets the
  // Form 2 bit 0x20), 15 is the mode byte, and 5 lies inside the sync pattern.
  const Row rows[] = {
      {"Form 2 in a raw bin", RawMode::kMode2Form1, 20, 18, 0x28, false},
      {"Form 2 in a 2336-byte track", RawMode::kMode2Form1, 20, 18, 0x28, true},
      {"Mode 0", RawMode::kMode1, 21, 15, 0x00, false},
      {"broken sync", RawMode::kMode1, 22, 5, 0xFE, false},
  };
  for (const Row& row : rows) {
    std::vector<uint8_t> raw = PlainToRaw(iso_, row.mode);
    // The sector is damaged before any stripping, so in the 2336-byte row byte 18 lands at offset
    // 2 of that sector, still in the subheader.
    raw[row.lba * 2352 + row.byte] = row.value;
    std::string cue = "FILE t.bin BINARY\nTRACK 01 " + CueMode(row.mode) + "\nINDEX 01 00:00:00\n";
    if (row.formless) {
      std::vector<uint8_t> formless;
      for (size_t at = 0; at < raw.size(); at += 2352) formless.insert(formless.end(), raw.begin() + at + 16, raw.begin() + at + 2352);
      raw = formless;
      cue = "FILE t.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n";
    }
    WriteFileBytes("t.bin", raw);
    WriteFileText("t.cue", cue);
    std::unique_ptr<SectorReader> reader = OpenDisc("t.cue");
    ASSERT_NE(reader, nullptr) << row.name;
    uint8_t sector[kSectorSize];
    // The sectors on both sides still read, so only the damaged sector is refused and it does not
    // end the track.
    EXPECT_TRUE(reader->ReadSector(row.lba - 1, sector)) << row.name;
    EXPECT_FALSE(reader->ReadSector(row.lba, sector)) << row.name;
    EXPECT_TRUE(reader->ReadSector(row.lba + 1, sector)) << row.name;
  }
}

// Both files are unlinked before the read, so this passes only if the reader keeps the bin open
// from OpenDisc on rather than opening it again by name.
TEST_F(DiscImageTest, ReaderOutlivesRemovalOfTheFiles) {
  WriteFileBytes("g.bin", PlainToRaw(iso_, RawMode::kMode1));
  WriteFileText("g.cue", SingleTrackCue("FILE g.bin BINARY", "MODE1/2352"));
  std::unique_ptr<SectorReader> reader = OpenDisc("g.cue");
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(0, ::unlink("g.bin"));
  ASSERT_EQ(0, ::unlink("g.cue"));
  uint8_t sector[kSectorSize];
  // Sector 16 is compared byte for byte, so the reader must still return the real data and not
  // just report success.
  ASSERT_TRUE(reader->ReadSector(16, sector));
  EXPECT_EQ(0, std::memcmp(sector, iso_.data() + 16 * kSectorSize, kSectorSize));
}

}  // namespace
}  // namespace cdindex
