// The first-use wizard on the screen model with scripted keys: its texts,
// places and colours, the Y/N question, the drive letter that may not stay
// empty, the one row appended, and the screen put back under the window.
#include "config/changer_wizard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "config_test_support.h"
#include "console/run_end.h"
#include "platform/keys.h"
#include "tui/title_screen.h"

namespace cdindex {
namespace {

using config_test::ChangerRow;
using config_test::Picture;
using config_test::PictureEnv;

constexpr uint8_t kWindowAttr = 0x1E;  // yellow on blue
constexpr uint8_t kFieldAttr = 0x74;   // red on light grey

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScreen();
    config_test::ResetGlobalEditor();
    config_test::MakeChangerTable({});
    // The wizard runs over the title screen.
    ShowTitleScreen("CDROM Indexer");
    SetTextColor(15);
    SetBackColor(0);
    SetCursorShape(CursorHidden);
    before_ = ScreenSnapshot();
    ASSERT_TRUE(table_.open());
  }
  void TearDown() override {
    table_.close();
    config_test::ResetGlobalEditor();
  }
  // Runs the wizard; returns the run-ending mode thrown, or nothing when it returned.
  std::optional<EndMode> RunWizard(const std::vector<int>& keys) {
    env_.QueueKeys(keys);
    try {
      RunChangerWizard(table_);
    } catch (const RunEnded& end) {
      return end.mode;
    }
    return std::nullopt;
  }
  std::vector<ChangerRow> Rows() {
    table_.close();
    return config_test::ReadChangerRows();
  }

  ScratchDir dir_;
  PictureEnv env_;
  Database table_{config_test::kChangerTable};
  std::vector<uint8_t> before_;
};

TEST_F(WizardTest, IntroductionTextsPlacesAndColours) {
  ASSERT_EQ(RunWizard({'y', 'd', KeyEnter, KeyEnter}), std::nullopt);
  const Picture& question = env_.pictures.at(0);
  // The frame (15, 6)-(65, 16) with its title in the top border at index 6.
  EXPECT_EQ(question.Char(15, 6), 201);
  EXPECT_EQ(question.Char(65, 6), 187);
  EXPECT_EQ(question.Char(15, 16), 200);
  EXPECT_EQ(question.Char(65, 16), 188);
  EXPECT_EQ(question.Char(21, 6), 205);
  EXPECT_EQ(Utf8(question.Text(22, 6, 36)), "╡ Multi-Disk Changer Configuration ╞");
  EXPECT_EQ(question.Char(58, 6), 205);
  EXPECT_TRUE(question.AllAttr(15, 6, 65, 16, kWindowAttr));
  // The shadow: two columns on the right from row 7, one row below from column 16.
  EXPECT_EQ(question.Attr(66, 7), 0x08);
  EXPECT_EQ(question.Attr(67, 17), 0x08);
  EXPECT_EQ(question.Attr(16, 17), 0x08);
  EXPECT_EQ(question.Attr(66, 6), 0x79);  // beside the top border: unshadowed backdrop
  EXPECT_EQ(question.Attr(15, 17), 0x79);
  // The introduction on console rows 2 to 7 (screen rows 8 to 13).
  const char* lines[] = {
      " If you do not wish to index CDROMs at this", " time, you should abort now.",
      " If you have multi-disk changers, you",       " should define each disk using this program",
      " before using Vandor/2.",                     " Add disk now (Y/N)? ",
  };
  EXPECT_EQ(question.Text(16, 7, 49), std::string(49, ' '));
  for (int i = 0; i < 6; ++i) {
    std::string expected = lines[i];
    expected.resize(49, ' ');
    EXPECT_EQ(question.Text(16, 8 + i, 49), expected) << "screen row " << 8 + i;
  }
  EXPECT_EQ(question.Text(16, 14, 49), std::string(49, ' '));
  EXPECT_EQ(question.Text(16, 15, 49), std::string(49, ' '));
  // The cursor waits after the question, as an underline.
  EXPECT_EQ(question.column, 37);
  EXPECT_EQ(question.row, 13);
  EXPECT_EQ(question.shape, CursorUnderline);
}

