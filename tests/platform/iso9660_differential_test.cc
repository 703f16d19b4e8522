// The ISO 9660 directory reader against a second opinion: libcdio's
// libiso9660 reads the same images, and wherever the image is valid both
// must give the same directory structure: the same entries in the same order
// (names compared after dropping the version and a trailing dot), the same
// sizes, the same kind (file or directory), the same recorded date and
// time (seconds halved, as DOS keeps them) and the same extent (the block
// where the entry's data starts).
//
// Images: trees of random 8.3 names, sizes and dates written by genisoimage,
// then the same images with their directory records changed in ways that
// keep them valid (other names, sizes up to 4 GB, other dates); and images
// with random bytes of their directories overwritten, on which the reader
// must stay within its input and the two readers are compared where both
// accept the directory.

#include <cdio/iso9660.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/iso9660_directory.h"
#include "platform/sector_reader.h"
#include "support/fake_env.h"
#include "support/file_disc.h"

namespace cdindex {
namespace {

namespace fs = std::filesystem;

// One entry as both readers are compared on.
struct Entry {
  std::string name;
  bool directory;
  uint32_t size;
  uint16_t date;  // DOS packed
  uint16_t time;
  uint32_t extent;
  bool operator==(const Entry& o) const {
    return name == o.name && directory == o.directory && size == o.size && date == o.date &&
           time == o.time && extent == o.extent;
  }
};

std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << e.name << (e.directory ? "/" : "") << " " << e.size << " d" << e.date << " t" << e.time
             << " @" << e.extent;
}

std::string Normalised(std::string name) {
  size_t semicolon = name.find(';');
  if (semicolon != std::string::npos) name.resize(semicolon);
  if (!name.empty() && name.back() == '.') name.pop_back();
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::optional<std::vector<Entry>> OursAt(const std::string& image, const std::vector<std::string>& path) {
  FileDisc disc(image);
  std::vector<uint32_t> extents;
  auto entries = ReadIsoDirectory(disc, path, &extents);
  if (!entries) return std::nullopt;
  std::vector<Entry> out;
  for (size_t i = 0; i < entries->size(); ++i) {
    const DirEntry& e = (*entries)[i];
    out.push_back({e.name, (e.attributes & kAttrDirectory) != 0, e.size, e.date, e.time, extents.at(i)});
  }
  return out;
}

// libiso9660's listing of the directory, "." and ".." left out.
std::optional<std::vector<Entry>> TheirsAt(iso9660_t* iso, const std::vector<std::string>& path) {
  std::string where = "/";
  for (const std::string& p : path) where += p + "/";
  CdioList_t* list = iso9660_ifs_readdir(iso, where.c_str());
  if (list == nullptr) return std::nullopt;
  std::vector<Entry> out;
  CdioListNode_t* node;
  _CDIO_LIST_FOREACH(node, list) {
    auto* stat = static_cast<iso9660_stat_t*>(_cdio_list_node_data(node));
    std::string name = stat->filename;
    if (name == "." || name == "..") continue;
    const struct tm& t = stat->tm;
    int year = t.tm_year + 1900 - 1980;
    uint16_t date = static_cast<uint16_t>((year << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    uint16_t time = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    out.push_back({Normalised(name), stat->type == iso9660_stat_s::_STAT_DIR, stat->size, date, time,
                   static_cast<uint32_t>(stat->lsn)});
  }
  iso9660_filelist_free(list);
  return out;
}

// Compares the two readers over the whole tree. Returns the number of
// directories compared; *disagreements counts the directories where both
// read a listing and the listings differ (reported through gtest when
// strict).
int CompareTrees(const std::string& image, bool strict, int* disagreements) {
  iso9660_t* iso = iso9660_open(image.c_str());
  if (iso == nullptr) return 0;
  int compared = 0;
  std::vector<std::vector<std::string>> pending = {{}};
  std::set<std::vector<std::string>> seen;
  while (!pending.empty() && compared < 200) {
    std::vector<std::string> path = pending.back();
    pending.pop_back();
    if (!seen.insert(path).second || path.size() > 8) continue;
    auto ours = OursAt(image, path);
    auto theirs = TheirsAt(iso, path);
    std::string where = "\\";
    for (const std::string& p : path) where += p + "\\";
    if (strict) {
      EXPECT_TRUE(ours.has_value()) << image << " " << where;
      EXPECT_TRUE(theirs.has_value()) << image << " " << where;
    }
    if (!ours || !theirs) continue;
    ++compared;
    if (*ours != *theirs) {
      ++*disagreements;
      if (strict) {
        ADD_FAILURE() << image << " " << where << ": ours and libiso9660's listings differ";
        for (size_t i = 0; i < std::max(ours->size(), theirs->size()); ++i) {
          if (i < ours->size() && i < theirs->size() && (*ours)[i] == (*theirs)[i]) continue;
          std::cerr << "  #" << i << " ours: ";
          if (i < ours->size()) std::cerr << (*ours)[i];
          std::cerr << " | theirs: ";
          if (i < theirs->size()) std::cerr << (*theirs)[i];
          std::cerr << "\n";
        }
      }
      continue;
    }
    for (const Entry& e : *ours) {
      if (!e.directory) continue;
      std::vector<std::string> sub = path;
      sub.push_back(e.name);
      pending.push_back(sub);
    }
  }
  iso9660_close(iso);
  return compared;
}

std::string RandomName(std::mt19937& rng, bool extension) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
  std::string name;
  int length = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < length; ++i) name += kChars[rng() % (sizeof kChars - 1)];
  if (extension) {
    name += '.';
    int ext = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < ext; ++i) name += kChars[rng() % (sizeof kChars - 1)];
  }
  return name;
}

void SetTime(const fs::path& path, std::mt19937& rng) {
  // 1981 to 2030, whole seconds.
  time_t when = 347155200 + static_cast<time_t>(rng() % 1560000000u);
  struct timeval times[2] = {{when, 0}, {when, 0}};
  utimes(path.c_str(), times);
}

void MakeTree(const fs::path& dir, std::mt19937& rng, int depth, int wide) {
  fs::create_directories(dir);
  std::set<std::string> used;
  int count = wide > 0 ? wide : 1 + static_cast<int>(rng() % 10);
  std::vector<fs::path> subdirs;
  for (int i = 0; i < count; ++i) {
    bool make_dir = depth < 3 && rng() % 4 == 0;
    std::string name = RandomName(rng, !make_dir && rng() % 5 != 0);
    std::string stem = name.substr(0, name.find('.'));
    // genisoimage keeps names unique by themselves; the stems stay unique
    // too, so that no name is changed behind the tree's back.
    if (!used.insert(stem).second) continue;
    fs::path p = dir / name;
    if (make_dir) {
      MakeTree(p, rng, depth + 1, 0);
      subdirs.push_back(p);
    } else {
      std::ofstream(p).close();
      // Small files: genisoimage copies the data. Large sizes come in by
      // changing the records afterwards.
      fs::resize_file(p, rng() % 3 == 0 ? 0 : rng() % 5000u);
      SetTime(p, rng);
    }
  }
  for (const fs::path& p : subdirs) SetTime(p, rng);
}

// The byte offsets of the directory records (without "." and "..") of every
// directory of the image, found by walking from the root as the format lays
// it out. Only used on images that genisoimage wrote.
void CollectRecords(const std::string& image, std::vector<size_t>* files, std::vector<size_t>* all) {
  std::ifstream in(image, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto le32 = [&](size_t at) {
    return uint32_t{static_cast<uint8_t>(bytes[at])} | uint32_t{static_cast<uint8_t>(bytes[at + 1])} << 8 |
           uint32_t{static_cast<uint8_t>(bytes[at + 2])} << 16 | uint32_t{static_cast<uint8_t>(bytes[at + 3])} << 24;
  };
  std::vector<std::pair<uint32_t, uint32_t>> dirs = {{le32(16 * 2048 + 156 + 2), le32(16 * 2048 + 156 + 10)}};
  std::set<uint32_t> seen;
  while (!dirs.empty()) {
    auto [lba, length] = dirs.back();
    dirs.pop_back();
    if (!seen.insert(lba).second) continue;
    size_t at = size_t{lba} * 2048, end = at + length;
    while (at < end && at < bytes.size()) {
      uint8_t len = static_cast<uint8_t>(bytes[at]);
      if (len == 0) {
        at = (at / 2048 + 1) * 2048;
        continue;
      }
      uint8_t name_len = static_cast<uint8_t>(bytes[at + 32]);
      bool dot = name_len == 1 && (bytes[at + 33] == 0 || bytes[at + 33] == 1);
      if (!dot) {
        all->push_back(at);
        if (bytes[at + 25] & 0x02) {
          dirs.push_back({le32(at + 2), le32(at + 10)});
        } else {
          files->push_back(at);
        }
      }
      at += len;
    }
  }
}

void PutBoth32(std::string* bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    (*bytes)[at + i] = static_cast<char>(v >> (8 * i));
    (*bytes)[at + 7 - i] = static_cast<char>(v >> (8 * i));
  }
}

// Sets the offset from GMT of the records to 0 (in the file, and returns the
// bytes). The readers differ there by design: this one keeps the recorded
// time as DOS showed it, libiso9660 moves it to GMT; genisoimage writes an
// offset of -96 quarter hours (outside the format's range) under TZ=UTC.
std::string GmtRecords(const std::string& image, const std::vector<size_t>& records) {
  std::ifstream in(image, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at : records) bytes[at + 24] = 0;
  std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;
  return bytes;
}

class Iso9660DifferentialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ScratchDir scratch_;
};

