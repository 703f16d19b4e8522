// Shared pieces of the configuration-screen tests: a fake keyboard that keeps
// a picture of the screen at every key read, the register of changer disks
// made in a scratch directory, and reading a table back row by row.
//
// Header only: tests/config/*_test.cc include it; nothing here is a test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_env.h"
#include "support/screen_text.h"
#include "tables/code4.h"
#include "tables/database.h"
#include "tui/line_editor.h"
#include "tui/screen.h"

namespace cdindex {
namespace config_test {

// The screen and cursor as the operator saw them when a key was read.
struct Picture {
  std::vector<uint8_t> cells;  // 4000 bytes
  int column;                  // the cursor, screen coordinates
  int row;
  uint16_t shape;

  uint8_t Char(int c, int r) const { return cells[static_cast<size_t>((r - 1) * 160 + (c - 1) * 2)]; }
  uint8_t Attr(int c, int r) const {
    return cells[static_cast<size_t>((r - 1) * 160 + (c - 1) * 2 + 1)];
  }
  std::string Text(int c, int r, int length) const {
    std::string text;
    for (int i = 0; i < length; ++i) text += static_cast<char>(Char(c + i, r));
    return text;
  }
  bool AllAttr(int left, int top, int right, int bottom, uint8_t attribute) const {
    for (int r = top; r <= bottom; ++r)
      for (int c = left; c <= right; ++c)
        if (Attr(c, r) != attribute) return false;
    return true;
  }
};

// A FakeEnv that takes a Picture at every poll that returns a key: picture i
// is the screen just before key i of the script was read.
class PictureEnv : public FakeEnv {
 public:
  PictureEnv() : previous_(SetEnv(this)) {}
  ~PictureEnv() override { SetEnv(previous_); }
  std::optional<int> PollKey() override {
    if (KeysLeft() > 0) {
      const uint8_t* bytes = ScreenBytes();
      pictures.push_back(Picture{std::vector<uint8_t>(bytes, bytes + kScreenBytes),
                                 CursorScreenColumn(), CursorScreenRow(), CurrentCursorShape()});
    }
    return FakeEnv::PollKey();
  }
  std::vector<Picture> pictures;

 private:
  Env* previous_;
};

// Puts the global line editor in the state the program's start gives it:
// UpperCaseInput on, InsertMode off, no exit keys.
inline void ResetGlobalEditor(bool upper_case = true) {
  LineEditor& editor = GlobalEditor();
  editor.InsertMode = false;
  editor.UpperCaseInput = upper_case;
  std::vector<int> keys = editor.exit_keys();
  for (int key : keys) editor.RemoveExitKey(key);
}

inline constexpr char kChangerTable[] = "CTL\\_MDC.DBF";

struct ChangerRow {
  std::string drive;  // DRIVELTR at full width
  std::string disk;   // DISKNUM at full width
  bool deleted = false;
  bool operator==(const ChangerRow&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ChangerRow& row) {
  return out << (row.deleted ? "*" : " ") << "'" << row.drive << "' '" << row.disk << "'";
}

// Creates CTL\_MDC.DBF as the installer makes it (DRIVELTR C 1, DISKNUM N 3,
// NDXFILE C 12) in the current directory, with the given (drive, disk) rows,
// and leaves it closed.
inline void MakeChangerTable(const std::vector<std::pair<std::string, int>>& rows) {
  std::filesystem::create_directory("CTL");
  Database table(kChangerTable);
  table.addField("DRIVELTR", 'C', 1, 0);
  table.addField("DISKNUM", 'N', 3, 0);
  table.addField("NDXFILE", 'C', 12, 0);
  ASSERT_TRUE(table.create());
  for (const auto& [drive, disk] : rows) {
    d4append_start(table.handle(), 0);
    table.field("DRIVELTR").assign(drive);
    table.field("DISKNUM").assignInteger(disk);
    table.field("NDXFILE").assign("");
    d4append(table.handle());
  }
  table.close();
}

// Every record of the closed table, in record-number order.
inline std::vector<ChangerRow> ReadChangerRows() {
  Database table(kChangerTable);
  EXPECT_TRUE(table.open());
  std::vector<ChangerRow> rows;
  const int32_t count = d4reccount(table.handle());
  for (int32_t i = 1; i <= count; ++i) {
    d4go(table.handle(), i);
    ChangerRow row;
    row.deleted = d4deleted(table.handle()) != 0;
    row.drive = table.field("DRIVELTR").str();
    row.disk = table.field("DISKNUM").str();
    rows.push_back(row);
  }
  table.close();
  return rows;
}

}  // namespace config_test
}  // namespace cdindex
