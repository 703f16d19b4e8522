// ChangerListScreen: rows of CTL\_MDC.DBF with Add, Edit and Delete.
//
// Relies on RecordBrowser for the list, on an InputForm over the selected row
// for editing, and on the engine calls for appending, marking and packing.
// Edited values reach the file when the table next moves or closes; marks are
// only made permanent by the pack on Esc, so a mark can be taken back.
#include "config/changer_list_screen.h"

#include "tables/code4.h"
#include "platform/keys.h"
#include "tables/control_tables.h"
#include "tui/line_editor.h"

namespace cdindex {
namespace {

constexpr int16_t kLeft = 5;
constexpr int16_t kTop = 3;
constexpr int16_t kWidth = 25;
constexpr int16_t kRows = 12;
constexpr uint8_t kTextColor = 15;       // white
constexpr uint8_t kBackColor = 1;        // blue
constexpr uint8_t kHighlightColor = 14;  // yellow
constexpr uint8_t kDeletedColor = 4;     // red "D " on marked rows
constexpr uint8_t kFieldTextColor = 4;   // value areas red on light grey
constexpr uint8_t kFieldBackColor = 7;

std::string StripBlanks(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

}  // namespace

ChangerListScreen::ChangerListScreen(Database& table)
    : RecordBrowser(table, kLeft, kTop, kWidth, kRows, kTextColor, kBackColor, kHighlightColor),
      form_(kFieldTextColor, kFieldBackColor) {
  window().SetColors(kHighlightColor, kBackColor);
  legend().SetColors(kTextColor, kBackColor, kHighlightColor);
  SetUp();
}

void ChangerListScreen::SetUp() {
  window().SetTitle("Disk Changer Config");
  legend().AddItem("A", "dd");
  legend().AddItem("E", "dit");
  legend().AddItem("D", "elete");
  // Esc ends any field editing from now on, for the rest of the run.
  GlobalEditor().AddExitKey(KeyEsc);
  // Their places are set again on every edit, over the selected row.
  const int16_t column = static_cast<int16_t>(left() + 2);
  const int16_t row = static_cast<int16_t>(top() + 3);
  drive_field_ = &form_.AddTextField("", drive_letter_, column, row, 1);
  disk_field_ = &form_.AddIntegerField("", disk_number_, column, row, 3);
}

bool ChangerListScreen::HandleKey(int key) {
  switch (key) {
    case KeyEnter:
    case 'E':
    case 'e':
      EditDisk();
      return false;
    case 'A':
    case 'a':
      AddDisk();
      return false;
    case 'D':
    case 'd':
      ToggleDelete();
      return false;
    case KeyEsc:
      // Leaving removes the marked rows from the file for good.
      d4pack(table().handle());
      return true;
    default:
      return false;
  }
}

void ChangerListScreen::DrawRow() {
  Database& changers = table();
  if (d4deleted(changers.handle())) {
    SetTextColor(kDeletedColor);
    WriteText("D ");
    SetTextColor(text_color());
  } else {
    WriteText("  ");
  }
  WriteText(changers.field(kFieldDriveLetter).str());
  WriteText(" ");
  WriteText(changers.field(kFieldDiskNumber).str());
}

void ChangerListScreen::EditDisk() {
  Database& changers = table();
  d4go(changers.handle(), current_record());
  drive_letter_ = StripBlanks(changers.field(kFieldDriveLetter).str());
  disk_number_ = changers.field(kFieldDiskNumber).integer();

  // The labels (one blank each, in the list's colours) cover the marker and
  // the blank between the values; the value areas lie over the row's values.
  const int16_t row = static_cast<int16_t>(top() + 3 + cursor_row());
  drive_field_->SetPosition(static_cast<int16_t>(left() + 2), row);
  disk_field_->SetPosition(static_cast<int16_t>(left() + 4), row);
  form_.Run();

  // Whatever ended the form, Enter or Esc, the values are written back.
  changers.field(kFieldDriveLetter).assign(drive_letter_);
  changers.field(kFieldDiskNumber).assignInteger(disk_number_);
  RedrawSelectedRow();
}

void ChangerListScreen::AddDisk() {
  d4append_blank(table().handle());
  GoLast();
  EditDisk();
}

void ChangerListScreen::ToggleDelete() {
  DATA4* data = table().handle();
  d4go(data, current_record());
  if (d4deleted(data)) {
    d4recall(data);
  } else {
    d4delete(data);
  }
  RedrawSelectedRow();
}

void ChangerListScreen::RedrawSelectedRow() {
  SetTextPosition(static_cast<int16_t>(left() + 1), static_cast<int16_t>(top() + 3 + cursor_row()));
  DrawRow();
  DrawMarker();
}

}  // namespace cdindex
