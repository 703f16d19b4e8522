// LinuxEnv: the Env of a real run on Linux.
#pragma once

#include "platform/env.h"

namespace cdindex {

// The process-wide LinuxEnv.
Env& DefaultLinuxEnv();

}  // namespace cdindex
