// libFuzzer target for the memo reader: the input is the memo file (.FPT) of
// a sound table whose records point at blocks 0 to 40 and at large numbers.
// Reading every memo must never read outside the file, crash or loop.

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_table_walk.h"

namespace {

// T.DBF: NAME C 8, NOTES M; one record per block number below.
std::string SoundTable() {
  const char* blocks[] = {"          ", "         0", "         1", "         4", "         7",
                          "         8", "         9", "        10", "        16", "        40",
                          "     65535", "4294967295"};
  const int count = sizeof blocks / sizeof blocks[0];
  const int header = 32 + 2 * 32 + 1;
  const int reclen = 1 + 8 + 10;
  std::string t(header + count * reclen + 1, '\0');
  t[0] = static_cast<char>(0xF5);
  t[4] = static_cast<char>(count);
  t[8] = static_cast<char>(header);
  t[10] = static_cast<char>(reclen);
  t.replace(32, 4, "NAME");
  t[32 + 11] = 'C';
  t[32 + 16] = 8;
  t.replace(64, 5, "NOTES");
  t[64 + 11] = 'M';
  t[64 + 16] = 10;
  t[96] = 0x0D;
  for (int i = 0; i < count; ++i) {
    t.replace(header + i * reclen, reclen, std::string(" RECORD  ") + blocks[i]);
  }
  t[header + count * reclen] = 0x1A;
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cdindex::FuzzSetUpOnce();
  static const std::string table = SoundTable();
  cdindex::FuzzWriteFile("T.DBF", reinterpret_cast<const uint8_t*>(table.data()), table.size());
  cdindex::FuzzWriteFile("T.FPT", data, size);
  std::remove("T.CDX");
  cdindex::FuzzWalkTable("T.DBF");
  return 0;
}
