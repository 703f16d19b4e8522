// The power-loss layer itself: what a cut keeps of synced and unsynced
// writes, names and mappings, over many seeds.
#include "support/power_loss_fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/file.h"
#include "support/fake_env.h"
#include "tables/table_test_util.h"

namespace cdindex {
namespace {

namespace fs = std::filesystem;

class PowerLossFsTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  ScopedFakeEnv env_;
};

std::string Bytes(char c, size_t n) { return std::string(n, c); }

// Runs `act` through a fresh layer cut before operation `cut` (0: at the
// end) with the seed, reboots and returns the file's bytes ("<none>" when
// the name is gone). The folder starts with OLD.DAT holding 8192 'o'.
template <typename Act>
std::string AfterCut(FakeEnv& env, uint64_t cut, uint32_t seed, const std::string& file, Act act) {
  for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
  WriteBytes("OLD.DAT", Bytes('o', 8192));
  PowerLossFileSystem layer(".");
  layer.CutPowerBefore(cut, seed);
  env.files = &layer;
  act();
  env.files = nullptr;
  layer.Reboot();
  return fs::exists(file) ? ReadBytes(file) : "<none>";
}

TEST_F(PowerLossFsTest, SyncedBytesAlwaysSurviveUnsyncedOnesMayNot) {
  std::set<std::string> outcomes;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    std::string got = AfterCut(env_.env(), 0, seed, "OLD.DAT", [] {
      File f;
      ASSERT_TRUE(f.Open("OLD.DAT"));
      std::string a = Bytes('a', 4096), b = Bytes('b', 4096);
      ASSERT_TRUE(f.WriteAt(0, a.data(), a.size()));
      ASSERT_TRUE(f.Sync());
      ASSERT_TRUE(f.WriteAt(4096, b.data(), b.size()));
    });
    ASSERT_EQ(got.size(), 8192u) << seed;
    ASSERT_EQ(got.substr(0, 4096), Bytes('a', 4096)) << "seed " << seed << ": the synced page";
    // The unsynced page: old, new, or torn at sector boundaries.
    for (size_t s = 4096; s < 8192; s += 512) {
      std::string sector = got.substr(s, 512);
      ASSERT_TRUE(sector == Bytes('o', 512) || sector == Bytes('b', 512)) << "seed " << seed << " sector " << s;
    }
    outcomes.insert(got.substr(4096) == Bytes('b', 4096) ? "new" : got.substr(4096) == Bytes('o', 4096) ? "old" : "torn");
  }
  EXPECT_EQ(outcomes, (std::set<std::string>{"new", "old", "torn"}));
}

TEST_F(PowerLossFsTest, ANameIsDurableOnlyOnceItsFolderIsSynced) {
  struct Case {
    const char* what;
    bool sync_folder;
    std::set<std::string> outcomes;  // NEW.DAT's bytes after a cut at the end
  } cases[] = {
      {"created and synced, folder not synced", false, {"<none>", "data"}},
      {"created, synced, folder synced", true, {"data"}},
  };
  for (const Case& c : cases) {
    std::set<std::string> seen;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      seen.insert(AfterCut(env_.env(), 0, seed, "NEW.DAT", [&] {
        File f;
        ASSERT_TRUE(f.Create("NEW.DAT"));
        ASSERT_TRUE(f.WriteAt(0, "data", 4));
        ASSERT_TRUE(f.Sync());
        if (c.sync_folder) {
          ASSERT_TRUE(SyncFolderOf("NEW.DAT"));
        }
      }));
    }
    EXPECT_EQ(seen, c.outcomes) << c.what;
  }
}

