// Index table names and creation (see index_table.h).
//
// The temporary name carries 64 random bits drawn once per process, so two
// check runs that rebuild the same disk at the same time never share files.
#include "indexing/index_table.h"

#include <random>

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

bool CreateIndexTable(Database& table) {
  table.addField("FILENAME", 'C', kFileNameWidth, 0);
  table.addField("PATH", 'C', kPathWidth, 0);
  table.addField("SIZE", 'N', kSizeWidth, 0);
  table.addField("DATE", 'D', 1, 0);
  table.addTag("FILENAME", "FILENAME", nullptr, false, false);
  return table.create();
}

}  // namespace cdindex
