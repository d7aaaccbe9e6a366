// qzrtoken: sets up the software token's slots, tokens, keys and certificates in the
// folder that QZR_SOFTTOKEN_DIR (or --dir) names.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "softtoken/tool/token_commands.h"

namespace {

const char kUsage[] =
    "usage: qzrtoken [--dir FOLDER] COMMAND ...\n"
    "  create SLOT --label LABEL [--pin-file FILE | --pin-pad] [--description TEXT] [--force]\n"
    "         a slot (made when missing) with a new token; without --pin-file or --pin-pad\n"
    "         the user PIN is read from the first line of standard input\n"
    "  list\n"
    "  import-key SLOT FILE --id ID [--name NAME] [--label LABEL] [--no-public]\n"
    "         [--unlisted] [--no-sign] [--no-decrypt]   (PEM or DER: RSA in PKCS #1 or\n"
    "         PKCS #8; EC on P-256, P-384 or P-521 in SEC 1 or PKCS #8, never decrypting)\n"
    "  import-cert SLOT FILE [--id ID] [--name NAME] [--label LABEL]\n"
    "         (PEM or DER; ID defaults to that of the private key with the same modulus)\n"
    "  insert SLOT | remove SLOT | delete-slot SLOT\n"
    "  set-pin SLOT [--pin-file FILE]      unlock SLOT\n"
    "  drop-mechanism SLOT MECHANISM       the token no longer lists nor does it\n"
    "         (a number: 0xD is CKM_RSA_PKCS_PSS)\n"
    "The folder defaults to QZR_SOFTTOKEN_DIR.\n";

}  // namespace

// Exit status 0 follows --help, 1 an exception and 2 a command line that cannot be used; otherwise
// the status is what Run returns.
int main(int argc, char** argv) {
  try {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string directory;
    if (const char* fromEnvironment = std::getenv("QZR_SOFTTOKEN_DIR")) directory = fromEnvironment;
    // Recognised only as the first argument, where it overrides the environment variable. "--dir
    // keys list" leaves just "list" for Run. A lone "--dir" without a folder is not consumed and
    // stays in place as the command.
    if (arguments.size() >= 2 && arguments[0] == "--dir") {
      directory = arguments[1];
      arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    // Comes before the folder check, so that help works with no folder named. Help that was asked
    // for goes to stdout with status 0; a missing command prints the same text to stderr with 2.
    if (arguments.empty() || arguments[0] == "--help") {
      std::fputs(kUsage, arguments.empty() ? stderr : stdout);
      return arguments.empty() ? 2 : 0;
    }
    if (directory.empty()) {
      std::fputs("qzrtoken: name the folder with --dir or QZR_SOFTTOKEN_DIR\n", stderr);
      return 2;
    }
    qzr::softtoken::CTokenCommands commands(directory);
    int status = commands.Run(arguments);
    // Run reports a usage error by returning 2, and the usage text is added here.
    if (status == 2) std::fputs(kUsage, stderr);
    return status;
  } catch (const std::exception& problem) {
    std::fprintf(stderr, "qzrtoken: %s\n", problem.what());
    return 1;
  }
}
