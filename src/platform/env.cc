#include "platform/env.h"

#include "platform/linux_env.h"

namespace cdindex {
namespace {
Env* current_env = nullptr;
}  // namespace

Env& TheEnv() {
  if (current_env == nullptr) current_env = &DefaultLinuxEnv();
  return *current_env;
}

Env* SetEnv(Env* env) {
  Env* previous = current_env;
  current_env = env;
  return previous;
}

}  // namespace cdindex