TEST_F(PowerLossFsTest, ARenameIsAllOrNothingAndACutStopsTheModel) {
  std::set<std::string> seen;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    seen.insert(AfterCut(env_.env(), 0, seed, "OLD.DAT", [] {
      File f;
      ASSERT_TRUE(f.Create("TMP.DAT"));
      ASSERT_TRUE(f.WriteAt(0, "new", 3));
      ASSERT_TRUE(f.Sync());
      f.Close();
      ASSERT_TRUE(SyncFolderOf("TMP.DAT"));
      ASSERT_TRUE(RenameFile("TMP.DAT", "OLD.DAT"));
    }));
  }
  EXPECT_EQ(seen, (std::set<std::string>{Bytes('o', 8192), "new"}));
  // Cut before the rename (operation 5: create, write, sync, folder sync,
  // rename): the old file, whatever the seed; the run itself went on.
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    EXPECT_EQ(AfterCut(env_.env(), 5, seed, "OLD.DAT", [] {
      File f;
      ASSERT_TRUE(f.Create("TMP.DAT"));
      ASSERT_TRUE(f.WriteAt(0, "new", 3));
      ASSERT_TRUE(f.Sync());
      f.Close();
      ASSERT_TRUE(SyncFolderOf("TMP.DAT"));
      ASSERT_TRUE(RenameFile("TMP.DAT", "OLD.DAT"));
      EXPECT_EQ(ReadBytes("OLD.DAT"), "new");
    }), Bytes('o', 8192));
  }
}

// A symbolic link is a name with its text: one there before the layer
// survives the reboot as a link (its target missing or not); a new one
// renamed over it is, after a cut, the old or the new link, never gone,
// and the new one for certain (its temporary name gone) once the folder is
// synced.
TEST_F(PowerLossFsTest, ALinkIsANameWithItsText) {
  auto link_text = [](const std::string& path) -> std::string {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) return fs::exists(path) ? "<not a link>" : "<none>";
    return fs::read_symlink(path).string();
  };
  struct Case {
    const char* what;
    bool sync_folder;
    std::set<std::string> outcomes;
  } cases[] = {
      {"renamed over the old link, folder not synced", false, {"old/target", "new/target"}},
      {"renamed over the old link, folder synced", true, {"new/target"}},
  };
  for (const Case& c : cases) {
    std::set<std::string> seen;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
      fs::create_symlink("old/target", "E.LNK");
      fs::create_symlink("nowhere", "KEPT.LNK");
      PowerLossFileSystem layer(".");
      env_->files = &layer;
      ASSERT_TRUE(MakeSymbolicLink("new/target", "E.LNK.new"));
      ASSERT_TRUE(RenameFile("E.LNK.new", "E.LNK"));
      if (c.sync_folder) {
        ASSERT_TRUE(SyncFolderOf("E.LNK"));
      }
      env_->files = nullptr;
      layer.CutPowerBefore(0, seed);
      layer.Reboot();
      seen.insert(link_text("E.LNK"));
      ASSERT_EQ(link_text("KEPT.LNK"), "nowhere") << c.what << " seed " << seed;
      // Unsynced, the new link's creation may survive without its rename.
      if (c.sync_folder) {
        ASSERT_FALSE(fs::exists(fs::symlink_status("E.LNK.new"))) << c.what << " seed " << seed;
      }
    }
    EXPECT_EQ(seen, c.outcomes) << c.what;
  }
}

TEST_F(PowerLossFsTest, AMappingsStoresAreWritesWhenItIsUnmapped) {
  uint64_t operations = 0;
  std::string got = AfterCut(env_.env(), 0, 3, "OLD.DAT", [&] {
    File f;
    ASSERT_TRUE(f.Open("OLD.DAT"));
    {
      MappedRegion map;
      ASSERT_TRUE(map.Map(f, 0, 8192));
      map.data()[10] = 'x';
      map.data()[5000] = 'y';
    }
    ASSERT_TRUE(f.Sync());
    operations = static_cast<PowerLossFileSystem&>(env_->Files()).operations();
  });
  EXPECT_EQ(operations, 3u);  // two stores and the sync
  std::string want = Bytes('o', 8192);
  want[10] = 'x';
  want[5000] = 'y';
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace cdindex
