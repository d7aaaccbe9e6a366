// Runs the platform test helper in a child process and collects what it printed.
#pragma once

#include <string>
#include <vector>

struct ChildResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  std::string output;  // what it wrote to stdout
  std::string errors;  // what it wrote to stderr
};

// `environment` entries ("NAME=value") are added to the test's own environment.
ChildResult RunHelper(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment = {});

// The folder of the test executable, where the helper and the probe modules are built.
std::string TestFolder();
