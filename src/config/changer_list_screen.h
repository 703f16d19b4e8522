// ChangerListScreen: the interactive list of the register of changer disks
// (CTL\_MDC.DBF), one row per drive or changer disk, with Add, Edit and
// Delete commands.
//
// It is a RecordBrowser over the open table: the browser does the list, the
// movement keys and the marker; this screen supplies the row text, the
// command keys and the in-place editor (a form of two fields over the
// selected row). Rows marked with D are removed from the file for good when
// the operator leaves with Esc. Nothing typed is validated.
#pragma once

#include <cstdint>
#include <string>

#include "config/record_browser.h"
#include "tables/database.h"
#include "tui/input_field.h"

namespace cdindex {

class ChangerListScreen : public RecordBrowser {
 public:
  // The browser at (5, 3), 25 columns, 12 rows, white/blue with yellow
  // highlight, then SetUp. Registers Esc as an exit key of the LineEditor for
  // the rest of the run.
  // REQUIRES: table is CTL\_MDC.DBF, open (fields DRIVELTR and DISKNUM).
  explicit ChangerListScreen(Database& table);

  // Edits the selected row in place (drive letter, then disk number) and
  // writes both values back however the form ended; redraws the row.
  void EditDisk();
  // Appends a blank row, selects it and edits it.
  void AddDisk();
  // Marks the selected row for deletion, or takes the mark back; redraws it.
  void ToggleDelete();

 protected:
  // Enter, E, e: edit; A, a: add; D, d: toggle the mark; Esc: pack the table
  // and end (true). Any other key does nothing.
  bool HandleKey(int key) override;
  // "D " in red for a marked row (else two blanks), DRIVELTR at its full
  // width, a blank, DISKNUM at its full width.
  void DrawRow() override;

 private:
  void SetUp();
  // Redraws the selected row and the marker.
  void RedrawSelectedRow();

  InputForm form_;
  std::string drive_letter_;
  int32_t disk_number_ = 0;
  TextField* drive_field_ = nullptr;
  IntegerField* disk_field_ = nullptr;
};

}  // namespace cdindex
