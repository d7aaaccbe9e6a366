// doctor: the configured PKCS #11 module loaded by ksptool itself, not by the provider,
// and reported in words: the file, whether it loads, its library information, every slot
// and token with its flags, and every private key with its type and the name the
// provider would give it, so that a user can see why a key does not show up in `list`.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cryptoki/pkcs11_types.h"
#include "encoding/ec_curve.h"
#include "platform/utf16.h"
#include "platform/win32.h"
#include "tools/ksptool/commands.h"
#include "tools/ksptool/ecdsa_curve.h"
#include "tools/ksptool/host_system.h"
#include "tools/ksptool/module_configuration.h"
#include "tools/ksptool/status_text.h"
#include "tools/ksptool/tool_failure.h"

namespace {

// One C_FindObjects call fills a fixed array of this size, so this is also the most keys reported
// for a token.
constexpr CK_ULONG kMaxReportedKeys = 128;

// PKCS #11 text fields are padded with blanks to a fixed width and have no terminating zero, so
// the width bounds the read. Trailing zeros are trimmed too. A 32-byte label of "Demo" and 28
// blanks comes out as "Demo" in quotes, an all-blank one as two quotes.
std::string Field(const CK_UTF8CHAR* field, size_t width) {
  size_t length = width;
  while (length > 0 && (field[length - 1] == ' ' || field[length - 1] == 0)) --length;
  return "\"" + std::string(reinterpret_cast<const char*>(field), length) + "\"";
}

std::string Version(const CK_VERSION& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor);
}

