// Runs the programs of the build (ksptool, qzrtoken) as separate processes, the way a
// user does: no controlling terminal, standard input from the null device, output
// collected, and an end put to a process that hangs.
#pragma once

#include <string>
#include <vector>

struct ToolRun {
  int exitCode = -1;  // -1: it did not start, or did not end by itself
  std::string output;
  std::string errors;
  bool timedOut = false;
};

// `program` is a path, or a bare name looked for on the search path; `environment`
// entries ("NAME=value") are added to (or replace those of) the test's own; `scratch` is
// a folder for the captured output.
ToolRun RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, const std::string& scratch);

// A program at the top of the build folder, named without ".exe".
std::string BuiltProgram(const std::string& name);

// The top of the build folder: one above the test executable.
std::string BuildFolder();

// True under Wine (its ntdll exports wine_get_version); false on Linux.
bool RunningUnderWine();

// Sets or removes a variable of the test process itself (the registry stand-in of the
// test's own hooks reads QZR_REGISTRY).
void SetTestEnvironment(const std::string& name, const std::string& value);
