// The scratch folder of a fuzz target, made once per process. It lies in
// memory (/dev/shm) where the host has one: the engine syncs what it writes,
// and on a disk those syncs, not the code under test, would set the pace.
// The folder is removed when the fuzzer ends normally.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace cdindex {

inline const std::string& FuzzScratchFolder() {
  static const std::string folder = [] {
    std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm/fuzz-XXXXXX" : "/tmp/fuzz-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    static std::string made;  // outlives the handler below: constructed first
    made = tmpl;
    atexit([] { std::filesystem::remove_all(made); });
    return tmpl;
  }();
  return folder;
}

}  // namespace cdindex
