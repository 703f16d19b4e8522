// libFuzzer target for the table reader: the input is the table file (.DBF);
// a small sound memo file lies beside it so that memo fields lead somewhere.
// The walk must never read outside a file, crash or loop.

#include <cstdint>
#include <string>

#include "fuzz_table_walk.h"

namespace {

// A memo file with 64-byte blocks and memos at blocks 8 ("first") and 9.
std::string SoundMemoFile() {
  std::string fpt(640, '\0');
  fpt[3] = 10;
  fpt[7] = 0x40;
  fpt[512 + 3] = 1;
  fpt[516 + 3] = 5;
  fpt.replace(520, 5, "first");
  fpt[576 + 3] = 1;
  fpt[580 + 3] = 6;
  fpt.replace(584, 6, "second");
  return fpt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cdindex::FuzzSetUpOnce();
  static const std::string memo = SoundMemoFile();
  cdindex::FuzzWriteFile("F.DBF", data, size);
  cdindex::FuzzWriteFile("F.FPT", reinterpret_cast<const uint8_t*>(memo.data()), memo.size());
  std::remove("F.CDX");
  cdindex::FuzzWalkTable("F.DBF");
  return 0;
}