TEST_F(Iso9660DifferentialTest, GeneratedAndValidlyChangedImagesAgree) {
  if (std::system("command -v genisoimage > /dev/null") != 0) GTEST_SKIP() << "genisoimage missing";
  std::mt19937 rng(1995);
  int compared = 0, disagreements = 0;
  for (int image = 0; image < 12; ++image) {
    SCOPED_TRACE("image " + std::to_string(image));
    fs::remove_all("tree");
    // Every third image has one directory of a few hundred entries: its
    // records run over several sectors.
    MakeTree("tree", rng, 0, image % 3 == 0 ? 300 : 0);
    const std::string iso = "image" + std::to_string(image) + ".iso";
    ASSERT_EQ(std::system(("TZ=UTC genisoimage -quiet -no-pad -o " + iso + " tree").c_str()), 0);
    std::vector<size_t> files, all;
    CollectRecords(iso, &files, &all);
    ASSERT_FALSE(all.empty());
    std::string bytes = GmtRecords(iso, all);
    compared += CompareTrees(iso, true, &disagreements);

    // Changes that keep the image valid: file names of other d-characters
    // (same length), sizes up to 4 GB - 1, dates from 1980 to 2107.
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    for (size_t at : files) {
      if (rng() % 2) PutBoth32(&bytes, at + 10, static_cast<uint32_t>(rng()));
      uint8_t name_len = static_cast<uint8_t>(bytes[at + 32]);
      for (size_t i = 0; i < name_len; ++i) {
        char& c = bytes[at + 33 + i];
        if (c == '.' || c == ';') break;
        if (rng() % 3 == 0) c = kChars[rng() % (sizeof kChars - 1)];
      }
    }
    for (size_t at : all) {
      if (rng() % 2) continue;
      bytes[at + 18] = static_cast<char>(80 + rng() % 128);  // 1980 .. 2107
      bytes[at + 19] = static_cast<char>(1 + rng() % 12);
      bytes[at + 20] = static_cast<char>(1 + rng() % 28);
      bytes[at + 21] = static_cast<char>(rng() % 24);
      bytes[at + 22] = static_cast<char>(rng() % 60);
      bytes[at + 23] = static_cast<char>(rng() % 60);
      bytes[at + 24] = 0;  // GMT: the readers differ on offsets by design
    }
    const std::string changed = "changed" + std::to_string(image) + ".iso";
    std::ofstream(changed, std::ios::binary) << bytes;
    compared += CompareTrees(changed, true, &disagreements);
  }
  EXPECT_EQ(disagreements, 0);
  EXPECT_GT(compared, 40);
  std::printf("directories compared: %d\n", compared);
}

