// The system's error texts and which failures count as resources refused
// (reported in the system's words) rather than a missing or refused file.
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace cdindex {
namespace {

TEST(SystemErrorTest, ResourceErrorsAndTheirTexts) {
  struct Case {
    int error;
    bool resource;
    const char* text;
  } cases[] = {
      {EMFILE, true, "Too many open files"},
      {ENFILE, true, "Too many open files in system"},
      {ENOMEM, true, "Cannot allocate memory"},
      {EIO, true, "Input/output error"},
      {ENOSPC, true, "No space left on device"},
      {ENOENT, false, "No such file or directory"},
      {EACCES, false, "Permission denied"},
      {EROFS, false, "Read-only file system"},
      {0, false, "Success"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsResourceError(c.error), c.resource) << c.text;
    EXPECT_EQ(SystemErrorText(c.error), c.text);
  }
  EXPECT_EQ(OutOfMemoryText(), "Cannot allocate memory");
}

TEST(SystemErrorTest, LastErrorIsTheCallsAndCanBeCleared) {
  errno = EMFILE;
  EXPECT_EQ(LastSystemError(), EMFILE);
  ClearSystemError();
  EXPECT_EQ(LastSystemError(), 0);
}

}  // namespace
}  // namespace cdindex
