// Test fixture for the check run: a scratch working directory with the three
// control tables made through the table classes, a FakeEnv holding the disks,
// and readers for what the run leaves in the tables.
//
// Header only, so that it is not a test program of its own. Control tables are
// made with the installer's widths unless a test asks for others.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "console/status_console.h"
#include "support/fake_env.h"
#include "tables/code4.h"
#include "tables/database.h"
#include "tui/screen.h"

namespace cdindex {

struct FieldDefinition {
  const char* name;
  char type;
  int width;
};

struct IndexRecord {
  std::string filename, path, size, date;  // raw field texts, full width
};

inline bool operator==(const IndexRecord& a, const IndexRecord& b) {
  return a.filename == b.filename && a.path == b.path && a.size == b.size && a.date == b.date;
}

inline std::ostream& operator<<(std::ostream& out, const IndexRecord& r) {
  return out << "[" << r.filename << "|" << r.path << "|" << r.size << "|" << r.date << "]";
}

// Pads text with blanks on the right to width (as a character field holds it).
inline std::string Padded(const std::string& text, size_t width) {
  std::string padded = text.substr(0, width);
  padded.resize(width, ' ');
  return padded;
}

inline IndexRecord Rec(const std::string& filename, const std::string& path,
                       const std::string& size, const std::string& date) {
  std::string right_size = size.size() < 8 ? std::string(8 - size.size(), ' ') + size : size;
  return IndexRecord{Padded(filename, 12), Padded(path, 45), right_size, date};
}

class CheckRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScreen();
    StatusConsole& console = GlobalConsole();
    console.SetArea(1, 1, 80, 25);
    console.SetPosition(1, 1);
    console.SetEcho(true);
    CODE4& code = GlobalCode4();
    code4init(&code, TheEnv());
    code.errOpen = false;
    code.safety = false;
    std::filesystem::create_directory("CTL");
  }

  void TearDown() override {
    code4initUndo(&GlobalCode4());
    GlobalConsole().SetEcho(false);
  }

  static void CreateTable(const char* path, const std::vector<FieldDefinition>& fields) {
    Database table(path);
    for (const FieldDefinition& f : fields) table.addField(f.name, f.type, f.width, 0);
    ASSERT_TRUE(table.create()) << path;
    table.close();
  }

  // The installer's tables, with one settings record.
  void Install(const std::string& command_template, int32_t high, char high_type = 'N',
               int high_width = 8, char disk_type = 'N', int disk_width = 3) {
    CreateTable("CTL\\_GSET.DBF", {{"XDISK_CMD", 'C', 254}, {"HIGHNDX", high_type, high_width}});
    CreateTable("CTL\\_CDNDX.DBF", {{"ROOTDIR", 'M', 10}, {"NDXFILE", 'C', 12}});
    CreateTable("CTL\\_MDC.DBF",
                {{"DRIVELTR", 'C', 1}, {"DISKNUM", disk_type, disk_width}, {"NDXFILE", 'C', 12}});
    Database settings("CTL\\_GSET.DBF");
    ASSERT_TRUE(settings.open());
    d4append_blank(settings.handle());
    settings.field("XDISK_CMD").assign(command_template);
    settings.field("HIGHNDX").assignInteger(high);
    settings.close();
  }

  // Appends a changer row; disk_text is stored as written (a logical DISKNUM
  // takes "T" or "F").
  static void AddChanger(const std::string& drive, const std::string& disk_text,
                         bool deleted = false) {
    Database changers("CTL\\_MDC.DBF");
    ASSERT_TRUE(changers.open());
    d4append_blank(changers.handle());
    changers.field("DRIVELTR").assign(drive);
    DataField& disk = changers.field("DISKNUM");
    if (f4type(disk.handle()) == 'L') {
      disk.assign(disk_text);
    } else {
      disk.assignInteger(std::stoi(disk_text));
    }
    if (deleted) d4delete(changers.handle());
    changers.close();
  }
  static void AddChanger(const std::string& drive, int32_t disk, bool deleted = false) {
    AddChanger(drive, std::to_string(disk), deleted);
  }

  static int32_t Highndx() {
    Database settings("CTL\\_GSET.DBF");
    settings.open();
    int32_t value = settings.field("HIGHNDX").integer();
    settings.close();
    return value;
  }

  static void SetHighndx(int32_t value) {
    Database settings("CTL\\_GSET.DBF");
    settings.open();
    settings.field("HIGHNDX").assignInteger(value);
    settings.close();
  }

  // (ROOTDIR, NDXFILE stripped) of every registered disk, in record order.
  static std::vector<std::pair<std::string, std::string>> Registered() {
    std::vector<std::pair<std::string, std::string>> rows;
    Database disks("CTL\\_CDNDX.DBF");
    disks.open();
    while (!d4eof(disks.handle())) {
      std::string root = disks.memo("ROOTDIR").str();
      std::string name = disks.field("NDXFILE").str();
      name.erase(name.find_last_not_of(' ') + 1);
      rows.emplace_back(root, name);
      d4skip(disks.handle(), 1);
    }
    disks.close();
    return rows;
  }

  // NDXFILE of every changer row, blanks stripped.
  static std::vector<std::string> ChangerNames() {
    std::vector<std::string> names;
    Database changers("CTL\\_MDC.DBF");
    changers.open();
    while (!d4eof(changers.handle())) {
      std::string name = changers.field("NDXFILE").str();
      name.erase(name.find_last_not_of(' ') + 1);
      names.push_back(name);
      d4skip(changers.handle(), 1);
    }
    changers.close();
    return names;
  }

  static std::vector<IndexRecord> IndexRecords(const std::string& name) {
    std::vector<IndexRecord> records;
    Database table("DISKINFO\\" + name);
    EXPECT_TRUE(table.open()) << name;
    if (table.handle() == nullptr) return records;
    while (!d4eof(table.handle())) {
      IndexRecord r;
      r.filename = table.field("FILENAME").str();
      r.path = table.field("PATH").str();
      r.size = table.field("SIZE").str();
      r.date = table.field("DATE").str();
      records.push_back(r);
      d4skip(table.handle(), 1);
    }
    table.close();
    return records;
  }

  // A record's fields, one after the other.
  static std::string Joined(const IndexRecord& r) { return r.filename + r.path + r.size + r.date; }

  // The records of each registered disk's index table in place (each record
  // its fields joined, the records sorted), by the root listing of the disk.
  static std::map<std::string, std::vector<std::string>> Catalogue() {
    std::map<std::string, std::vector<std::string>> catalogue;
    for (const auto& [listing, name] : Registered()) {
      if (!std::filesystem::exists("DISKINFO/" + name)) continue;
      std::vector<std::string> records;
      for (const IndexRecord& r : IndexRecords(name))
        records.push_back(Joined(r));
      std::sort(records.begin(), records.end());
      catalogue[listing] = records;
    }
    return catalogue;
  }

  // Names of the files in DISKINFO/, sorted.
  static std::vector<std::string> IndexFolder() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("DISKINFO"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDir scratch_;
  ScopedFakeEnv env_;
};

}  // namespace cdindex