std::string Hex(CK_ULONG value) {
  // Enough for "0x", the 16 digits of a 64-bit value and the terminating zero.
  char text[24];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

// Two digits a byte, so the bytes 01 0A give 010a. An empty value gives the word "empty", which
// keeps a CKA_ID of length zero apart from one that could not be read.
std::string Hex(const std::string& bytes) {
  std::string text;
  char pair[4];
  for (unsigned char byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text.empty() ? "empty" : text;
}

struct FlagWord {
  CK_FLAGS flag;
  const char* words;
};

// Words come out in the order of the list, not of the bits, and a set flag that is not in the list
// is not shown.
std::string Flags(CK_FLAGS flags, std::initializer_list<FlagWord> known) {
  std::string text;
  for (const FlagWord& word : known) {
    if (!(flags & word.flag)) continue;
    if (!text.empty()) text += ", ";
    text += word.words;
  }
  return text.empty() ? "none" : text;
}

// Writes the report through a function list that the caller has initialised and must finalise
// afterwards. Slots leads down from slot to token, session and keys. A failing call becomes a line
// of the report and ends only its own branch, so one bad slot does not hide the next.
class CModuleReport {
 public:
  CModuleReport(std::ostream& out, CK_FUNCTION_LIST* functions) : m_out(out), m_f(functions) {}

  void Library() {
    CK_INFO info = {};
    const CK_RV rv = m_f->C_GetInfo(&info);
    if (rv != CKR_OK) {
      m_out << "library information: C_GetInfo failed, " << Hex(rv) << "\n";
      return;
    }
    m_out << "library: PKCS #11 " << Version(info.cryptokiVersion) << ", manufacturer "
          << Field(info.manufacturerID, sizeof info.manufacturerID) << ", "
          << Field(info.libraryDescription, sizeof info.libraryDescription) << " version "
          << Version(info.libraryVersion) << "\n";
  }

  void Slots() {
    CK_ULONG count = 0;
    // With a null list the module only gives the count; CK_FALSE includes slots that have no token
    // in them.
    CK_RV rv = m_f->C_GetSlotList(CK_FALSE, nullptr, &count);
    std::vector<CK_SLOT_ID> slots(count);
    if (rv == CKR_OK && count != 0) rv = m_f->C_GetSlotList(CK_FALSE, slots.data(), &count);
    if (rv != CKR_OK) {
      m_out << "slots: C_GetSlotList failed, " << Hex(rv) << "\n";
      return;
    }
    // The second call may return fewer slots than the first announced, for instance after a reader
    // was unplugged; the unused entries, still zero, must not be reported as slots.
    if (count < slots.size()) slots.resize(count);
    m_out << "slots: " << slots.size() << (slots.empty() ? " (the module reports no reader)\n" : "\n");
    for (CK_SLOT_ID slot : slots) Slot(slot);
  }

 private:
  void Slot(CK_SLOT_ID slot) {
    CK_SLOT_INFO info = {};
    const CK_RV rv = m_f->C_GetSlotInfo(slot, &info);
    if (rv != CKR_OK) {
      m_out << "slot " << slot << ": C_GetSlotInfo failed, " << Hex(rv) << "\n";
      return;
    }
    m_out << "slot " << slot << " " << Field(info.slotDescription, sizeof info.slotDescription)
          << ": " << Flags(info.flags, {{CKF_TOKEN_PRESENT, "token present"},
                                         {CKF_REMOVABLE_DEVICE, "removable"},
                                         {CKF_HW_SLOT, "hardware reader"}})
          << "\n";
    // C_GetTokenInfo fails on an empty slot, so a reader without a token ends at its slot line
    // instead of showing an error.
    if (info.flags & CKF_TOKEN_PRESENT) Token(slot);
  }

  void Token(CK_SLOT_ID slot) {
    CK_TOKEN_INFO info = {};
    CK_RV rv = m_f->C_GetTokenInfo(slot, &info);
    if (rv != CKR_OK) {
      m_out << "  token: C_GetTokenInfo failed, " << Hex(rv) << "\n";
      return;
    }
    m_out << "  token " << Field(info.label, sizeof info.label) << ", "
          << Field(info.manufacturerID, sizeof info.manufacturerID) << " "
          << Field(info.model, sizeof info.model) << ", serial "
          << Field(info.serialNumber, sizeof info.serialNumber) << ": "
          << Flags(info.flags, {{CKF_TOKEN_INITIALIZED, "initialised"},
                                {CKF_LOGIN_REQUIRED, "login required"},
                                {CKF_USER_PIN_INITIALIZED, "user PIN set"},
                                {CKF_PROTECTED_AUTHENTICATION_PATH, "PIN pad"},
                                {CKF_WRITE_PROTECTED, "write-protected"},
                                {CKF_USER_PIN_LOCKED, "user PIN locked"}})
          << "\n";
    CK_SESSION_HANDLE session = 0;
    // PKCS #11 requires CKF_SERIAL_SESSION; without CKF_RW_SESSION the session is read-only.
    // Nobody logs in here, so the keys seen are those the token shows without a PIN.
    rv = m_f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK) {
      m_out << "  keys: C_OpenSession failed, " << Hex(rv) << "\n";
      return;
    }
    PrivateKeys(session);
    m_f->C_CloseSession(session);
  }

  // The first object of the class with the CKA_ID; 0 for none.
  CK_OBJECT_HANDLE FindWithId(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                              const std::string& id) {
    // The template points at the parameter and at the caller's string, both of which outlive the
    // search. The cast is needed because pValue is not const, although a search only reads it.
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                             {CKA_ID, const_cast<char*>(id.data()), static_cast<CK_ULONG>(id.size())}};
    CK_OBJECT_HANDLE object = 0;
    CK_ULONG count = 0;
    if (m_f->C_FindObjectsInit(session, search, 2) != CKR_OK) return 0;
    if (m_f->C_FindObjects(session, &object, 1, &count) != CKR_OK) count = 0;
    // Needed after a failed C_FindObjects too: a session has room for one active search, and
    // PrivateKey may search again for the public key.
    m_f->C_FindObjectsFinal(session);
    return count == 1 ? object : 0;
  }

  bool Read(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
            std::string* value) {
    // The first call, with a null pValue, asks for the length and the second fetches the bytes.
    // The limit of 0x10000 also catches CK_UNAVAILABLE_INFORMATION, which has all bits set, before
    // it could be used as a size.
    CK_ATTRIBUTE attribute = {type, nullptr, 0};
    if (m_f->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK ||
        attribute.ulValueLen > 0x10000) {
      return false;
    }
    value->assign(attribute.ulValueLen, '\0');
    // Even for an empty string this address is not null; a null would turn the call into another
    // length query.
    attribute.pValue = &(*value)[0];
    return m_f->C_GetAttributeValue(session, object, &attribute, 1) == CKR_OK;
  }

  // An attribute that is missing, unreadable or not exactly one byte long counts as false, as does
  // any byte other than 1 (CK_TRUE).
  bool IsTrue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    std::string value;
    return Read(session, object, type, &value) && value.size() == 1 && value[0] == 1;
  }

  void PrivateKeys(CK_SESSION_HANDLE session) {
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &privateClass, sizeof privateClass}};
    CK_OBJECT_HANDLE keys[kMaxReportedKeys];
    CK_ULONG count = 0;
    CK_RV rv = m_f->C_FindObjectsInit(session, search, 1);
    if (rv == CKR_OK) {
      rv = m_f->C_FindObjects(session, keys, kMaxReportedKeys, &count);
      // The search must be closed before the keys are examined, since PrivateKey starts searches
      // of its own in the same session.
      m_f->C_FindObjectsFinal(session);
    }
    if (rv != CKR_OK) {
      m_out << "  private keys: the search failed, " << Hex(rv) << "\n";
      return;
    }
    // Keeps the loop inside the array even if a module claims more handles than it was asked for.
    if (count > kMaxReportedKeys) count = kMaxReportedKeys;
    m_out << "  private keys: " << count
          << (count == 0 ? " (a token that shows private keys only after a login lists none here)\n"
                         : "\n");
    for (CK_ULONG i = 0; i < count; ++i) PrivateKey(session, keys[i]);
  }

  // "RSA", "EC P-256", "EC" on another curve, or the number of another type. The
  // provider serves RSA keys and EC keys on P-256, P-384 and P-521 and leaves out the
  // rest; *unserved then says why.
  std::string KeyType(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, std::string* unserved) {
    std::string value;
    CK_KEY_TYPE type = 0;
    // The size is compared before the copy, so a module that returns a shorter or longer value
    // cannot leave the type half filled.
    if (!Read(session, key, CKA_KEY_TYPE, &value) || value.size() != sizeof type) {
      *unserved = "its CKA_KEY_TYPE cannot be read";
      return "type unreadable";
    }
    // The string holds the raw bytes of a CK_KEY_TYPE; memcpy reads them without relying on their
    // alignment.
    std::memcpy(&type, value.data(), sizeof type);
    if (type == CKK_RSA) return "RSA";
    if (type != CKK_EC) {
      *unserved = "it is neither an RSA nor an EC key";
      return "key type " + Hex(type);
    }
    // The private key's own CKA_EC_PARAMS; a key without them is left to the provider,
    // which may find the curve on the public key.
    std::string parameters;
    if (!Read(session, key, CKA_EC_PARAMS, &parameters)) return "EC";
    const EcdsaCurve* curve = FindEcdsaCurve(
        FindEcCurveByParameters(reinterpret_cast<const uint8_t*>(parameters.data()), parameters.size()));
    if (curve) return std::string("EC ") + curve->displayName;
    *unserved = "its curve is none of P-256, P-384 and P-521";
    return "EC";
  }

  // The name as the provider reads it: from the certificate with the key's CKA_ID when
  // there is one, otherwise from the private key; up to its first zero byte.
  void PrivateKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
    std::string id;
    const bool hasId = Read(session, key, CKA_ID, &id);
    // Zero stands for no certificate, both when the key's CKA_ID is unreadable and when the search
    // finds nothing.
    const CK_OBJECT_HANDLE certificate = hasId ? FindWithId(session, CKO_CERTIFICATE, id) : 0;
    std::string name;
    // Once a certificate is found, the name is read from it alone: if it has none, the key counts
    // as unnamed even when the private key carries a name.
    const bool named = hasId && Read(session, certificate ? certificate : key, CKA_CONTAINER_NAME, &name);
    // Without a zero byte find gives npos and the whole name stays. A name that starts with a zero
    // byte becomes empty and is treated below as missing.
    if (named) name = name.substr(0, name.find('\0'));
    std::string unserved;
    const std::string type = KeyType(session, key, &unserved);
    m_out << "    key " << (named && !name.empty() ? "\"" + name + "\"" : "without a name") << ", " << type
          << ", CKA_ID "
          << (hasId ? Hex(id) : "unreadable") << (certificate ? ", with a certificate" : "")
          << (hasId && FindWithId(session, CKO_PUBLIC_KEY, id) ? ", with a public key" : "") << ": ";
    // Every condition is tested and each unmet one adds a reason, so a key with two obstacles
    // shows both, joined by "; ". A key counts as listed only when no reason was added.
    std::vector<std::string> why;
    if (!unserved.empty()) why.push_back(unserved);
    if (!IsTrue(session, key, CKA_PRIVATE)) why.push_back("it is not CKA_PRIVATE");
    if (!IsTrue(session, key, CKA_LISTED_KEY)) why.push_back("its attribute 0x8000002E is not true");
    if (!named || name.empty()) {
      why.push_back(std::string("no CKA_CONTAINER_NAME (0x80000032) on its ") +
                    (certificate ? "certificate" : "private key"));
    }
    if (why.empty()) {
      m_out << "listed by the provider\n";
      return;
    }
    m_out << "not listed by the provider: ";
    for (size_t i = 0; i < why.size(); ++i) m_out << (i ? "; " : "") << why[i];
    m_out << "\n";
  }

  std::ostream& m_out;
  CK_FUNCTION_LIST* m_f;
};

