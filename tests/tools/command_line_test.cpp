// What ksptool says about its own command line: the help with every command and the
// exit codes, and a clear refusal of what it cannot read.
#include "tool_test_fixture.h"

namespace {

using CommandLineTest = CToolTest;

TEST_F(CommandLineTest, HelpNamesEveryCommandAndTheExitCodes) {
  const ToolRun run = Ksptool({"--help"});
  EXPECT_EXIT_CODE(run, 0);
  for (const char* command : {"info", "create NAME", "show NAME", "export NAME", "sign NAME FILE",
                              "verify NAME FILE SIGFILE", "encrypt NAME FILE", "decrypt NAME FILE",
                              "set-cert NAME CERTFILE", "self-sign NAME", "register", "unregister",
                              "configure", "demo"}) {
    EXPECT_NE(run.output.find(command), std::string::npos) << command;
  }
  // The codes are searched with their two leading spaces and the start of their text, so a digit
  // elsewhere in the help does not count.
  EXPECT_NE(run.output.find("Exit codes:"), std::string::npos);
  for (const char* code : {"  0  success", "  1  the provider", "  2  the command line", "  3  a file",
                           "  4  the provider library", "  5  a check", "  6  ksptool itself"}) {
    EXPECT_NE(run.output.find(code), std::string::npos) << code;
  }
}

TEST_F(CommandLineTest, NoCommandShowsTheHelpAsAUsageError) {
  // The same help as --help gives, but on the error stream and with exit code 2, so a script that
  // forgot the command does not take it for success.
  const ToolRun run = Ksptool({});
  EXPECT_EXIT_CODE(run, 2);
  EXPECT_NE(run.errors.find("usage: ksptool"), std::string::npos);
}

// A command line that must be refused, and a part of the message that must say why.
struct BadLine {
  std::vector<std::string> arguments;
  const char* message;
};

TEST_F(CommandLineTest, WrongCommandLinesAreUsageErrorsWithAReason) {
  // The lengths fail once as no number and once as out of range, 99999 being above 16384. In
  // "sign,fly" the message names just the wrong part. "ECDSA-P384" gets as far as the complaint
  // about its usage, so algorithm names are taken in capitals too. `--provider=` with nothing
  // after the sign counts as having no value, like `--provider` at the end of the line.
  const BadLine cases[] = {
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"info", "--colour"}, "unknown option --colour"},
      {{"show"}, "missing arguments; usage: ksptool show NAME"},
      {{"show", "a", "b"}, "unexpected argument \"b\""},
      {{"create", "k", "--length", "abc"}, "--length must be a number from 512 to 16384, not \"abc\""},
      {{"create", "k", "--length", "99999"}, "--length must be a number"},
      {{"create", "k", "--usage", "sign,fly"}, "unknown key usage \"fly\""},
      {{"create", "k", "--algorithm", "dsa"},
       "unknown algorithm \"dsa\"; use rsa, ecdsa-p256, ecdsa-p384 or ecdsa-p521"},
      {{"create", "k", "--algorithm", "ecdsa-p256", "--length", "2048"}, "--length is for RSA keys"},
      {{"create", "k", "--algorithm", "ECDSA-P384", "--usage", "sign,decrypt"}, "an ECDSA key only signs"},
      {{"create", "k", "--algorithm", "ecdsa-p521", "--usage", "none"}, "an ECDSA key only signs"},
      {{"sign", "k", "file", "--format", "pem"}, "unknown format \"pem\"; use raw or der"},
      {{"create", "k", "--length"}, "option --length needs a value"},
      {{"create", "k", "--silent=yes"}, "option --silent takes no value"},
      {{"create", "k", "--length", "1024", "--length", "2048"}, "option --length is given twice"},
      {{"export", "k", "--format", "jwk"}, "unknown format \"jwk\"; use blob, der or pem"},
      {{"decrypt", "k", "file", "--label", "x"}, "--label needs --oaep HASH"},
      {{"self-sign", "k", "--format", "txt"}, "unknown format \"txt\"; use pem or der"},
      {{"configure", "--brand", "A", "--no-brand"}, "--brand and --no-brand exclude each other"},
      {{"--provider"}, "option --provider needs a value"},
      {{"--provider=", "info"}, "option --provider needs a value"},
  };
  for (const BadLine& bad : cases) {
    // Every row needs at least one argument, since arguments[0] is read unchecked; the empty
    // command line has its own test above.
    SCOPED_TRACE(bad.arguments[0] + (bad.arguments.size() > 1 ? " " + bad.arguments[1] : ""));
    const ToolRun run = Ksptool(bad.arguments);
    EXPECT_EXIT_CODE(run, 2);
    EXPECT_NE(run.errors.find(bad.message), std::string::npos) << run.errors;
    // rfind with position 0 can match only at the very start, so this is a prefix test: it gives 0
    // when the errors begin with "ksptool: " and npos otherwise.
    EXPECT_EQ(run.errors.rfind("ksptool: ", 0), 0u) << "one message, from ksptool itself";
  }
}

}  // namespace
