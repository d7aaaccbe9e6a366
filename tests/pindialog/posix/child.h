// Runs a piece of a test in a child process that is the leader of a new session: with
// no controlling terminal at all, or with a pseudo-terminal that the test types into.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pindialog/pin_dialog_abi.h"

// What the child reports back through a pipe.
struct ChildReport {
  uint32_t status = 0xFFFFFFFF;
  uint32_t length = 0xFFFFFFFF;
  char pin[DLG_PIN_BUFFER_SIZE] = {};
  uint8_t guardsIntact = 0;
  uint8_t holdsNoPin = 0;
  uint8_t terminalRestored = 0;  // echo and line editing back on after the prompt
};

// Keys the test types once the terminal has shown `waitFor`.
struct TerminalStep {
  std::string waitFor;
  std::string keys;
};

struct ChildSession {
  bool withTerminal = false;
  std::vector<TerminalStep> steps;
  bool hangUpAfterSteps = false;  // close the terminal instead of letting the child finish
  bool pinFileSet = false;        // QZR_PIN_FILE, set or removed in the child
  std::string pinFile;
};

struct ChildResult {
  bool reported = false;  // the child ran its body and reported
  ChildReport report;
  std::string terminalOutput;
  std::string errorOutput;
};

ChildResult RunInChild(const ChildSession& session, const std::function<ChildReport()>& body);
