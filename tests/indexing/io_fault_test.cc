// A failing device, memory refused, handles or disk space running out at any
// one file operation of a check run: the run ends with the system's own text
// naming the file (never a missing or damaged file, never an internal handle
// name), puts no incomplete index table in place, and the next run leaves
// the catalogue complete: each disk registered once, under one number, with
// all its files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console/run_end.h"
#include "indexing/check_fixture.h"
#include "indexing/indexer_job.h"
#include "platform/system_error.h"
#include "support/faulty_fs.h"
#include "tables/engine_error.h"

namespace cdindex {
namespace {

namespace fs = std::filesystem;

// What the program does after reporting a severe engine error: it ends.
struct ProcessEnded {};

std::vector<FakeNode> Disk(int n) {
  std::vector<FakeNode> sub;
  for (int i = 0; i < 12; ++i) sub.push_back(FakeFile("F" + std::to_string(i) + ".DAT", 100 * i + n));
  return {FakeDir("DATA" + std::to_string(n), sub), FakeFile("ROOT" + std::to_string(n) + ".TXT", n)};
}

void RunCheck() {
  IndexerJob job(TheEnv());
  job.CheckAndIndex();
}

class IoFaultTest : public CheckRunTest {
 protected:
  // Closes whatever the engine holds open and starts it afresh, as the
  // fixture set it up.
  static void RestartEngine() {
    CODE4& code = GlobalCode4();
    code4initUndo(&code);
    code4init(&code, TheEnv());
    code.errOpen = false;
    code.safety = false;
  }

  void Prepare() {
    fs::create_directory("CTL");
    Install("CHANGER %DRIVE%: %DISKNUM%", 0);
    AddChanger("E", 0);
    AddChanger("F", 0);
    env_->SetDisk('E', Disk(1));
    env_->SetDisk('F', Disk(2));
  }

  // "" when the register, HIGHNDX, the changer rows and the index tables in
  // place hold what a run without any failure leaves (`expected`).
  static std::string CatalogueProblem(const std::map<std::string, std::vector<std::string>>& expected,
                                      bool run_completed) {
    std::set<std::string> listings, names;
    for (const auto& [listing, name] : Registered()) {
      if (!listings.insert(listing).second) return "a disk is registered twice (as " + name + ")";
      if (!names.insert(name).second) return "number " + name + " is given twice";
    }
    // Tables in place are complete, whether or not the run went through.
    for (const auto& [listing, records] : Catalogue()) {
      auto want = expected.find(listing);
      if (want == expected.end()) return "a table is in place for an unknown disk";
      if (records != want->second)
        return "a table is in place with " + std::to_string(records.size()) + " records, its disk has " +
               std::to_string(want->second.size());
    }
    std::error_code no_folder;
    for (const auto& entry : fs::directory_iterator("DISKINFO", no_folder)) {
      if (entry.path().filename().string()[0] == '~') return "a temporary is left: " + entry.path().string();
    }
    if (!run_completed) return "";
    if (Catalogue() != expected) return "the catalogue is not complete";
    for (const std::string& name : ChangerNames())
      if (name.empty() || !fs::exists("DISKINFO/" + name)) return "a changer row names '" + name + "'";
    return "";
  }
};

TEST_F(IoFaultTest, AnyFailingOperationIsReportedAndTheNextRunCompletesTheCatalogue) {
  std::map<std::string, std::vector<std::string>> expected;
  uint64_t operations = 0;
  {
    ScratchDir dir;
    Prepare();
    FaultyFileSystem counter;
    env_->files = &counter;
    RunCheck();
    env_->files = nullptr;
    operations = counter.operations();
    expected = Catalogue();
  }
  ASSERT_EQ(expected.size(), 2u);
  ASSERT_GT(operations, 50u);

  std::vector<std::string> reports;
  SetEngineReportHook([&reports](int number, const std::string& text) {
    reports.push_back("Error " + std::to_string(number) + ": " + text);
    if (IsSevereError(number)) throw ProcessEnded{};
  });
  size_t failures_seen = 0;
  // A failing device at every operation; the other shortages at every third,
  // each from a different start, so that together they cover all of them.
  struct Sweep {
    int error;
    uint64_t first, step;
  };
  for (const Sweep& sweep : {Sweep{EIO, 1, 1}, Sweep{ENOMEM, 1, 3}, Sweep{EMFILE, 2, 3},
                             Sweep{ENOSPC, 3, 3}}) {
    const int error = sweep.error;
    const std::string system_text = SystemErrorText(error);
    for (uint64_t at = sweep.first; at <= operations; at += sweep.step) {
      SCOPED_TRACE(system_text + " at operation " + std::to_string(at));
      ScratchDir dir;
      FaultyFileSystem faulty;
      env_->files = &faulty;
      Prepare();
      RestartEngine();
      const uint64_t fail_at = faulty.operations() + at;
      faulty.FailAt(fail_at, error);
      env_->output.clear();
      reports.clear();
      bool ended = false;
      try {
        RunCheck();
      } catch (const ProcessEnded&) {
        ended = true;
      } catch (const RunEnded&) {
        ended = true;
      }
      // The tables the ended run left open are let go while their files
      // still lead to the layer that opened them.
      try {
        RestartEngine();
      } catch (const ProcessEnded&) {
        RestartEngine();
      }
      env_->files = nullptr;
      if (!faulty.failed()) continue;  // this run asked for fewer operations
      ++failures_seen;
      const std::string what = faulty.log()[fail_at - 1];
      // Removing a file that may not be there fails as often as not; a
      // temporary left behind goes with a later run.
      if (what.rfind("remove ", 0) == 0) continue;
      const std::string said = env_->output + "\n" + (reports.empty() ? "" : reports.front());
      // A failure is never taken for success, nor for a file's own fault.
      EXPECT_TRUE(ended) << "the run went through although '" << what << "' failed";
      EXPECT_TRUE(said.find(system_text) != std::string::npos ||
                  (error == ENOSPC && said.find("the disk is full") != std::string::npos))
          << "'" << what << "' failed, the run said: " << said;
      for (const char* misleading : {"missing", "damaged", "null table", "null field", "invalid database"})
        EXPECT_EQ(said.find(misleading), std::string::npos) << "'" << what << "' failed: " << said;
      EXPECT_EQ(CatalogueProblem(expected, false), "") << "after '" << what << "' failed";

      // The next run, with the device well again.
      reports.clear();
      FaultyFileSystem well;
      env_->files = &well;
      try {
        RunCheck();
      } catch (const ProcessEnded&) {
      } catch (const RunEnded&) {
        ADD_FAILURE() << "after '" << what << "' failed, the next run ended: " << env_->output;
      }
      RestartEngine();
      env_->files = nullptr;
      EXPECT_TRUE(reports.empty()) << "after '" << what << "' failed, the next run: " << reports.front();
      EXPECT_EQ(CatalogueProblem(expected, true), "") << "after '" << what << "' failed";
    }
  }
  SetEngineReportHook(nullptr);
  EXPECT_GT(failures_seen, operations);
}

}  // namespace
}  // namespace cdindex
