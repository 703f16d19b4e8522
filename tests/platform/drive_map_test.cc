// Tests of drive letters -> dosdevices entries.
#include "platform/drive_map.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/fake_env.h"

namespace cdindex {
namespace {

std::string Show(const std::vector<DriveTarget>& targets) {
  std::string out;
  for (const DriveTarget& t : targets)
    out += (t.kind == DriveKind::kDisc ? "disc " : "tree ") + t.host_path + "; ";
  return out;
}

TEST(DriveMapTest, EntriesPerLetter) {
  ScratchDir scratch;
  mkdir("dosdevices", 0755);
  mkdir("discs", 0755);
  mkdir("folder", 0755);
  std::ofstream("discs/one.iso") << std::string(4096, '\0');
  symlink("../discs/one.iso", "dosdevices/e::");
  symlink("../folder", "dosdevices/e:");
  symlink("../folder", "dosdevices/F:");  // upper-case entry name
  symlink("../discs/one.iso", "dosdevices/g:");  // an image behind "x:" is a disc
  symlink("../discs/missing.iso", "dosdevices/h::");  // dangling
  symlink("../folder", "dosdevices/h:");
  symlink("../discs/missing.iso", "dosdevices/i:");
  mkdir("dosdevices/j::", 0755);  // a directory is no disc
  symlink("/dev/null", "dosdevices/k:");  // a character device is neither
  symlink("../folder", "dosdevices/1:");

  struct Case {
    char letter;
    std::vector<DriveTarget> expected;
  };
  const Case cases[] = {
      {'E', {{DriveKind::kDisc, "dosdevices/e::"}, {DriveKind::kTree, "dosdevices/e:"}}},
      {'e', {{DriveKind::kDisc, "dosdevices/e::"}, {DriveKind::kTree, "dosdevices/e:"}}},
      {'F', {{DriveKind::kTree, "dosdevices/F:"}}},
      {'G', {{DriveKind::kDisc, "dosdevices/g:"}}},
      {'H', {{DriveKind::kTree, "dosdevices/h:"}}},
      {'I', {}},
      {'J', {}},
      {'K', {}},
      {'Z', {}},
      {'1', {}},
      {' ', {}},
      {';', {}},
      {'&', {}},
      {'\0', {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DriveTargets("dosdevices", c.letter), c.expected)
        << "letter '" << c.letter << "': " << Show(DriveTargets("dosdevices", c.letter));
}

TEST(DriveMapTest, NoDosdevicesFolder) {
  ScratchDir scratch;
  EXPECT_TRUE(DriveTargets("dosdevices", 'E').empty());
}

}  // namespace
}  // namespace cdindex
