// libFuzzer target for the compound index reader: the input is written as a
// .CDX file and opened against the fields of an index table; when it opens,
// every tag is walked and checked, and a few records are appended, changed
// and rebuilt so that the tree code runs on whatever shape the input had.
//
// Relies only on CdxIndex and a file in the scratch folder. A crash, a sanitizer
// report or a hang is a finding; a refused file is the expected outcome for
// most inputs.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_scratch.h"
#include "tables/cdx.h"

namespace {

const std::vector<cdindex::FieldLayout> kFields = {{"FILENAME", 'C', 1, 12, 0},
                                                   {"PATH", 'C', 13, 45, 0},
                                                   {"SIZE", 'N', 58, 8, 0},
                                                   {"DATE", 'D', 66, 8, 0},
                                                   {"FLAG", 'L', 74, 1, 0}};
constexpr size_t kRecordLength = 75;

std::vector<uint8_t> Record(const char* name, const char* size, char flag) {
  std::string r(kRecordLength, ' ');
  r.replace(1, std::string(name).size(), name);
  r.replace(66 - std::string(size).size(), std::string(size).size(), size);
  r.replace(66, 8, "19950307");
  r[74] = flag;
  return std::vector<uint8_t>(r.begin(), r.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = cdindex::FuzzScratchFolder() + "/F.CDX";
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);

  std::string error;
  auto index = cdindex::CdxIndex::Open(path, kFields, false, &error);
  if (!index) return 0;
  for (const cdindex::TagSpec& tag : index->Tags()) index->Walk(tag.name);
  if (!index->Check().empty()) __builtin_trap();  // Open accepted a file its own check refuses

  std::vector<std::vector<uint8_t>> records = {Record("README.TXT", "1234", 'T'),
                                               Record("A.TXT", "5", 'F'),
                                               Record("SETUP.EXE", "-3", 'T')};
  uint32_t base = 1000;
  for (uint32_t i = 0; i < records.size(); ++i) {
    if (!index->Append(base + i, records[i].data())) return 0;
  }
  if (!index->Update(base, records[0].data(), records[1].data())) return 0;
  std::string problem = index->Check();
  if (!problem.empty()) {
    std::fprintf(stderr, "check after changes: %s\n", problem.c_str());
    __builtin_trap();
  }
  if (!index->Flush()) return 0;
  index = cdindex::CdxIndex::Open(path, kFields, false, &error);
  if (!index) {
    std::fprintf(stderr, "reopen after changes: %s\n", error.c_str());
    __builtin_trap();
  }
  index->Rebuild(static_cast<uint32_t>(records.size()),
                 [&](uint32_t r) { return records[r - 1].data(); });
  if (!index->Check().empty()) __builtin_trap();
  return 0;
}
