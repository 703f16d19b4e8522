// IndexerJob: one check run. It selects every configured drive and changer
// disk of CTL\_MDC.DBF in record order, identifies the disk by its root
// listing, finds it in the register of disks (CTL\_CDNDX.DBF) or registers it
// under a new number from HIGHNDX, and builds the disk's index table in
// DISKINFO\ when that file does not exist yet. Every progress and error line
// goes to the global status console.
//
// Relies on the Env (directory search, existence test, directory creation,
// the changer command, sleeping), the table classes and engine calls, the
// status console and the screen's cell layer. It reads no index table back,
// caches nothing between disks and does not examine the changer command's
// result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/file.h"
#include "tables/database.h"
#include "tui/screen.h"

namespace cdindex {

// An index table being built under the run's temporary name in DISKINFO\:
// the builder's lock (so that no other run takes the files for stale) and
// the table, open once made. The files are removed when the draft is
// dropped without having been put in place, the run's end by an engine
// error included.
struct IndexTableDraft {
  explicit IndexTableDraft(Env& env);
  ~IndexTableDraft();
  IndexTableDraft(const IndexTableDraft&) = delete;
  IndexTableDraft& operator=(const IndexTableDraft&) = delete;

  Env& env;
  File builder_lock;
  Database table;
  // The walk of the disk, made with the table: a disc's reads on while the
  // disk is registered (syncs the run waits for).
  std::unique_ptr<TreeWalk> walk;
  bool placed = false;
};

class IndexerJob {
 public:
  // Names the changer table (not opened) and loads the changer command.
  // Every outside service of the run goes through env.
  // REQUIRES: env outlives the job.
  explicit IndexerJob(Env& env);
  // Closes nothing: every table is closed by the operation that opened it.
  ~IndexerJob() = default;
  IndexerJob(const IndexerJob&) = delete;
  IndexerJob& operator=(const IndexerJob&) = delete;

  // The whole check run. Ends the run (exception 0) after "Aborting: cannot
  // create " when an index table cannot be made.
  void CheckAndIndex();

  // Reads XDISK_CMD of the first record of CTL\_GSET.DBF, blanks stripped at
  // both ends, as the changer command template. A missing table is reported
  // by the table classes ("Attempt to access invalid database.") and ends the
  // program in the engine.
  void LoadChangerCommand();
  // Runs the template with the first "%DRIVE%" replaced by drive and the
  // first "%DISKNUM%" by the decimal disk number (exact case; a missing
  // placeholder is left out of the substitution).
  // REQUIRES: drive is a letter (only letters may reach a shell command).
  void SelectDisk(char drive, int32_t disk);
  // Saves the whole screen, appends " > NUL" when the line holds no '>',
  // runs it through the command interpreter, restores the screen. Returns
  // the interpreter's result.
  int32_t RunCommand(const std::string& command_line);

  // Selects the disk (changer disks only, disk > 0) and returns its root
  // listing; the empty text when the search finds nothing.
  // REQUIRES: drive is a letter.
  std::string BuildRootListing(char drive, int32_t disk);
  // The index table name registered for the root listing; registers the
  // disk under the number HIGHNDX holds (and advances it) when it is new.
  // The look-up, the number and the registration are one step under a lock
  // of the register, so concurrent check runs never share a number or
  // register one disk twice. A new disk's index table is begun (*draft)
  // before the disk is registered: a run that cannot make it (out of file
  // handles, say) ends with the register and HIGHNDX as they were.
  std::string FindOrRegisterDisk(char drive, const std::string& root_listing,
                                 std::unique_ptr<IndexTableDraft>* draft);
  // Writes the "Indexing " line for directory (such as "E:\GAMES\") and one
  // record per file found below it, depth-first, into the open table; each
  // subdirectory's line as its turn comes. Stops at the first record the
  // engine cannot append (append_failed_ is set). walk is the Env's walk of
  // directory, which may read directories ahead of the records written,
  // within its fixed budget.
  // REQUIRES: table is open with the index table's fields.
  void IndexDirectory(const std::string& directory, Database& table,
                      std::unique_ptr<TreeWalk> walk);

  const std::string& changer_command() const { return changer_command_; }

 private:
  // Makes the index table's files under the temporary name, open and
  // locked, and begins the walk of drive's disk; ends the run ("Aborting:
  // cannot create " + path) when they cannot be made.
  std::unique_ptr<IndexTableDraft> StartIndexTable(const std::string& path, char drive);
  // Writes drive's records into the draft and renames it to path once
  // complete; ends the run ("Aborting: cannot create " + path) when it
  // cannot be completely written or put in place.
  void BuildIndexTable(char drive, const std::string& path, IndexTableDraft& draft);
  // "Aborting: cannot create " + path; when the last failure was one of
  // resources, an engine error in the system's words first.
  [[noreturn]] void AbortCannotCreate(const std::string& path);

  Env& env_;
  uint8_t screen_image_[kScreenBytes];
  Database changer_table_;
  std::string changer_command_;
  // Set when the engine could not append a record to the index table being
  // built: the walk stops and the table is discarded.
  bool append_failed_ = false;
  // Why DISKINFO\ could not be made at the start of the run (0: made, or
  // there already).
  int index_folder_error_ = 0;
};

// The changer command line for a template, before " > NUL" is considered:
// the first "%DRIVE%" becomes drive, then the first "%DISKNUM%" the decimal
// text of disk. Other occurrences stay as written.
std::string FillChangerCommand(const std::string& command_template, char drive, int32_t disk);
// The line as the command interpreter receives it: " > NUL" appended unless
// the line holds a '>' anywhere.
std::string WithOutputDiscarded(const std::string& command_line);
// True for A-Z and a-z: the only characters that name a drive.
bool IsDriveLetter(char drive);

}  // namespace cdindex