std::string LoadedPath(HMODULE module) {
  WCHAR buffer[MAX_PATH * 4];
  // The size is given in characters, not bytes, hence the division: MAX_PATH is 260, which makes
  // 1040.
  const DWORD length = GetModuleFileNameW(module, buffer, sizeof buffer / sizeof *buffer);
  return host_system::DisplayPath(qzr_text::Utf16ToUtf8(WString(buffer, length)));
}

}  // namespace

// Works in a fixed order: find the module's name, load it, get its function list, initialise,
// report, finalise, unload. A failure up to initialisation unloads what was loaded and ends the
// command with kExitLibrary, after the lines already printed. Trouble met later, with a slot,
// token or key, appears only in the report.
void RunDoctor(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(0, 0, FindCommand("doctor")->usage);
  std::ostream& out = context.Out();
  const CModuleConfiguration configuration = CModuleConfiguration::Read();
  // A --module value wins over the configured name; the source text below tells the user which one
  // applied.
  const std::string moduleName = line.Value("module", configuration.ModuleName());
  std::string source = "given with --module";
  if (!line.Has("module")) {
    source = configuration.ModuleNameFromRegistry()
                 ? "the \"Provider\" value under " + configuration.CspKeyPath()
                 : std::string("the default: no \"Provider\" value");
  }
  out << "module: \"" << moduleName << "\" (" << source << ")\n";
  const HMODULE module = LoadLibraryW(qzr_text::Utf8ToUtf16Lenient(moduleName).c_str());
  if (module == nullptr) {
    // Taken before anything is printed, since other system calls made meanwhile may overwrite the
    // thread's last error.
    const DWORD error = GetLastError();
    out << "loads: no\n";
    throw CToolFailure(kExitLibrary, "the module \"" + moduleName +
                                         "\" cannot be loaded: " + DescribeStatus(error));
  }
  out << "loads: yes, " << LoadedPath(module) << "\n";
  const CK_C_GetFunctionList getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(
      reinterpret_cast<void*>(GetProcAddress(module, "C_GetFunctionList")));
  CK_FUNCTION_LIST* functions = nullptr;
  // The file may be a loadable library without being a PKCS #11 module, so the export, its result
  // and the returned pointer are each checked before use.
  if (getFunctionList == nullptr || getFunctionList(&functions) != CKR_OK || functions == nullptr) {
    FreeLibrary(module);
    throw CToolFailure(kExitLibrary, "the file \"" + moduleName +
                                         "\" is not a PKCS #11 module: it gives no function "
                                         "list through C_GetFunctionList");
  }
  CK_C_INITIALIZE_ARGS args = {};
  // With the mutex callbacks left null, this flag tells the module to use the operating system's
  // own locks.
  args.flags = CKF_OS_LOCKING_OK;
  const CK_RV initialized = functions->C_Initialize(&args);
  if (initialized != CKR_OK) {
    // C_Initialize did not succeed, so there is nothing to finalise and the module is only
    // unloaded.
    FreeLibrary(module);
    throw CToolFailure(kExitLibrary, "the module's C_Initialize failed with " + Hex(initialized) +
                                         "; the provider cannot use it either");
  }
  CModuleReport report(out, functions);
  report.Library();
  report.Slots();
  // Finalising comes before unloading because the function list and the code behind it lie in the
  // module; the report must not be used after this.
  functions->C_Finalize(nullptr);
  FreeLibrary(module);
}
