/*
 * Turns one command line into calls on the software token module and its control object. Run opens
 * the state folder first, then picks the handler by the word in arguments[0]; the slot number
 * follows in arguments[1], and a file path or mechanism number in arguments[2]. Handlers check
 * their arguments, gather input into local buffers, and pass structures that point into those
 * buffers, so the buffers must outlive the call. A failing CK_RV goes through Fail, which prints
 * it and yields the exit status. Listing and key lookup use ordinary sessions on the module, while
 * changes go through the control object.
 */
#include "softtoken/tool/token_commands.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

#include "softtoken/attributes.h"
#include "softtoken/key_import.h"

namespace qzr::softtoken {

namespace {

// The loop stops one short of the end, so a name in last place, with no value after it, counts as
// absent. The first match wins. On false, *value is untouched, which lets Create keep its default
// description.
bool Option(const std::vector<std::string>& arguments, const std::string& name,
            std::string* value) {
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == name) {
      *value = arguments[i + 1];
      return true;
    }
  }
  return false;
}

bool Flag(const std::vector<std::string>& arguments, const std::string& name) {
  for (const std::string& argument : arguments) {
    if (argument == name) return true;
  }
  return false;
}

// Accepts plain decimal digits only, so "-1" and "0x2" are refused. The limit of nine digits keeps
// std::stoul from throwing: the largest value, 999999999, fits in 32 bits. *slot is written only
// on success.
bool ParseSlot(const std::vector<std::string>& arguments, CK_SLOT_ID* slot) {
  if (arguments.size() < 2 || arguments[1].empty() ||
      arguments[1].find_first_not_of("0123456789") != std::string::npos ||
      arguments[1].size() > 9) {
    return false;
  }
  *slot = static_cast<CK_SLOT_ID>(std::stoul(arguments[1]));
  return true;
}

bool ReadWholeFile(const std::string& path, SecureBytes* contents) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The stream iterators copy raw bytes without skipping white space, so binary DER arrives
  // intact. An empty file gives empty contents and still returns true.
  contents->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Text when every byte prints, else hexadecimal.
