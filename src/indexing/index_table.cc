// Index table names and creation (see index_table.h).
//
// The temporary name carries 64 random bits drawn once per process, so two
// check runs that rebuild the same disk at the same time never share files.
#include "indexing/index_table.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>

#include "platform/env.h"
#include "platform/file.h"
#include "platform/upper_case.h"

namespace cdindex {

std::string IndexTableName(int32_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return "CD" + digits + ".DBF";
}

std::string IndexTablePath(const std::string& name) {
  return std::string(kIndexFolder) + "\\" + name;
}

std::string IndexFilePath(const std::string& table_path) {
  std::string::size_type dot = table_path.rfind('.');
  std::string::size_type slash = table_path.rfind('\\');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return table_path + ".CDX";
  return table_path.substr(0, dot) + ".CDX";
}

std::string TemporaryIndexTablePath() {
  static const std::string path = [] {
    std::random_device device;
    uint64_t bits = (static_cast<uint64_t>(device()) << 32) ^ device();
    static const char kHex[] = "0123456789ABCDEF";
    std::string name = "~";
    for (int shift = 60; shift >= 0; shift -= 4) name.push_back(kHex[(bits >> shift) & 0xF]);
    return IndexTablePath(name + ".DBF");
  }();
  return path;
}

void RemoveStaleTemporaries(Env& env) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path folder = env.HostPath(kIndexFolder);
  const fs::file_time_type now = fs::file_time_type::clock::now();
  // Base names ("~0123456789ABCDEF") of old temporaries; removed after the
  // listing, not while the folder is read.
  std::set<std::string> candidates;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.size() < 5 || name[0] != '~') continue;
    std::string extension = name.substr(name.size() - 4);
    extension = UpperAscii(extension);
    if (extension != ".DBF" && extension != ".CDX" && extension != ".CDJ") continue;
    std::error_code time_error;
    fs::file_time_type written = fs::last_write_time(it->path(), time_error);
    if (time_error || now - written < std::chrono::seconds(kStaleTemporarySeconds)) continue;
    candidates.insert(name.substr(0, name.size() - 4));
  }
  for (const std::string& base : candidates) {
    const std::string table = (folder / (base + ".DBF")).string();
    File lock;
    // An index file whose table is gone has no builder either.
    if (lock.Open(table) && !lock.TryLockExclusive(kBuilderLockByte, 1)) continue;
    RemoveFile(table);
    RemoveFile((folder / (base + ".CDX")).string());
    RemoveFile((folder / (base + ".CDJ")).string());  // the index's journal, left by a kill
  }
}

bool CreateIndexTable(Database& table) {
  table.addField("FILENAME", 'C', kFileNameWidth, 0);
  table.addField("PATH", 'C', kPathWidth, 0);
  table.addField("SIZE", 'N', kSizeWidth, 0);
  table.addField("DATE", 'D', 1, 0);
  table.addTag("FILENAME", "FILENAME", nullptr, false, false);
  return table.create();
}

}  // namespace cdindex
