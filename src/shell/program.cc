#include "shell/program.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "config/changer_list_screen.h"
#include "config/changer_wizard.h"
#include "console/run_end.h"
#include "console/status_console.h"
#include "indexing/indexer_job.h"
#include "platform/env.h"
#include "platform/upper_case.h"
#include "tables/code4.h"
#include "tables/control_tables.h"
#include "tables/database.h"
#include "tui/line_editor.h"
#include "tui/screen.h"
#include "tui/title_screen.h"

namespace cdindex {
namespace {

constexpr const char* kUsage =
    "Usage: cdindex [/C]\n"
    "\n"
    "  cdindex /C   check every configured CD-ROM drive and changer disk: make each\n"
    "               disk present, recognise it by its root directory, register new\n"
    "               disks and write an index table for each disk not indexed yet\n"
    "  cdindex      configure the drives and changer disks on an 80x25 screen\n"
    "\n"
    "Run it in the product's working directory (the one holding CTL\\ and DISKINFO\\).\n"
    "Drive letters map through dosdevices/ (see the manual page cdindex(1)).\n";

// Writes the rows of the screen model that the console has written, as plain
// text, once the terminal has been given back: what the console showed when
// the run ended stays visible.
void ShowConsoleTextAfterTerminal() {
  const StatusConsole& console = GlobalConsole();
  Env& env = TheEnv();
  int last_row = console.top() + console.row() - 1;
  if (last_row > kScreenRows) last_row = kScreenRows;
  for (int row = 1; row < last_row; ++row) {
    std::string line;
    for (int column = 1; column <= kScreenColumns; ++column)
      line += static_cast<char>(CellAt(column, row).character);
    line.erase(line.find_last_not_of(' ') + 1);
    env.WriteOutputText(line);  // every cell is a glyph, whatever its byte
    env.WriteOutput("\n");
  }
}

void RunCheckMode() {
  if (!TheEnv().FileExists(kChangerTable)) return;
  IndexerJob job(TheEnv());
  job.CheckAndIndex();
}

// Returns false when the terminal cannot be taken over.
bool RunInteractiveMode(bool* terminal_taken) {
  Env& env = TheEnv();
  if (!env.FileExists(kSettingsTable) || !env.FileExists(kChangerTable)) {
    GlobalConsole().NewLine().Print("Please run VD2-DOS.EXE to install Vandor/2.");
    EndRun(EndMode::kKeepText);
  }
  std::string reason;
  if (!env.TakeTerminal(&reason)) {
    std::fprintf(stderr, "cdindex: %s\n", reason.c_str());
    return false;
  }
  *terminal_taken = true;
  GlobalConsole().SetEcho(false);

  Database changers(kChangerTable);
  changers.open();
  ShowTitleScreen("CDROM Indexer");
  if (d4reccount(changers.handle()) == 0) RunChangerWizard(changers);
  {
    ChangerListScreen screen(changers);
    screen.Run();
  }
  changers.close();
  EndScreen(EndMode::kClearScreen);
  return true;
}

}  // namespace

bool IsCheckMode(int argc, char** argv) {
  return argc > 1 && EqualIgnoringCase(argv[1], "/C");
}

void StartScreen() {
  SetTextColor(15);
  SetBackColor(0);
  SetCursorShape(CursorHidden);
  GlobalEditor().UpperCaseInput = true;

  StatusConsole& console = GlobalConsole();
  TextState saved;
  SaveTextState(&saved);
  SetTextWindow(console.left(), console.top(), console.right(), console.bottom());
  ClearTextWindow();
  console.SetPosition(1, 1);
  RestoreTextState(saved);
}

void EndScreen(EndMode mode) {
  SetTextColor(7);
  SetBackColor(0);
  SetCursorShape(CursorUnderline);
  if (mode == EndMode::kClearScreen) {
    ClearTextWindow();
  } else {
    StatusConsole& console = GlobalConsole();
    console.NewLine();
    SetTextPosition(console.column(), console.row());
  }
}

int RunProgram(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("cdindex %s\n", CDINDEX_VERSION);
    return 0;
  }

  // The global objects, in their order: the status console, the engine
  // context, the line editor.
  StatusConsole& console = GlobalConsole();
  CODE4& code = GlobalCode4();
  code4init(&code, TheEnv());
  code.errOpen = false;
  code.safety = false;
  GlobalEditor();

  // The console's report reaches standard output as plain text until (and
  // unless) the terminal is taken over.
  console.SetEcho(true);

  bool terminal_taken = false;
  int status = 0;
  try {
    StartScreen();
    if (IsCheckMode(argc, argv)) {
      RunCheckMode();
      EndScreen(EndMode::kKeepText);
    } else if (!RunInteractiveMode(&terminal_taken)) {
      status = 2;
    }
  } catch (const RunEnded& end) {
    EndScreen(end.mode);
    if (terminal_taken) {
      TheEnv().ReleaseTerminal();
      if (end.mode != EndMode::kClearScreen) ShowConsoleTextAfterTerminal();
    }
  } catch (const EndedBySignal& ended) {
    // Raised at a key wait: no record is half-written. The tables are closed
    // below, as at every end of the run.
    status = 128 + ended.signal_number;
  }
  TheEnv().ReleaseTerminal();
  code4initUndo(&code);
  // A signal that came while no key was awaited (during the pack that ends
  // the list, say) still ends the run with its status.
  if (status == 0 && TheEnv().EndingSignal() != 0) status = 128 + TheEnv().EndingSignal();
  return status;
}

}  // namespace cdindex
