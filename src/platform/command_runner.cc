// Runs the changer command line. The only translation from the DOS command
// interpreter is the null device: "NUL" as a redirection target becomes
// /dev/null. The scan of the line knows just enough of the shell's quoting
// to find redirection operators and their target words.
#include "platform/command_runner.h"
#include "platform/upper_case.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace cdindex {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Characters that end an unquoted shell word.
bool EndsWord(char c) {
  return IsBlank(c) || c == '\n' || std::string_view(";&|<>()").find(c) != std::string_view::npos;
}

bool IsNulTarget(std::string_view word) {
  if (word.size() == 4 && word[3] == ':') word.remove_suffix(1);
  if (word.size() != 3) return false;
  return EqualIgnoringCase(word, "NUL");
}

}  // namespace

std::string RewriteNulRedirections(const std::string& line) {
  std::string out;
  out.reserve(line.size() + 16);
  size_t i = 0;
  bool word_start = true;  // a '#' here starts a comment
  while (i < line.size()) {
    const char c = line[i];
    if (c == '\'') {  // single quotes: copied as they are up to the closing quote
      const size_t end = line.find('\'', i + 1);
      const size_t stop = end == std::string::npos ? line.size() : end + 1;
      out.append(line, i, stop - i);
      i = stop;
      word_start = false;
      continue;
    }
    if (c == '"') {  // double quotes: a backslash escapes the next character
      size_t j = i + 1;
      while (j < line.size() && line[j] != '"') j += (line[j] == '\\') ? 2 : 1;
      const size_t stop = std::min(line.size(), j + 1);
      out.append(line, i, stop - i);
      i = stop;
      word_start = false;
      continue;
    }
    if (c == '\\') {
      const size_t stop = std::min(line.size(), i + 2);
      out.append(line, i, stop - i);
      i = stop;
      word_start = false;
      continue;
    }
    if (c == '#' && word_start) {  // a comment runs to the end of the line
      const size_t end = line.find('\n', i);
      const size_t stop = end == std::string::npos ? line.size() : end;
      out.append(line, i, stop - i);
      i = stop;
      continue;
    }
    if (c != '>' && c != '<') {
      out.push_back(c);
      word_start = EndsWord(c);
      ++i;
      continue;
    }
    // A redirection operator: <, <<, <>, <&, >, >>, >|, >&.
    size_t j = i + 1;
    bool here_document = false;
    if (j < line.size()) {
      const char next = line[j];
      if (c == '<' && next == '<') {
        here_document = true;
        ++j;
        if (j < line.size() && line[j] == '-') ++j;
      } else if ((c == '>' && (next == '>' || next == '|')) || next == '&' ||
                 (c == '<' && next == '>')) {
        ++j;
      }
    }
    while (j < line.size() && IsBlank(line[j])) ++j;
    size_t word_end = j;
    while (word_end < line.size() && !EndsWord(line[word_end])) ++word_end;
    out.append(line, i, j - i);  // the operator and the blanks after it
    const std::string_view word(line.data() + j, word_end - j);
    if (!here_document && IsNulTarget(word))
      out += "/dev/null";
    else
      out.append(word);
    i = word_end;
    word_start = false;
  }
  return out;
}

int RunShellCommand(const std::string& command_line, bool discard_error_output) {
  const std::string line = RewriteNulRedirections(command_line);
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  int null_fd = -1;
  if (discard_error_output) {
    null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) return -1;
  }
  const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
  const pid_t pid = fork();
  if (pid < 0) {
    if (null_fd >= 0) close(null_fd);
    return -1;
  }
  if (pid == 0) {
    if (null_fd >= 0) dup2(null_fd, STDERR_FILENO);
    execv("/bin/sh", const_cast<char* const*>(argv));
    _exit(127);
  }
  if (null_fd >= 0) close(null_fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace cdindex
