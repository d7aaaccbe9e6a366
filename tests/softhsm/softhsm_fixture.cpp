/*
 * Gives each test a SoftHSMv2 token store of its own and works on it through command-line tools.
 * SetUp writes the store's configuration, initialises a first token and points ksptool at the
 * module. The helpers then add tokens, keys and certificates with softhsm2-util and pkcs11-tool,
 * and learn what a token holds by parsing the text pkcs11-tool prints. The processes share state
 * only through files and the environment they are started with, so the configuration has to exist
 * before the first of them loads the module.
 */
#include "softhsm_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

const char CSoftHsmTest::kPin[] = "735194";
const char CSoftHsmTest::kFirstToken[] = "first token";

namespace {

const char kSoPin[] = "11223344";

}  // namespace

// Takes the first readable path of the list. An empty result means neither exists or can be read,
// which SetUp turns into a failure.
std::string CSoftHsmTest::ModulePath() {
  for (const char* path : {"/usr/lib/softhsm/libsofthsm2.so",
                           "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"}) {
    if (::access(path, R_OK) == 0) return path;
  }
  return std::string();
}

void CSoftHsmTest::SetUp() {
  CToolTest::SetUp();
  ASSERT_FALSE(ModulePath().empty()) << "SoftHSMv2 is not installed (scripts/bootstrap installs it)";
  fs::create_directory(Path("softhsm"));
  WriteFile("softhsm2.conf", "directories.tokendir = " + Path("softhsm") +
                                 "\nobjectstore.backend = file\nlog.level = ERROR\n");
  // SoftHSMv2 reads its configuration path from this variable, so the tools started with
  // m_environment see this test's tokens and not the machine's. It has to be set before InitToken
  // runs.
  m_environment.push_back("SOFTHSM2_CONF=" + Path("softhsm2.conf"));
  WriteFile("pin.txt", std::string(kPin) + "\n");
  InitToken(kFirstToken);
  const ToolRun configured = Ksptool({"configure", "--module", ModulePath(), "--profile", "standard"});
  ASSERT_EQ(configured.exitCode, 0) << configured.output << configured.errors;
}

void CSoftHsmTest::InitToken(const std::string& label) {
  // The --free option takes a slot that holds no initialised token yet, so a further call adds a
  // token beside the earlier ones.
  const ToolRun run = RunProcess("softhsm2-util", {"--init-token", "--free", "--label", label, "--pin",
                                                   kPin, "--so-pin", kSoPin},
                                 m_environment, m_folder);
  ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
}

// Picks the token by its label, since SoftHSMv2 gives an initialised token a new slot number.
// Without login the listing shows public objects only.
ToolRun CSoftHsmTest::Pkcs11Tool(const std::string& token, std::vector<std::string> arguments,
                                 bool login) const {
  std::vector<std::string> all = {"--module", ModulePath(), "--token-label", token};
  if (login) all.insert(all.end(), {"--login", "--pin", kPin});
  all.insert(all.end(), arguments.begin(), arguments.end());
  return RunProcess("pkcs11-tool", all, m_environment, m_folder);
}

void CSoftHsmTest::GenerateKey(const std::string& token, const std::string& id,
                               const std::string& label) {
  std::vector<std::string> arguments = {"--keypairgen", "--key-type", "rsa:2048", "--id", id};
  if (!label.empty()) arguments.insert(arguments.end(), {"--label", label});
  const ToolRun run = Pkcs11Tool(token, arguments, true);
  ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
}

// Stores a private key and, if asked, its certificate under the same id, which is what ties the
// two together. A null certificateLabel writes no certificate, while an empty one writes a
// certificate without passing a label.
void CSoftHsmTest::WriteKey(const std::string& token, const std::string& dataFile,
                            const std::string& id, const std::string& keyLabel,
                            const char* certificateLabel) {
  std::vector<std::string> key = {"--write-object", DataFile(dataFile + ".der"), "--type", "privkey",
                                  "--id", id, "--usage-sign", "--usage-decrypt"};
  if (!keyLabel.empty()) key.insert(key.end(), {"--label", keyLabel});
  const ToolRun wroteKey = Pkcs11Tool(token, key, true);
  ASSERT_EQ(wroteKey.exitCode, 0) << wroteKey.output << wroteKey.errors;
  if (certificateLabel == nullptr) return;
  std::vector<std::string> certificate = {"--write-object", DataFile(dataFile + ".crt.der"), "--type",
                                          "cert", "--id", id};
  if (*certificateLabel != '\0') certificate.insert(certificate.end(), {"--label", certificateLabel});
  const ToolRun wroteCertificate = Pkcs11Tool(token, certificate, true);
  ASSERT_EQ(wroteCertificate.exitCode, 0) << wroteCertificate.output << wroteCertificate.errors;
}

