// System error numbers and texts (see system_error.h).

#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

namespace cdindex {

int LastSystemError() { return errno; }
void ClearSystemError() { errno = 0; }

std::string SystemErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be the buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return text != nullptr ? text : "error " + std::to_string(error);
}

std::string OutOfMemoryText() { return SystemErrorText(ENOMEM); }

bool IsResourceError(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == EIO ||
         error == ENOSPC || error == EDQUOT || error == ENOBUFS;
}

}  // namespace cdindex
