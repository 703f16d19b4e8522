// The power-cut sweep: runs an operation once to count its file operations,
// then, for every operation (or a sample), starts again from the same state,
// cuts the power before that operation (PowerLossFileSystem), reboots onto
// what the disk kept, runs the normal program step that follows, and checks
// what a user relies on.
//
// The number of cut points comes from CDINDEX_POWER_CUTS: "all", or a count
// sampled evenly across the operations (default 40, which CI runs);
// bench/power_loss_sweep.sh runs them all. CDINDEX_POWER_SEED varies what
// the disk keeps of the unsynced writes at each cut.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/fake_env.h"
#include "support/power_loss_fs.h"
#include "tables/engine_error.h"

namespace cdindex {

struct PowerScenario {
  std::string name;
  std::function<void()> prepare;       // the state before, made on the plain host
  std::function<void()> act;           // what the power cut interrupts
  std::function<void()> recover;       // the next normal run, after the reboot
  std::function<std::string()> check;  // "" when all is well, else what is wrong
};

struct SweepReport {
  uint64_t operations = 0;
  size_t cuts = 0;
  std::vector<std::string> failures;
};

// The cut points for a run of `operations` operations.
inline std::vector<uint64_t> CutPoints(uint64_t operations) {
  const char* wanted = std::getenv("CDINDEX_POWER_CUTS");
  std::string text = wanted ? wanted : "40";
  std::vector<uint64_t> points;
  if (text == "all") {
    for (uint64_t n = 1; n <= operations; ++n) points.push_back(n);
  } else {
    uint64_t count = std::max<uint64_t>(1, std::strtoull(text.c_str(), nullptr, 10));
    count = std::min(count, operations);
    for (uint64_t i = 0; i < count; ++i) points.push_back(1 + i * operations / count);
  }
  points.push_back(0);  // and once after the whole operation, nothing more synced
  return points;
}

// Runs the scenario with a cut before each chosen operation. Engine errors
// reported during the recovery or the check count as failures.
inline SweepReport RunPowerSweep(FakeEnv& env, const PowerScenario& scenario) {
  SweepReport report;
  std::vector<std::string> engine_errors;
  SetEngineReportHook([&engine_errors](int number, const std::string& text) {
    engine_errors.push_back("Error " + std::to_string(number) + ": " + text);
  });
  auto one = [&](uint64_t cut, uint32_t seed, uint64_t* counted) -> std::string {
    ScratchDir dir;
    {
      // Made through a layer too, only so that the host is not asked to sync.
      PowerLossFileSystem before(dir.path());
      env.files = &before;
      scenario.prepare();
      env.files = nullptr;
    }
    PowerLossFileSystem layer(dir.path());
    layer.CutPowerBefore(cut, seed);
    env.files = &layer;
    engine_errors.clear();
    try {
      scenario.act();
    } catch (...) {
    }
    env.files = nullptr;
    if (counted) *counted = layer.operations();
    std::string before = cut > 0 && cut <= layer.log().size() + 1
                             ? (cut >= 2 ? " after '" + layer.log()[cut - 2] + "'" : std::string(" at the start"))
                             : std::string();
    layer.Reboot();
    engine_errors.clear();
    std::string problem;
    PowerLossFileSystem after(dir.path());
    env.files = &after;
    try {
      scenario.recover();
      problem = scenario.check();
    } catch (...) {
      problem = "the recovery run ended early";
    }
    env.files = nullptr;
    if (problem.empty() && !engine_errors.empty()) problem = engine_errors.front();
    if (problem.empty()) return problem;
    return scenario.name + ": cut before operation " + std::to_string(cut) + before + " (seed " +
           std::to_string(seed) + "): " + problem;
  };
  const char* seed_text = std::getenv("CDINDEX_POWER_SEED");
  const uint32_t base_seed = 17 + (seed_text ? static_cast<uint32_t>(std::strtoul(seed_text, nullptr, 10)) * 7919u : 0u);
  std::string clean = one(0, base_seed, &report.operations);
  if (!clean.empty()) report.failures.push_back(clean);
  for (uint64_t cut : CutPoints(report.operations)) {
    ++report.cuts;
    std::string problem = one(cut, static_cast<uint32_t>(cut * 2654435761u + base_seed), nullptr);
    if (!problem.empty()) report.failures.push_back(problem);
  }
  SetEngineReportHook(nullptr);
  std::printf("[ power-loss ] %s: %llu operations, %zu cut points, %zu failures\n",
              scenario.name.c_str(), static_cast<unsigned long long>(report.operations), report.cuts,
              report.failures.size());
  return report;
}

// The independent readers over the product folder in the current directory:
// "" when both pass.
inline std::string IndependentReaders() {
  const char* source = std::getenv("CDINDEX_SOURCE");
  if (source == nullptr) return "";
  std::string robust = std::string(source) + "/tests/robustness/";
  auto run = [](const std::string& command) -> std::string {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return "cannot run " + command;
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    if (pclose(pipe) == 0) return "";
    std::string::size_type fail = out.find("FAIL");
    return command.substr(0, command.find(' ')) + ": " +
           out.substr(fail == std::string::npos ? 0 : fail, 300);
  };
  std::string problem = run("/usr/bin/python3 " + robust + "verify_tables.py . --allow-temporaries");
  if (problem.empty()) problem = run("perl " + robust + "verify_index.pl .");
  return problem;
}

}  // namespace cdindex