// Random bytes of the directory records overwritten: the reader stays
// inside the image (the sanitizer build checks that) and ends; where both
// readers accept a directory, sizes and kinds of the entries they both list
// are counted as agreeing or not, for the record.
TEST_F(Iso9660DifferentialTest, DamagedImagesAreReadSafely) {
  if (std::system("command -v genisoimage > /dev/null") != 0) GTEST_SKIP() << "genisoimage missing";
  std::mt19937 rng(2026);
  fs::remove_all("tree");
  MakeTree("tree", rng, 0, 40);
  ASSERT_EQ(std::system("TZ=UTC genisoimage -quiet -no-pad -o base.iso tree"), 0);
  std::vector<size_t> files, all;
  CollectRecords("base.iso", &files, &all);
  ASSERT_FALSE(all.empty());
  const std::string base = GmtRecords("base.iso", all);
  int read_by_both = 0, disagreements = 0, refused_by_ours = 0;
  for (int trial = 0; trial < 300; ++trial) {
    std::string bytes = base;
    int flips = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < flips; ++i) {
      size_t at = all[rng() % all.size()] + rng() % 34;
      bytes[at] = static_cast<char>(rng());
    }
    std::ofstream("damaged.iso", std::ios::binary | std::ios::trunc) << bytes;
    FileDisc disc("damaged.iso");
    auto root = ReadIsoDirectory(disc, {});
    if (!root) ++refused_by_ours;
    int before = disagreements;
    read_by_both += CompareTrees("damaged.iso", std::getenv("ISO_DIFF_VERBOSE") != nullptr, &disagreements);
    (void)before;
  }
  std::printf("damaged images: directories read by both %d, differing %d, roots refused by ours %d\n",
              read_by_both, disagreements, refused_by_ours);
  EXPECT_GT(read_by_both, 0);
}

}  // namespace
}  // namespace cdindex