std::string CSoftHsmTest::ReadPublicKey(const std::string& token, const std::string& id,
                                        const std::string& file) {
  const ToolRun run = Pkcs11Tool(token, {"--read-object", "--type", "pubkey", "--id", id,
                                         "--output-file", Path(file)});
  // EXPECT and not ASSERT, because gtest's fatal checks return without a value and so fit only
  // void functions.
  EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
  return ReadFile(file);
}

// A slot's number and its token's label stand on different lines, so the number last seen is kept
// until a label line matches. The 0 returned when nothing matches comes with a recorded failure,
// and is not by itself a sign of one.
unsigned long CSoftHsmTest::SlotOf(const std::string& token) const {
  // "Slot 0 (0x1d4a2f3c): SoftHSM slot ID 0x1d4a2f3c" followed by "  token label : NAME".
  const ToolRun run = RunProcess("pkcs11-tool", {"--module", ModulePath(), "--list-slots"},
                                 m_environment, m_folder);
  std::istringstream lines(run.output);
  std::string line;
  unsigned long slot = 0;
  while (std::getline(lines, line)) {
    const size_t open = line.find("(0x");
    if (line.rfind("Slot ", 0) == 0 && open != std::string::npos) {
      // Skips the parenthesis, so that strtoul reads "0x1d4a2f3c" and stops at the closing one.
      slot = std::strtoul(line.c_str() + open + 1, nullptr, 16);
    }
    const size_t label = line.find("token label");
    // Compares the whole rest of the line after the colon and one space, so "first token" does not
    // match a token called "first token 2".
    if (label != std::string::npos && line.substr(line.find(':', label) + 2) == token) return slot;
  }
  ADD_FAILURE() << "no token \"" << token << "\" in\n" << run.output;
  return 0;
}

std::vector<unsigned long> CSoftHsmTest::UninitialisedSlots() const {
  const ToolRun run = RunProcess("pkcs11-tool", {"--module", ModulePath(), "--list-slots"},
                                 m_environment, m_folder);
  std::istringstream lines(run.output);
  std::string line;
  unsigned long slot = 0;
  std::vector<unsigned long> slots;
  while (std::getline(lines, line)) {
    const size_t open = line.find("(0x");
    if (line.rfind("Slot ", 0) == 0 && open != std::string::npos) {
      slot = std::strtoul(line.c_str() + open + 1, nullptr, 16);
    }
    // The state line belongs to the slot line above it, whose number is still in slot.
    if (line.find("token state:") != std::string::npos && line.find("uninitialized") != std::string::npos) {
      slots.push_back(slot);
    }
  }
  return slots;
}

std::vector<ListedObject> CSoftHsmTest::ListObjects(const std::string& token, bool login) const {
  const ToolRun run = Pkcs11Tool(token, {"--list-objects"}, login);
  EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
  std::istringstream lines(run.output);
  std::string line;
  std::vector<ListedObject> objects;
  const auto valueOf = [](const std::string& text) {
    // Cuts at the first colon, so a value may hold colons itself: "  label:  a:b" gives "a:b". A
    // line with only spaces after the colon gives an empty string.
    const size_t colon = text.find(':');
    const size_t start = text.find_first_not_of(' ', colon + 1);
    return start == std::string::npos ? std::string() : text.substr(start);
  };
  while (std::getline(lines, line)) {
    const size_t object = line.find(" Object");
    // Attribute lines are indented, so a label that contains " Object" does not start a new entry.
    if (object != std::string::npos && line[0] != ' ') {
      objects.push_back({line.substr(0, object), "", "", "", "", "", ""});
      // "Public Key Object; EC  EC_POINT 256 bits", "Private Key Object; RSA"
      const size_t type = line.find("; ", object);
      if (type != std::string::npos) {
        // In the first example "; " is at 17 and the next space at 21, which leaves 21 - 17 - 2 =
        // 2 characters, "EC". In the second no space follows, and substr cuts the huge length down
        // to the end of the line, "RSA".
        objects.back().keyType = line.substr(type + 2, line.find(' ', type + 2) - type - 2);
      }
    } else if (!objects.empty() && line.rfind("  EC_POINT:", 0) == 0) {
      // An attribute goes to the object whose heading came last; lines before the first heading
      // are ignored.
      objects.back().ecPoint = valueOf(line);
    } else if (!objects.empty() && line.rfind("  EC_PARAMS:", 0) == 0) {
      objects.back().ecParams = valueOf(line);
    } else if (!objects.empty() && line.rfind("  label:", 0) == 0) {
      objects.back().label = valueOf(line);
    } else if (!objects.empty() && line.rfind("  ID:", 0) == 0) {
      objects.back().id = valueOf(line);
    } else if (!objects.empty() && line.rfind("  subject:", 0) == 0) {
      objects.back().subject = valueOf(line);
    }
  }
  return objects;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string CSoftHsmTest::ReadPath(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ToolRun CSoftHsmTest::OpenSsl(const std::vector<std::string>& arguments) const {
  return RunProcess("openssl", arguments, m_environment, m_folder);
}
