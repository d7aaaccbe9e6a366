// ksptool: a command-line CNG client of the Korvane Key Storage Provider. It loads the
// provider library and drives its function table the way the CNG router does.
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "tools/ksptool/commands.h"
#include "tools/ksptool/host_system.h"
#include "tools/ksptool/tool_failure.h"

namespace {

void PrintHelp(std::ostream& out) {
  out << "usage: ksptool [--provider PATH] COMMAND [ARGUMENTS]\n\n"
         "A CNG client of the Korvane Key Storage Provider: loads the provider library (by\n"
         "default qzrcng.dll, or libqzrcng.so on Linux, beside ksptool), takes its key storage\n"
         "function table from GetKeyStorageInterface and drives it as the CNG router does.\n\n"
         "Commands:\n";
  // The list comes from the same module that FindCommand belongs to, so the help needs no change
  // here when a command is added to the table.
  for (const CommandInfo& command : CommandTable()) {
    out << "  " << command.usage << "\n      " << command.summary << "\n";
  }
  out << "\nOptions of every command:\n"
         "  --provider PATH   the provider library to load instead of the one beside ksptool\n"
         "  --help            this text\n\n"
         "Environment (Linux): QZR_REGISTRY names the registry file the provider reads its\n"
         "configuration from; QZR_SOFTTOKEN_DIR the software token's folder; QZR_PIN_FILE a\n"
         "file holding the PIN when no terminal can be asked.\n\n"
         "Exit codes:\n"
         "  0  success\n"
         "  1  the provider (or the token behind it) answered a failure status\n"
         "  2  the command line is wrong (unknown command or option, bad value, unknown hash)\n"
         "  3  a file is missing, cannot be read or written, or its contents are damaged\n"
         "  4  the provider library cannot be loaded or lacks an entry point\n"
         "  5  a check did not hold (signature, round trip, demo step)\n"
         "  6  ksptool itself failed\n";
}

// --provider and --help may stand anywhere before "--"; the rest belongs to the command.
struct GlobalOptions {
  // Empty when the option was not given; it is passed on to CToolContext as it is.
  std::string provider;
  bool help = false;
  // The command's name first, then its arguments in their order, including a "--".
  std::vector<std::string> rest;
};

GlobalOptions TakeGlobalOptions(int argc, char** argv) {
  GlobalOptions options;
  bool passThrough = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // The "--" itself fails the tests below and is kept in rest. With `--provider=a.dll sign --
    // --help`, provider is "a.dll", rest is "sign", "--", "--help", and help stays false.
    if (!passThrough && argument == "--") passThrough = true;
    if (!passThrough && (argument == "--help" || argument == "-h")) {
      options.help = true;
    } else if (!passThrough && argument == "--provider") {
      if (i + 1 >= argc) FailUsage("option --provider needs a value");
      // The next argument is taken whatever it looks like, and ++i keeps the loop from seeing it
      // again. When the option is repeated, the last one wins.
      options.provider = argv[++i];
    } else if (!passThrough && argument.compare(0, 11, "--provider=") == 0) {
      options.provider = argument.substr(11);
      if (options.provider.empty()) FailUsage("option --provider needs a value");
    } else {
      options.rest.push_back(argument);
    }
  }
  return options;
}

int Run(int argc, char** argv) {
  const GlobalOptions options = TakeGlobalOptions(argc, argv);
  // Help wins over any command, so `sign --help` prints this text and runs nothing. Asked for, it
  // is output with exit code 0; a missing command sends it to the error stream with the usage
  // code.
  if (options.help || options.rest.empty()) {
    PrintHelp(options.help ? std::cout : std::cerr);
    return options.help ? kExitSuccess : kExitUsage;
  }
  const CommandInfo* command = FindCommand(options.rest[0]);
  if (!command) FailUsage("unknown command \"" + options.rest[0] + "\" (see ksptool --help)");
  const std::vector<std::string> arguments(options.rest.begin() + 1, options.rest.end());
  // The command and its options are checked before the context is built, so a wrong command line
  // is reported first.
  const CCommandLine line = CCommandLine::Parse(arguments, command->options);
  CToolContext context(std::cout, options.provider);
  command->run(context, line);
  // run reports no result, so a command that fails has to throw; returning normally means exit
  // code 0.
  return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before anything is written.
  host_system::UseBinaryStandardStreams();
  try {
    return Run(argc, argv);
  } catch (const CToolFailure& failure) {
    // Puts results already written ahead of the error message when both streams go to the same
    // place.
    std::cout.flush();
    std::cerr << "ksptool: " << failure.what() << "\n";
    return failure.Code();
  } catch (const std::bad_alloc&) {
    std::cerr << "ksptool: out of memory\n";
    return kExitInternal;
  } catch (const std::exception& error) {
    std::cerr << "ksptool: internal error: " << error.what() << "\n";
    return kExitInternal;
  }
}
