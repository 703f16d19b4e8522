// IndexerJob: the changer command, the check run and the directory walk
// (see indexer_job.h).
//
// Crash safety: an index table is built under a temporary name in DISKINFO\,
// closed, flushed to the disk and only then renamed into place, index file
// first and table last. A run killed half-way therefore never leaves a
// CDnnnnnn.DBF behind that a later run would take as " - verified."; the
// "~....DBF" temporary it leaves is removed by a later run once no builder
// holds its lock.
#include "indexing/indexer_job.h"

#include <climits>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "console/run_end.h"
#include "console/status_console.h"
#include "indexing/index_table.h"
#include "indexing/root_listing.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/system_error.h"
#include "platform/upper_case.h"
#include "tables/code4.h"
#include "tables/engine_error.h"
#include "tui/line_editor.h"

namespace cdindex {
namespace {

// Normal entries plus read-only, directory and archive ones: hidden and system
// entries and the volume label are never listed nor indexed.
constexpr uint8_t kSearchMask = kAttrReadOnly | kAttrDirectory | kAttrArchive;

constexpr char kDrivePlaceholder[] = "%DRIVE%";
constexpr char kDiskPlaceholder[] = "%DISKNUM%";

std::string StripBlanks(const std::string& text) {
  std::string::size_type first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  std::string::size_type last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Replaces the first occurrence of placeholder in text, if there is one.
void ReplaceFirst(std::string* text, const std::string& placeholder, const std::string& value) {
  std::string::size_type at = text->find(placeholder);
  if (at != std::string::npos) text->replace(at, placeholder.size(), value);
}

// The root of a drive's disk, as E:\ is written.
std::string DriveRoot(char drive) { return std::string(1, drive) + ":\\"; }

// The highest number an index table name can carry: "CD" + six digits.
constexpr int64_t kHighestIndexNumber = 999999;

// HIGHNDX as a number: a logical field reads as 0 or 1; any other field must
// hold an optional sign and decimal digits between blanks (a value that once
// did not fit its field reads "*****" and is no number).
std::optional<int64_t> HighIndexNumber(DataField& high) {
  if (f4type(high.handle()) == 'L') return high.integer();
  std::string text = StripBlanks(high.str());
  size_t i = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
  if (i == text.size() || text.size() - i > 12) return std::nullopt;
  int64_t value = 0;
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
    value = value * 10 + (text[k] - '0');
  }
  return text[0] == '-' ? -value : value;
}

// Ends the check run before a disk is registered: the message on the
// console, and a failed exit status.
[[noreturn]] void NumberingFailure(const std::string& why) {
  GlobalConsole().NewLine().Print("Aborting: ").Print(why);
  EndRun(EndMode::kFailed);
}

}  // namespace

bool IsDriveLetter(char drive) {
  return (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
}

std::string FillChangerCommand(const std::string& command_template, char drive, int32_t disk) {
  std::string line = command_template;
  ReplaceFirst(&line, kDrivePlaceholder, std::string(1, drive));
  ReplaceFirst(&line, kDiskPlaceholder, IntegerToText(disk));
  return line;
}

std::string WithOutputDiscarded(const std::string& command_line) {
  if (command_line.find('>') != std::string::npos) return command_line;
  return command_line + " > NUL";
}

IndexerJob::IndexerJob(Env& env) : env_(env), screen_image_{}, changer_table_(kChangerTable) {
  LoadChangerCommand();
}

void IndexerJob::LoadChangerCommand() {
  Database settings(kSettingsTable);
  settings.open();
  DataField& command = settings.field(kFieldChangerCommand);
  changer_command_ = StripBlanks(command.str());
  settings.close();
}

void IndexerJob::SelectDisk(char drive, int32_t disk) {
  RunCommand(FillChangerCommand(changer_command_, drive, disk));
}

int32_t IndexerJob::RunCommand(const std::string& command_line) {
  SaveRect(1, 1, kScreenColumns, kScreenRows, screen_image_);
  int32_t result = env_.RunCommand(WithOutputDiscarded(command_line));
  RestoreRect(1, 1, kScreenColumns, kScreenRows, screen_image_);
  return result;
}

void IndexerJob::CheckAndIndex() {
  changer_table_.open();
  StatusConsole& console = GlobalConsole();
  console.NewLine().NewLine().Print("Checking disk changers...");
  ClearSystemError();
  env_.MakeDirectory(kIndexFolder);
  // Usually fails for a folder that exists; a failing device or want of
  // memory is kept for the report should no table then be made in it.
  index_folder_error_ = LastSystemError();
  RemoveStaleTemporaries(env_);

  DATA4* changers = changer_table_.handle();
  // Records marked for deletion are checked like the others: skipping by
  // record number does not pass over them.
  while (!d4eof(changers)) {
    char drive = changer_table_.field(kFieldDriveLetter).firstChar();
    int32_t disk = changer_table_.field(kFieldDiskNumber).integer();
    console.NewLine().Print("Checking drive ").PrintChar(drive).PrintChar(':');
    if (disk > 0) console.Print(" Disk ").PrintInteger(disk);

    if (!IsDriveLetter(drive)) {
      // The letter would reach a shell command line: nothing is run,
      // registered or written for this row.
      console.Print(" - invalid drive letter.");
    } else {
      std::string listing = BuildRootListing(drive, disk);
      std::unique_ptr<IndexTableDraft> draft;
      std::string name = FindOrRegisterDisk(drive, listing, &draft);
      // Written back when the table next moves or closes.
      changer_table_.field(kFieldIndexFile).assign(name);
      std::string path = IndexTablePath(name);
      if (env_.FileExists(path)) {
        console.Print(" - verified.");
      } else {
        if (draft == nullptr) draft = StartIndexTable(path, drive);
        BuildIndexTable(drive, path, *draft);
      }
    }
    d4skip(changers, 1);
  }
  changer_table_.close();
}

std::string IndexerJob::BuildRootListing(char drive, int32_t disk) {
  if (disk > 0) SelectDisk(drive, disk);
  std::string listing;
  std::unique_ptr<DirSearch> search =
      env_.FindFirst(std::string(1, drive) + ":\\*.*", kSearchMask);
  if (search == nullptr) return listing;
  DirEntry entry;
  while (search->Next(&entry)) {
    if (!entry.name.empty() && entry.name[0] == '.') continue;
    listing += RootListingLine(entry);
  }
  return listing;
}

std::string IndexerJob::FindOrRegisterDisk(char drive, const std::string& root_listing,
                                           std::unique_ptr<IndexTableDraft>* draft) {
  Database disks(kRegisterTable);
  disks.open();
  DATA4* register_handle = disks.handle();
  // Held until the new disk is appended: another check run waits here, and
  // then reads the register again from its first record, so it sees this
  // run's registration before it would take a number of its own.
  d4lock_all(register_handle);
  d4top(register_handle);

  std::string name;
  bool found = false;
  // The names already handed out, so that a number is never given twice
  // (HIGHNDX set back by hand, or tables brought from elsewhere).
  std::set<std::string> taken;
  while (!d4eof(register_handle)) {
    if (disks.memo(kFieldRootDir).str() == root_listing) {
      name = StripBlanks(disks.field(kFieldIndexFile).str());
      found = true;
      break;
    }
    taken.insert(UpperAscii(StripBlanks(disks.field(kFieldIndexFile).str())));
    d4skip(register_handle, 1);
  }

  if (!found) {
    Database settings(kSettingsTable);
    settings.open();
    // Checked before anything is registered: a run that cannot name the
    // disk's table ends here with the register and HIGHNDX as they were.
    if (d4eof(settings.handle())) {
      NumberingFailure("CTL/_GSET.DBF holds no settings record: HIGHNDX is missing");
    }
    DataField& high = settings.field(kFieldHighestIndex);
    std::optional<int64_t> read = HighIndexNumber(high);
    if (!read) {
      NumberingFailure("HIGHNDX in CTL/_GSET.DBF does not hold a number (\"" +
                       StripBlanks(high.str()) + "\")");
    }
    int64_t number = *read;
    if (number < 0 || number > kHighestIndexNumber) {
      NumberingFailure("HIGHNDX in CTL/_GSET.DBF is " + std::to_string(number) +
                       ": index table numbers run from 0 to 999999");
    }
    // A number whose name is registered already or whose table exists
    // belongs to another disk: the next free one is taken instead.
    while (number <= kHighestIndexNumber &&
           (taken.count(IndexTableName(static_cast<int32_t>(number))) != 0 ||
            env_.FileExists(IndexTablePath(IndexTableName(static_cast<int32_t>(number)))))) {
      ++number;
    }
    if (number > kHighestIndexNumber) {
      NumberingFailure("no index table number is left below 1000000 (HIGHNDX in CTL/_GSET.DBF is " +
                       std::to_string(*read) + ")");
    }
    name = IndexTableName(static_cast<int32_t>(number));
    *draft = StartIndexTable(IndexTablePath(name), drive);
    high.assignInteger(static_cast<int32_t>(number + 1));
    settings.close();

    d4append_start(register_handle, 0);
    disks.field(kFieldIndexFile).assign(name);
    disks.memo(kFieldRootDir).assign(root_listing);
    d4append(register_handle);
  }

  d4unlock(register_handle);
  disks.close();
  return name;
}

void IndexerJob::IndexDirectory(const std::string& directory, Database& table,
                                std::unique_ptr<TreeWalk> walk) {
  StatusConsole& console = GlobalConsole();

  DATA4* handle = table.handle();
  // Bound once for the walk instead of by name for every file.
  DataField file_name, path, size, date;
  file_name.bind(d4field(handle, "FILENAME"));
  path.bind(d4field(handle, "PATH"));
  size.bind(d4field(handle, "SIZE"));
  date.bind(d4field(handle, "DATE"));

  // The directory being indexed, and its length before each subdirectory's
  // name was added: a deep tree costs no copy of the path per level.
  std::string current = directory;
  std::vector<size_t> outer_lengths;
  // The directory without drive letter and colon, as PATH stores it (cut at
  // its width).
  std::string path_text;
  auto set_path_text = [&] {
    path_text.assign(current, 2, static_cast<size_t>(kPathWidth));
  };
  bool started = false;

  WalkStep step;
  // A part of the tree that cannot be read for want of resources ends the
  // table: it would lack the files there.
  auto next = [&]() {
    try {
      return walk->Next(&step);
    } catch (const WalkResourceFailure& failure) {
      append_failed_ = true;
      ReportEngineError(kErrResource, "cannot read the directories of " + directory + ": " +
                                          SystemErrorText(failure.error));
      return false;
    }
  };
  while (!append_failed_ && next()) {
    switch (step.kind) {
      case WalkStep::kEnter:
        if (started) {
          outer_lengths.push_back(current.size());
          current += step.entry.name;
          current += '\\';
        }
        started = true;
        console.NewLine().Print("Indexing " + current);
        set_path_text();
        break;
      case WalkStep::kLeave:
        if (!outer_lengths.empty()) {
          current.resize(outer_lengths.back());
          outer_lengths.pop_back();
          set_path_text();
        }
        break;
      case WalkStep::kFile: {
        const DirEntry& entry = step.entry;
        // An append the engine could not make (it has reported why, e.g. a
        // full disk) leaves the table incomplete: the walk stops, and the
        // table is never put in place.
        if (d4append_start(handle, 0) != 0) {
          append_failed_ = true;
          break;
        }
        file_name.assign(entry.name);
        path.assign(path_text);
        // Sizes of 2 GB and more would turn negative as a signed value; any
        // size of 100,000,000 or more is stored as eight '*' all the same.
        size.assignInteger(entry.size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(entry.size));
        date.assign(IndexDateText(entry.date));
        if (d4append(handle) != 0) append_failed_ = true;
        break;
      }
    }
  }
}

namespace {

void RemoveTemporaryIndexTable(Env& env) {
  const std::string temporary = TemporaryIndexTablePath();
  const std::string index = IndexFilePath(temporary);
  RemoveFile(env.HostPath(temporary));
  RemoveFile(env.HostPath(index));
  // The index's journal, left when an update of it failed half-way.
  RemoveFile(env.HostPath(index.substr(0, index.size() - 4) + ".CDJ"));
}

}  // namespace

IndexTableDraft::IndexTableDraft(Env& env) : env(env), table(TemporaryIndexTablePath()) {
  // An engine error that ends the process skips the destructor.
  SetSevereExitHook([&env] { RemoveTemporaryIndexTable(env); });
}

IndexTableDraft::~IndexTableDraft() {
  SetSevereExitHook(nullptr);
  if (!placed) RemoveTemporaryIndexTable(env);
}

std::unique_ptr<IndexTableDraft> IndexerJob::StartIndexTable(const std::string& path, char drive) {
  auto draft = std::make_unique<IndexTableDraft>(env_);
  // Made and locked before the engine creates the table in it (the engine
  // truncates the same file), so no other run ever sees it without its lock.
  ClearSystemError();
  if (!draft->builder_lock.Create(env_.HostPath(TemporaryIndexTablePath())) ||
      !draft->builder_lock.LockShared(kBuilderLockByte, 1) || !CreateIndexTable(draft->table)) {
    AbortCannotCreate(path);  // the draft's files go with it
  }
  draft->walk = env_.WalkTree(DriveRoot(drive), kSearchMask);
  return draft;
}

void IndexerJob::BuildIndexTable(char drive, const std::string& path, IndexTableDraft& draft) {
  Env& env = env_;
  const std::string temporary = TemporaryIndexTablePath();
  const std::string temporary_host = env.HostPath(temporary);
  const std::string temporary_index_host = env.HostPath(IndexFilePath(temporary));
  Database& table = draft.table;
  append_failed_ = false;
  IndexDirectory(DriveRoot(drive), table, std::move(draft.walk));
  // Closed through the engine call itself, whose result tells whether the
  // last records, the header and the index reached the disk (a table the
  // engine created is synced with its index as it closes); the Database is
  // not used after this.
  const bool complete = d4close(table.handle()) == 0 && !append_failed_;
  ClearSystemError();
  // The index file first: a table without its index is never in place.
  // The folder is synced after each rename: the index's name on the disk
  // before the table's can be (a table is never in place without its index
  // after a power cut), and the table's before the run goes on to report it.
  const std::string index_host = env.HostPath(IndexFilePath(path));
  const std::string table_host = env.HostPath(path);
  draft.placed = complete && RenameFile(temporary_index_host, index_host) &&
                 SyncFolderOf(index_host) && RenameFile(temporary_host, table_host) &&
                 SyncFolderOf(table_host);
  if (!draft.placed) AbortCannotCreate(path);
}

void IndexerJob::AbortCannotCreate(const std::string& path) {
  // Out of handles or memory, a failing device: said in the system's words
  // (a severe error, which ends the run).
  int error = LastSystemError();
  if (!IsResourceError(error)) error = index_folder_error_;
  if (IsResourceError(error)) {
    ReportEngineError(kErrResource, "cannot create " + path + ": " + SystemErrorText(error));
  }
  GlobalConsole().NewLine().Print("Aborting: cannot create ").Print(path);
  env_.Sleep(3000);
  EndRun(EndMode::kKeepText);
}

}  // namespace cdindex