std::string Printable(const SecureBytes& value) {
  // An empty value starts as not text and ends as "(empty)" instead of a bare "0x". Bytes 41 42
  // come out as "AB" in quotes, bytes 01 AF as 0x01af; the quotes tell text from hexadecimal.
  bool text = !value.empty();
  for (uint8_t byte : value) text = text && byte >= 0x20 && byte < 0x7F;
  if (text) return "\"" + std::string(value.begin(), value.end()) + "\"";
  static const char kDigits[] = "0123456789abcdef";
  std::string hex = "0x";
  for (uint8_t byte : value) {
    // High half first: 0xAF gives digit 10, then digit 15, hence "af".
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return value.empty() ? "(empty)" : hex;
}

// PKCS #11 text fields have a fixed width, are padded with blanks and have no terminating null, so
// the string is built from the size and then cut from the right.
std::string Trimmed(const CK_UTF8CHAR* field, size_t size) {
  std::string text(reinterpret_cast<const char*>(field), size);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

const char* ClassName(CK_ULONG objectClass) {
  switch (objectClass) {
    case CKO_PRIVATE_KEY: return "private key";
    case CKO_PUBLIC_KEY: return "public key";
    case CKO_CERTIFICATE: return "certificate";
    case CKO_DATA: return "data";
    default: return "object";
  }
}

}  // namespace

// control_ is built from module_, and members are initialized in the order the class declares
// them, so module_ must stay declared before control_.
CTokenCommands::CTokenCommands(const std::string& directory)
    : directory_(directory), module_(CSoftModule::Instance()), control_(module_) {}

bool CTokenCommands::Open() {
  // The folder is set before the module is initialized. If setting it fails, Initialize is skipped
  // and the first error code is the one reported.
  CK_RV rv = control_.SetStoreDirectory(directory_.c_str());
  if (rv == CKR_OK) rv = module_.Initialize(nullptr);
  if (rv != CKR_OK) {
    Fail("cannot open " + directory_, rv);
    return false;
  }
  return true;
}

int CTokenCommands::Fail(const std::string& what, CK_RV rv) {
  std::fprintf(stderr, "qzrtoken: %s (CK_RV 0x%lX)\n", what.c_str(),
               static_cast<unsigned long>(rv));
  return 1;
}

int CTokenCommands::Run(const std::vector<std::string>& arguments) {
  // The caller must pass at least the command word; an empty vector is not checked for here.
  const std::string& command = arguments[0];
  if (!Open()) return 1;
  if (command == "list") return List();
  if (command == "create") return Create(arguments);
  if (command == "import-key") return ImportKey(arguments);
  if (command == "import-cert") return ImportCertificate(arguments);
  if (command == "set-pin") return SetPin(arguments);
  if (command == "drop-mechanism") return DropMechanism(arguments);
  // The commands above parse their own arguments; those below need nothing but a slot. An unknown
  // word ends in status 2 whether or not a slot follows it.
  CK_SLOT_ID slot = 0;
  if (!ParseSlot(arguments, &slot)) return 2;
  if (command == "insert") return Insert(slot);
  if (command == "remove") return Remove(slot);
  if (command == "delete-slot") return DeleteSlot(slot);
  if (command == "unlock") return Unlock(slot);
  return 2;
}

// Takes the first line of the --pin-file file, or of standard input without that option. An empty
// line is accepted as a PIN of length zero; only a missing line is an error.
bool CTokenCommands::ReadPin(const std::vector<std::string>& arguments, SecureBytes* pin) {
  std::string file;
  std::string line;
  if (Option(arguments, "--pin-file", &file)) {
    std::ifstream in(file, std::ios::binary);
    if (!in || !std::getline(in, line)) {
      std::fprintf(stderr, "qzrtoken: cannot read the PIN from %s\n", file.c_str());
      return false;
    }
  } else if (!std::getline(std::cin, line)) {
    std::fputs("qzrtoken: no PIN on standard input\n", stderr);
    return false;
  }
  // The file is opened in binary mode, so a line ending in CR LF keeps its CR after getline:
  // "1234\r" becomes "1234".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  *pin = MakeBytes(line);
  // The bytes are in *pin by now, so the plain copy in this string is overwritten before the
  // string is released.
  WipeMemory(&line[0], line.size());
  return true;
}

int CTokenCommands::Create(const std::vector<std::string>& arguments) {
  CK_SLOT_ID slot = 0;
  std::string label, description = "Korvane virtual reader";
  if (!ParseSlot(arguments, &slot) || !Option(arguments, "--label", &label)) return 2;
  Option(arguments, "--description", &description);
  // A non-empty text describes the damage. This is checked before anything changes, so without
  // --force the damaged state file is left as it was.
  std::string damage = control_.SlotDamage(slot);
  if (!damage.empty() && !Flag(arguments, "--force")) {
    std::fprintf(stderr,
                 "qzrtoken: the state file of slot %lu is damaged (%s); --force replaces it\n",
                 static_cast<unsigned long>(slot), damage.c_str());
    return 1;
  }
  bool pinPad = Flag(arguments, "--pin-pad");
  SecureBytes pin;
  // With a PIN pad no PIN is read at all. Otherwise it is read before the slot is added, so a
  // missing PIN does not leave a new slot behind.
  if (!pinPad && !ReadPin(arguments, &pin)) return 1;
  if (!control_.HasSlot(slot)) {
    CK_RV rv = control_.AddSlot(slot, description.c_str());
    if (rv != CKR_OK) return Fail("cannot add slot " + std::to_string(slot), rv);
  }
  // The structure borrows the buffers of label and pin, which live until InitToken returns. With a
  // PIN pad the PIN pointer is null and the length is zero, as pin was never filled.
  QZR_TOKEN_CONFIG config = {};
  config.label = label.c_str();
  config.userPin = pinPad ? nullptr : pin.data();
  config.userPinLen = static_cast<CK_ULONG>(pin.size());
  config.flags = pinPad ? CKF_PROTECTED_AUTHENTICATION_PATH : 0;
  CK_RV rv = control_.InitToken(slot, &config);
  if (rv != CKR_OK) return Fail("cannot make the token", rv);
  std::printf("slot %lu: token \"%s\" made\n", static_cast<unsigned long>(slot), label.c_str());
  return 0;
}

int CTokenCommands::List() {
  CK_ULONG count = 0;
  // The first call, with a null buffer, asks only for the count; the second fills the list.
  // CK_FALSE includes slots that hold no token. With no slots the second call is skipped and
  // nothing is printed.
  CK_RV rv = module_.GetSlotList(CK_FALSE, nullptr, &count);
  std::vector<CK_SLOT_ID> slots(count);
  if (rv == CKR_OK && count) rv = module_.GetSlotList(CK_FALSE, slots.data(), &count);
  if (rv != CKR_OK) return Fail("cannot list the slots", rv);
  for (CK_SLOT_ID slot : slots) {
    CK_SLOT_INFO slotInfo;
    module_.GetSlotInfo(slot, &slotInfo);
    std::printf("slot %lu: %s\n", static_cast<unsigned long>(slot),
                Trimmed(slotInfo.slotDescription, sizeof(slotInfo.slotDescription)).c_str());
    // Printed before the token is queried, so the damage shows even when the slot then reports no
    // token.
    std::string damage = control_.SlotDamage(slot);
    if (!damage.empty()) std::printf("  state file damaged: %s\n", damage.c_str());
    CK_TOKEN_INFO info;
    if (module_.GetTokenInfo(slot, &info) != CKR_OK) {
      std::printf("  no token\n");
      continue;
    }
    CK_ULONG left = 0, max = 0;
    control_.GetPinRetries(slot, &left, &max);
    std::printf("  token \"%s\" serial %s flags 0x%lX%s%s, PIN tries left %lu of %lu\n",
                Trimmed(info.label, sizeof(info.label)).c_str(),
                Trimmed(info.serialNumber, sizeof(info.serialNumber)).c_str(),
                static_cast<unsigned long>(info.flags),
                (info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) ? ", PIN pad" : "",
                (info.flags & CKF_USER_PIN_LOCKED) ? ", PIN locked" : "",
                static_cast<unsigned long>(left), static_cast<unsigned long>(max));
    CK_SESSION_HANDLE session = 0;
    // A read-only session without login. If it cannot be opened, the token line stands alone and
    // the listing moves on to the next slot.
    if (module_.OpenSession(slot, CKF_SERIAL_SESSION, &session) != CKR_OK) continue;
    // Room for 256 handles in a single FindObjects call, so at most that many objects are listed
    // for a token.
    std::vector<CK_OBJECT_HANDLE> objects(256);
    CK_ULONG found = 0;
    module_.FindObjectsInit(session, nullptr, 0);
    module_.FindObjects(session, objects.data(), static_cast<CK_ULONG>(objects.size()), &found);
    module_.FindObjectsFinal(session);
    for (CK_ULONG i = 0; i < found; ++i) {
      // Reads one attribute in two calls: a null pointer first, to learn the length, then the
      // bytes. It returns false when the object does not give the attribute. The same buffer
      // serves all the reads below and may still hold the previous value after a failure, so each
      // use must test the result first.
      auto read = [&](CK_ATTRIBUTE_TYPE type, SecureBytes* value) {
        CK_ATTRIBUTE attribute = {type, nullptr, 0};
        if (module_.GetAttributeValue(session, objects[i], &attribute, 1) != CKR_OK) return false;
        value->resize(attribute.ulValueLen);
        attribute.pValue = value->data();
        return module_.GetAttributeValue(session, objects[i], &attribute, 1) == CKR_OK;
      };
      SecureBytes value;
      // This value matches none of the cases in ClassName, so an object whose class cannot be read
      // is shown as "object".
      CK_ULONG objectClass = CK_UNAVAILABLE_INFORMATION;
      if (read(CKA_CLASS, &value)) ReadNumber(value, &objectClass);
      std::string line = "  " + std::string(ClassName(objectClass));
      if (read(CKA_ID, &value)) line += ", id " + Printable(value);
      if (read(CKA_CONTAINER_NAME, &value)) line += ", name " + Printable(value);
      if (read(CKA_LABEL, &value) && !value.empty()) line += ", label " + Printable(value);
      // Size from the byte length: a modulus of 256 bytes prints as 2048 bits. An object without a
      // modulus gets no size.
      if (read(CKA_MODULUS, &value)) line += ", " + std::to_string(value.size() * 8) + " bits";
      bool flag = false;
      if (read(CKA_LISTED_KEY, &value) && ReadBoolean(value, &flag) && flag) line += ", listed";
      if (read(CKA_SIGN, &value) && ReadBoolean(value, &flag) && flag) line += ", sign";
      if (read(CKA_DECRYPT, &value) && ReadBoolean(value, &flag) && flag) line += ", decrypt";
      std::printf("%s\n", line.c_str());
    }
    // Both continue statements above come before a session exists, so each opened session is
    // closed here.
    module_.CloseSession(session);
  }
  return 0;
}

int CTokenCommands::ImportKey(const std::vector<std::string>& arguments) {
  CK_SLOT_ID slot = 0;
  std::string id, name, label;
  if (!ParseSlot(arguments, &slot) || arguments.size() < 3 || !Option(arguments, "--id", &id)) {
    return 2;
  }
  SecureBytes contents;
  if (!ReadWholeFile(arguments[2], &contents)) {
    std::fprintf(stderr, "qzrtoken: cannot read %s\n", arguments[2].c_str());
    return 1;
  }
  // Without --name the container takes the id as its name.
  if (!Option(arguments, "--name", &name)) name = id;
  bool hasLabel = Option(arguments, "--label", &label);
  // Holds pointers into contents, id, name and label, so these must not change until the last
  // import call below has returned.
  QZR_RSA_KEY_IMPORT import = {};
  import.key = contents.data();
  import.keyLen = static_cast<CK_ULONG>(contents.size());
  import.id = reinterpret_cast<const CK_BYTE*>(id.data());
  import.idLen = static_cast<CK_ULONG>(id.size());
  import.containerName = name.c_str();
  import.label = hasLabel ? label.c_str() : nullptr;
  import.listed = Flag(arguments, "--unlisted") ? CK_FALSE : CK_TRUE;
  import.sign = Flag(arguments, "--no-sign") ? CK_FALSE : CK_TRUE;
  import.decrypt = Flag(arguments, "--no-decrypt") ? CK_FALSE : CK_TRUE;
  import.withPublicKey = Flag(arguments, "--no-public") ? CK_FALSE : CK_TRUE;
  CK_OBJECT_HANDLE privateKey = 0, publicKey = 0;
  CK_RV rv = control_.ImportRsaKey(slot, &import, &privateKey, &publicKey);
  // Not an RSA key file: perhaps an EC one.
  if (rv == CKR_ARGUMENTS_BAD) rv = control_.ImportEcKey(slot, &import, &privateKey, &publicKey);
  // After the second attempt rv is the result of the EC import; the RSA code is reported only when
  // it was something other than CKR_ARGUMENTS_BAD.
  if (rv != CKR_OK) return Fail("cannot import the key from " + arguments[2], rv);
  std::printf("slot %lu: key \"%s\" imported\n", static_cast<unsigned long>(slot), id.c_str());
  return 0;
}

// Looks for a private key with the given modulus, which ties a certificate to its key. True means
// a key was found, not that both attributes were read: one the key does not give leaves its output
// as it was.
bool CTokenCommands::FindKeyByModulus(CK_SLOT_ID slot, const SecureBytes& modulus,
                                      SecureBytes* id, SecureBytes* name) {
  CK_SESSION_HANDLE session = 0;
  if (module_.OpenSession(slot, CKF_SERIAL_SESSION, &session) != CKR_OK) return false;
  CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
  // pValue is not a const pointer, hence the cast; a search template is only read.
  CK_ATTRIBUTE search[] = {
      {CKA_CLASS, &privateClass, sizeof(privateClass)},
      {CKA_MODULUS, const_cast<uint8_t*>(modulus.data()), static_cast<CK_ULONG>(modulus.size())}};
  CK_OBJECT_HANDLE key = 0;
  CK_ULONG found = 0;
  module_.FindObjectsInit(session, search, 2);
  // Room for one handle, so the first match is taken when several keys share the modulus. found
  // stays 0 if the search yields nothing.
  module_.FindObjects(session, &key, 1, &found);
  module_.FindObjectsFinal(session);
  bool ok = found == 1;
  // The same two-step read as in List, once for the id and once for the container name.
  for (auto entry : {std::make_pair(CKA_ID, id), std::make_pair(CKA_CONTAINER_NAME, name)}) {
    CK_ATTRIBUTE attribute = {entry.first, nullptr, 0};
    if (!ok || module_.GetAttributeValue(session, key, &attribute, 1) != CKR_OK) continue;
    entry.second->resize(attribute.ulValueLen);
    attribute.pValue = entry.second->data();
    module_.GetAttributeValue(session, key, &attribute, 1);
  }
  module_.CloseSession(session);
  return ok;
}

int CTokenCommands::ImportCertificate(const std::vector<std::string>& arguments) {
  CK_SLOT_ID slot = 0;
  if (!ParseSlot(arguments, &slot) || arguments.size() < 3) return 2;
  SecureBytes contents;
  if (!ReadWholeFile(arguments[2], &contents)) {
    std::fprintf(stderr, "qzrtoken: cannot read %s\n", arguments[2].c_str());
    return 1;
  }
  SecureBytes der = DerFromFileContents(contents);
  CertificateFields fields;
  if (!ParseCertificate(der, &fields)) {
    std::fprintf(stderr, "qzrtoken: %s holds no RSA certificate\n", arguments[2].c_str());
    return 1;
  }
  std::string text;
  SecureBytes id, name;
  // The certificate takes the id and container name of its key, so that programs can pair the two
  // by CKA_ID. With --id a matching key is not required, and --name replaces the name
  // independently of the id.
  bool matched = FindKeyByModulus(slot, fields.modulus, &id, &name);
  if (Option(arguments, "--id", &text)) {
    id = MakeBytes(text);
  } else if (!matched) {
    std::fputs("qzrtoken: no private key on the token matches; give --id\n", stderr);
    return 1;
  }
  if (Option(arguments, "--name", &text)) name = MakeBytes(text);
  CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE x509 = CKC_X_509;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  // Each entry points at a local variable or buffer. Growing the vector below moves the entries
  // but not what they point at; id, name, der, fields and label must stay unchanged until
  // ImportObject returns.
  std::vector<CK_ATTRIBUTE> attributes = {
      {CKA_CLASS, &certificateClass, sizeof(certificateClass)},
      {CKA_CERTIFICATE_TYPE, &x509, sizeof(x509)},
      {CKA_TOKEN, &yes, 1},
      {CKA_PRIVATE, &no, 1},
      {CKA_MODIFIABLE, &yes, 1},
      {CKA_TRUSTED, &no, 1},
      {CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())},
      {CKA_VALUE, der.data(), static_cast<CK_ULONG>(der.size())},
      {CKA_SUBJECT, fields.subject.data(), static_cast<CK_ULONG>(fields.subject.size())},
      {CKA_ISSUER, fields.issuer.data(), static_cast<CK_ULONG>(fields.issuer.size())},
      {CKA_SERIAL_NUMBER, fields.serialNumber.data(),
       static_cast<CK_ULONG>(fields.serialNumber.size())},
  };
  // Without a name the attribute is left out instead of being stored empty.
  if (!name.empty()) {
    attributes.push_back({CKA_CONTAINER_NAME, name.data(), static_cast<CK_ULONG>(name.size())});
  }
  std::string label;
  if (Option(arguments, "--label", &label)) {
    attributes.push_back({CKA_LABEL, &label[0], static_cast<CK_ULONG>(label.size())});
  }
  CK_RV rv = control_.ImportObject(slot, attributes.data(),
                                   static_cast<CK_ULONG>(attributes.size()), nullptr);
  if (rv != CKR_OK) return Fail("cannot import the certificate", rv);
  std::printf("slot %lu: certificate imported with id %s\n", static_cast<unsigned long>(slot),
              Printable(id).c_str());
  return 0;
}

