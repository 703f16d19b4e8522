// Shared by the table fuzz targets: a scratch folder made once, the engine's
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

#include "platform/env.h"
#include "tables/code4.h"
#include "tables/engine_error.h"

namespace cdindex {

inline void FuzzSetUpOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  char tmpl[] = "/tmp/table-fuzz-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  std::filesystem::current_path(tmpl);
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
    volatile unsigned sink = 0;
    int32_t count = d4reccount(d);
    int visited = 0;
    static const char* kNames[] = {"NAME", "NOTES", "NUM", "DAY", "OK", "MEMO", "FILENAME"};
    for (int r = d4top(d); r == 0 && !d4eof(d) && visited <= count; r = d4skip(d, 1), ++visited) {
      for (const char* field_name : kNames) {
        FIELD4* f = d4field(d, field_name);
        if (f == nullptr) continue;
        const char* p = f4ptr(f);
        for (int i = 0; i < f4len(f); ++i) sink = sink + static_cast<unsigned char>(p[i]);
        if (f4type(f) == 'M') {
          const char* m = f4memo_ptr(f);
          uint32_t n = f4memo_len(f);
          for (uint32_t i = 0; i < n; ++i) sink = sink + static_cast<unsigned char>(m[i]);
        }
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
