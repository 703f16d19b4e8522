// The working directory and the listing of a host folder, for programs that
// read the product's tables without a full-screen run (cdfind).
//
// Returns plain results and never prints. Does not map DOS names: the caller
// matches the listed names itself (Env::HostPath maps one path at a time).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cdindex {

// The names of the entries of a host folder ("." and ".." left out), in no
// particular order; nothing when the folder cannot be read.
std::optional<std::vector<std::string>> ListHostDirectory(const std::string& host_path);

// Makes host_path the working directory of the process. False when it cannot.
bool ChangeWorkingDirectory(const std::string& host_path);

}  // namespace cdindex