int CTokenCommands::Insert(CK_SLOT_ID slot) {
  CK_RV rv = control_.InsertToken(slot);
  return rv == CKR_OK ? 0 : Fail("cannot insert the token of slot " + std::to_string(slot), rv);
}

int CTokenCommands::Remove(CK_SLOT_ID slot) {
  CK_RV rv = control_.RemoveToken(slot);
  return rv == CKR_OK ? 0 : Fail("cannot remove the token of slot " + std::to_string(slot), rv);
}

int CTokenCommands::DeleteSlot(CK_SLOT_ID slot) {
  CK_RV rv = control_.RemoveSlot(slot);
  return rv == CKR_OK ? 0 : Fail("cannot delete slot " + std::to_string(slot), rv);
}

int CTokenCommands::SetPin(const std::vector<std::string>& arguments) {
  CK_SLOT_ID slot = 0;
  if (!ParseSlot(arguments, &slot)) return 2;
  SecureBytes pin;
  if (!ReadPin(arguments, &pin)) return 1;
  // No old PIN is asked for or passed.
  CK_RV rv = control_.SetUserPin(slot, pin.data(), static_cast<CK_ULONG>(pin.size()));
  return rv == CKR_OK ? 0 : Fail("cannot set the PIN", rv);
}

// A token without a mechanism, as many cards are: CKM_RSA_PKCS_PSS (0xD) dropped, for one,
// leaves the provider to encode PSS itself.
int CTokenCommands::DropMechanism(const std::vector<std::string>& arguments) {
  CK_SLOT_ID slot = 0;
  if (!ParseSlot(arguments, &slot) || arguments.size() != 3) return 2;
  const std::string& text = arguments[2];
  char* end = nullptr;
  // Base 0 lets the prefix choose the notation: "0xD", "13" and "015" all mean the same mechanism.
  const unsigned long type = std::strtoul(text.c_str(), &end, 0);
  // end must have reached the terminating null, so "0xDz" is refused. Empty text would pass that
  // test, hence its own check.
  if (text.empty() || *end != 0) return 2;
  // The null third argument is what asks for the mechanism to be dropped.
  CK_RV rv = control_.SetMechanism(slot, type, nullptr);
  if (rv != CKR_OK) return Fail("cannot drop the mechanism " + text, rv);
  std::printf("slot %lu: mechanism %s dropped\n", static_cast<unsigned long>(slot), text.c_str());
  return 0;
}

// Sets the tries left back to the maximum and keeps that maximum: 0 of 3 becomes 3 of 3. The PIN
// itself is not involved.
int CTokenCommands::Unlock(CK_SLOT_ID slot) {
  CK_ULONG left = 0, max = 0;
  CK_RV rv = control_.GetPinRetries(slot, &left, &max);
  if (rv == CKR_OK) rv = control_.SetPinRetries(slot, max, max);
  return rv == CKR_OK ? 0 : Fail("cannot unlock the PIN", rv);
}

}  // namespace qzr::softtoken
