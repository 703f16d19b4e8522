// Shared by the table fuzz targets: the scratch folder as working folder, the engine's
// report hook that lets a run go on through damaged files, and a walk that
// opens a table, visits every record, reads every field and memo, then
// appends, marks, packs and closes.
//
// Relies on the real Env (files in the scratch folder); no OS headers here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_scratch.h"
#include "platform/env.h"
#include "tables/code4.h"
#include "tables/engine_error.h"

namespace cdindex {

inline void FuzzSetUpOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  std::filesystem::current_path(FuzzScratchFolder());
  // Reports are counted, not shown: the walk goes on after each.
  SetEngineReportHook([](int, const std::string&) {});
}

inline void FuzzWriteFile(const char* name, const uint8_t* data, size_t size) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline void FuzzWalkTable(const char* name) {
  CODE4 code;
  code4init(&code, TheEnv());
  code.errOpen = false;
  DATA4* d = d4open(&code, name);
  if (d != nullptr) {
    // Fields looked up once; each value and memo is copied whole, so that
    // the sanitizer checks every byte the engine hands out lies inside its
    // buffer (a copy is checked at once; a loop per byte is slow).
    static const char* kNames[] = {"NAME", "NOTES", "NUM", "DAY", "OK", "MEMO", "FILENAME"};
    FIELD4* fields[sizeof kNames / sizeof kNames[0]];
    for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) fields[i] = d4field(d, kNames[i]);
    std::string copy;
    int32_t count = d4reccount(d);
    int visited = 0;
    for (int r = d4top(d); r == 0 && !d4eof(d) && visited <= count; r = d4skip(d, 1), ++visited) {
      for (FIELD4* f : fields) {
        if (f == nullptr) continue;
        copy.assign(f4ptr(f), static_cast<size_t>(f4len(f)));
        if (f4type(f) == 'M') copy.assign(f4memo_ptr(f), f4memo_len(f));
      }
      d4deleted(d);
    }
    // Writes on a damaged but accepted table: append, mark, rewrite a memo, pack.
    if (d4append_blank(d) == 0) {
      d4delete(d);
      FIELD4* memo = d4field(d, "NOTES");
      if (memo != nullptr && f4type(memo) == 'M') f4memo_assign(memo, "fuzz", 4);
      d4go(d, 1);
      d4pack(d);
    }
    d4close(d);
  }
  code4initUndo(&code);
}

}  // namespace cdindex