TEST_F(WizardTest, EntryTextsFieldsAndColours) {
  ASSERT_EQ(RunWizard({'Y', 'd', KeyEnter, KeyEnter}), std::nullopt);
  ASSERT_EQ(env_.pictures.size(), 4u);
  const Picture& drive = env_.pictures[1];
  std::string prompt = " Enter the drive letter of the first CDROM: ";
  EXPECT_EQ(drive.Text(16, 7, 49), std::string(49, ' '));
  EXPECT_EQ(drive.Text(16, 8, 49), prompt + std::string(49 - prompt.size(), ' '));
  EXPECT_EQ(drive.Text(17, 9, 14), "Drive Letter: ");
  EXPECT_TRUE(drive.AllAttr(16, 9, 30, 9, kWindowAttr));
  EXPECT_EQ(drive.Attr(31, 9), kFieldAttr);
  EXPECT_EQ(drive.Attr(32, 9), kWindowAttr);
  EXPECT_EQ(drive.Text(16, 11, 49), std::string(49, ' '));
  EXPECT_EQ(drive.column, 31);
  EXPECT_EQ(drive.row, 9);
  EXPECT_EQ(drive.shape, CursorUnderline);

  const Picture& disk = env_.pictures[3];
  EXPECT_EQ(disk.Char(31, 9), 'D');
  const char* lines[] = {" If this drive letter corresponds to more",
                         " than one disk, enter the disk number;", " otherwise, enter zero."};
  EXPECT_EQ(disk.Text(16, 10, 49), std::string(49, ' '));
  for (int i = 0; i < 3; ++i) {
    std::string expected = lines[i];
    expected.resize(49, ' ');
    EXPECT_EQ(disk.Text(16, 11 + i, 49), expected) << "screen row " << 11 + i;
  }
  EXPECT_EQ(disk.Text(17, 14, 17), " Disk Number: 0  ");
  EXPECT_TRUE(disk.AllAttr(16, 14, 30, 14, kWindowAttr));
  EXPECT_TRUE(disk.AllAttr(31, 14, 33, 14, kFieldAttr));
  EXPECT_EQ(disk.Attr(34, 14), kWindowAttr);
  EXPECT_EQ(disk.column, 31);
  EXPECT_EQ(disk.row, 14);
}

TEST_F(WizardTest, DriveDAndZeroGiveOneRowAndTheScreenBack) {
  ASSERT_EQ(RunWizard({'Y', KeyEnter, 'd', KeyEnter, KeyEnter}), std::nullopt);
  EXPECT_EQ(env_.KeysLeft(), 0u);
  EXPECT_EQ(DiffSnapshot(before_), "");
  EXPECT_EQ(Rows(), (std::vector<ChangerRow>{{"D", "  0", false}}));
}

TEST_F(WizardTest, EmptyDriveLetterKeepsTheFieldOpen) {
  ASSERT_EQ(RunWizard({'Y', KeyEnter, KeyEnter, KeyEnter, 'e', KeyEnter, KeyEnter}), std::nullopt);
  // After each Enter on the empty field the cursor is back in the field.
  for (size_t i = 2; i <= 4; ++i) {
    EXPECT_EQ(env_.pictures[i].row, 9) << "key " << i;
    EXPECT_EQ(env_.pictures[i].column, 31) << "key " << i;
  }
  EXPECT_EQ(Rows(), (std::vector<ChangerRow>{{"E", "  0", false}}));
}

TEST_F(WizardTest, EscDoesNotEndEitherField) {
  ASSERT_EQ(RunWizard({'Y', KeyEsc, 'f', KeyEsc, KeyEnter, '1', '2', KeyEsc, KeyEnter}), std::nullopt);
  EXPECT_EQ(Rows(), (std::vector<ChangerRow>{{"F", " 12", false}}));
}

TEST_F(WizardTest, OtherKeysAtTheQuestionAreIgnored) {
  ASSERT_EQ(RunWizard({KeyUp, 'x', KeyEnter, KeyEsc, 'Y', 'g', KeyEnter, '-', '5', KeyEnter}),
            std::nullopt);
  EXPECT_EQ(Rows(), (std::vector<ChangerRow>{{"G", " -5", false}}));
}

TEST_F(WizardTest, AnsweringNoEndsTheRunWithoutTouchingTheTable) {
  const std::string dbf_before = FileBytes("CTL/_MDC.DBF");
  EXPECT_EQ(RunWizard({'n'}), EndMode::kClearScreen);
  // The answer is echoed after the question; the window stays for the end screen.
  EXPECT_EQ(CharAt(37, 13), 'n');
  EXPECT_EQ(CharAt(15, 6), 201);
  EXPECT_EQ(FileBytes("CTL/_MDC.DBF"), dbf_before);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(WizardTest, EndOfInputAtTheQuestionDeclines) {
  env_.input_closed_when_empty = true;
  EXPECT_EQ(RunWizard({}), EndMode::kClearScreen);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(WizardTest, EndOfInputOnTheEmptyDriveLetterDeclines) {
  env_.input_closed_when_empty = true;
  EXPECT_EQ(RunWizard({'Y'}), EndMode::kClearScreen);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(WizardTest, LeavesTheColoursAndCursorItSet) {
  ASSERT_EQ(RunWizard({'Y', 'a', KeyEnter, KeyEnter}), std::nullopt);
  EXPECT_EQ(CurrentAttribute(), kWindowAttr);
  EXPECT_EQ(CurrentCursorShape(), CursorHidden);
}

}  // namespace
}  // namespace cdindex
