// The first-use wizard over CTL\_MDC.DBF.
//
// Relies on ConsoleDialog (window, own console, one-key answer), on the input
// fields and the global LineEditor for the two entries, and on the engine
// calls for the append. It writes the one row only after both entries are
// made, so declining leaves the table exactly as it was.
#include "config/changer_wizard.h"

#include <string>

#include "console/run_end.h"
#include "platform/env.h"
#include "platform/upper_case.h"
#include "tables/code4.h"
#include "tables/control_tables.h"
#include "tui/input_field.h"
#include "tui/line_editor.h"
#include "tui/screen.h"

namespace cdindex {
namespace {

// The dialog: yellow on blue, frame (15, 6)-(65, 16), console in its interior.
constexpr uint8_t kDialogForeground = 14;
constexpr uint8_t kDialogBackground = 1;
constexpr ScreenRect kDialogBounds{15, 6, 65, 16};
constexpr char kDialogTitle[] = "Multi-Disk Changer Configuration";

// The value areas: red on light grey.
constexpr int32_t kFieldTextColor = 4;
constexpr int32_t kFieldBackColor = 7;

}  // namespace

char AskAddDisk(ConsoleDialog& dialog) {
  dialog.NewLine().Print(" If you do not wish to index CDROMs at this");
  dialog.NewLine().Print(" time, you should abort now.");
  dialog.NewLine().Print(" If you have multi-disk changers, you");
  dialog.NewLine().Print(" should define each disk using this program");
  dialog.NewLine().Print(" before using Vandor/2.");
  dialog.NewLine().Print(" Add disk now (Y/N)? ");
  return UpperAscii(static_cast<char>(dialog.AskKey("YyNn") & 0xFF));
}

void RunChangerWizard(Database& table) {
  SetTextColor(kDialogForeground);
  SetBackColor(kDialogBackground);
  ConsoleDialog dialog(kDialogForeground, kDialogBackground, kDialogBounds, kDialogTitle);
  dialog.SaveCovered();
  dialog.Draw();
  dialog.ClearConsole();

  // Anything but Y (N, or the end of input) declines: the run ends with a
  // cleared screen and the table is not touched.
  if (AskAddDisk(dialog) != 'Y') EndRun(EndMode::kClearScreen);

  dialog.ClearConsole();
  dialog.NewLine().Print(" Enter the drive letter of the first CDROM: ");

  std::string drive_letter;
  int32_t disk_number = 0;
  TextField drive_field("Drive Letter:", drive_letter);
  drive_field.SetPosition(17, 9);
  drive_field.SetWidth(1);
  drive_field.SetColors(kFieldTextColor, kFieldBackColor);
  IntegerField disk_field(" Disk Number:", disk_number);
  disk_field.SetPosition(17, 14);
  disk_field.SetWidth(3);
  disk_field.SetColors(kFieldTextColor, kFieldBackColor);

  drive_field.Draw();
  drive_field.Edit();
  while (drive_letter.empty()) {
    // An empty drive letter is not accepted; at end of input no letter will come.
    if (TheEnv().InputClosed()) EndRun(EndMode::kClearScreen);
    drive_field.Edit();
  }

  dialog.NewLine().NewLine().NewLine().Print(" If this drive letter corresponds to more");
  dialog.NewLine().Print(" than one disk, enter the disk number;");
  dialog.NewLine().Print(" otherwise, enter zero.");

  disk_field.Draw();
  disk_field.Edit();

  // The new record starts from the record buffer, blank at the end of an
  // empty table.
  DATA4* data = table.handle();
  d4append_start(data, 0);
  table.field(kFieldDriveLetter).assign(drive_letter);
  table.field(kFieldDiskNumber).assignInteger(disk_number);
  d4append(data);

  dialog.RestoreCovered();
}

}  // namespace cdindex
