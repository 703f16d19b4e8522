// Helpers shared by the table engine's tests: files as byte strings, hex
// dumps for failure messages, a scratch directory with a fake Env, and an Env
// whose output also reaches standard error (for death tests).
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "support/fake_env.h"

namespace cdindex {

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// "offset: expected xx, got yy" for the first differing byte, or "".
inline std::string FirstDifference(const std::string& expected, const std::string& got) {
  size_t n = std::min(expected.size(), got.size());
  for (size_t i = 0; i < n; ++i) {
    if (expected[i] != got[i]) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "offset 0x%zX: expected %02X, got %02X", i,
                    static_cast<unsigned char>(expected[i]), static_cast<unsigned char>(got[i]));
      return buf;
    }
  }
  if (expected.size() != got.size()) {
    return "size: expected " + std::to_string(expected.size()) + ", got " + std::to_string(got.size());
  }
  return "";
}

inline void PutLe16(std::string* s, size_t at, uint32_t v) {
  (*s)[at] = static_cast<char>(v & 0xFF);
  (*s)[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void PutLe32(std::string* s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void PutBe32(std::string* s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>((v >> (8 * (3 - i))) & 0xFF);
}

// A FakeEnv whose output is also written to standard error, and whose key
// waits end at once (input closed): a death test can match the report.
class StderrEnv : public FakeEnv {
 public:
  StderrEnv() { input_closed_when_empty = true; }
  void WriteOutput(const std::string& text) override {
    FakeEnv::WriteOutput(text);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }
  void WriteOutputText(const std::string& text) override { WriteOutput(text); }
};

class ScopedStderrEnv {
 public:
  ScopedStderrEnv() : previous_(SetEnv(&env_)) {}
  ~ScopedStderrEnv() { SetEnv(previous_); }
  StderrEnv& env() { return env_; }

 private:
  StderrEnv env_;
  Env* previous_;
};

}  // namespace cdindex
