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

TEST(DriveMapTest, KindsOfTargets) {
  ScratchDir scratch;
  mkdir("folder", 0755);
  std::ofstream("image.iso") << "x";
  symlink("image.iso", "link-to-image");
  symlink("missing", "dangling");
  mkfifo("pipe", 0600);
  const std::pair<const char*, TargetKind> cases[] = {
      {"folder", TargetKind::kFolder},   {"image.iso", TargetKind::kImage},
      {"link-to-image", TargetKind::kImage}, {"dangling", TargetKind::kMissing},
      {"missing", TargetKind::kMissing}, {"", TargetKind::kMissing},
      {"pipe", TargetKind::kOther},      {"/dev/null", TargetKind::kOther},
  };
  for (const auto& [path, kind] : cases) {
    EXPECT_EQ(KindOfTarget(path), kind) << "'" << path << "' is " << TargetKindName(KindOfTarget(path));
  }
  EXPECT_STREQ(TargetKindName(TargetKind::kDevice), "device");
}

std::string ShowLinks(const std::vector<DriveLink>& links) {
  std::string out;
  for (const DriveLink& l : links) {
    out += std::string(1, l.letter) + (l.disc ? "::" : ":") + " " + l.entry + " " +
           (l.is_link ? l.target : "(no link)") + " " + TargetKindName(l.kind) + "; ";
  }
  return out;
}

TEST(DriveMapTest, ListSetAndRemoveLinks) {
  ScratchDir scratch;
  mkdir("dosdevices", 0755);
  mkdir("folder", 0755);
  std::ofstream("one.iso") << "x";
  symlink("../folder", "dosdevices/E:");
  symlink("../one.iso", "dosdevices/e::");
  symlink("../gone", "dosdevices/d:");
  mkdir("dosdevices/f:", 0755);          // a real folder as a drive
  std::ofstream("dosdevices/readme") << "";  // not a drive entry
  symlink("../folder", "dosdevices/1:");   // not a letter
  symlink("../folder", "dosdevices/g:::");  // not a drive entry either
  EXPECT_EQ(ShowLinks(ListDriveLinks("dosdevices")),
            "D: d: ../gone missing; E:: e:: ../one.iso image; E: E: ../folder folder; "
            "F: f: (no link) folder; ");

  // Set: the new link is the only one left for its letter.
  std::string error;
  ASSERT_TRUE(SetDriveLink("dosdevices", 'e', false, "../folder", &error)) << error;
  EXPECT_EQ(ShowLinks(ListDriveLinks("dosdevices")),
            "D: d: ../gone missing; E: e: ../folder folder; F: f: (no link) folder; ");
  ASSERT_TRUE(SetDriveLink("dosdevices", 'D', true, "../one.iso", &error)) << error;
  EXPECT_EQ(ShowLinks(ListDriveLinks("dosdevices")),
            "D:: d:: ../one.iso image; E: e: ../folder folder; F: f: (no link) folder; ");
  // Remove: every link of the letter; a real folder stays.
  ASSERT_TRUE(RemoveDriveLinks("dosdevices", 'd', &error)) << error;
  ASSERT_TRUE(RemoveDriveLinks("dosdevices", 'F', &error)) << error;
  EXPECT_EQ(ShowLinks(ListDriveLinks("dosdevices")), "E: e: ../folder folder; F: f: (no link) folder; ");
  // No temporary left behind.
  EXPECT_EQ(access("dosdevices/e:.new", F_OK), -1);

  // A folder that does not exist: no links, and a set fails with a reason.
  EXPECT_TRUE(ListDriveLinks("nowhere").empty());
  EXPECT_FALSE(SetDriveLink("nowhere", 'E', false, "../folder", &error));
  EXPECT_NE(error.find("cannot make the link nowhere/e:"), std::string::npos) << error;
}

TEST(DriveMapTest, WritablePaths) {
  ScratchDir scratch;
  mkdir("folder", 0755);
  std::ofstream("folder/file") << "x";
  symlink("missing", "dangling");
  EXPECT_TRUE(HostPathWritable("folder"));
  EXPECT_TRUE(HostPathWritable("folder/file"));
  EXPECT_TRUE(HostPathWritable("folder/new/deeper"));  // folder takes new entries
  EXPECT_TRUE(HostPathWritable(""));
  EXPECT_FALSE(HostPathWritable("dangling"));
  EXPECT_FALSE(HostPathWritable("folder/file/below"));  // a file is no folder
  if (geteuid() != 0) {  // root may write anything the file system allows
    chmod("folder/file", 0444);
    EXPECT_FALSE(HostPathWritable("folder/file"));
  }
  EXPECT_TRUE(IsHostFolder("folder"));
  EXPECT_FALSE(IsHostFolder("folder/file"));
  EXPECT_FALSE(IsHostFolder("dangling"));
}

}  // namespace
}  // namespace cdindex
