/*
 * Turns a slot with its token, PIN verifier and objects into JSON and back, and reads and replaces
 * the files that hold it. Save goes through TokenToJson, ObjectToJson and AttributeToJson; loading
 * takes the reverse path through SlotFromJson and TokenFromJson, where an exception means that the
 * file cannot be used. Load takes a shared lock for each file itself, while LoadSlot, FileStamp,
 * Save and Remove take none, so a caller that needs the lock must already hold it. Stamps made
 * from the contents show whether a file differs from the one last read.
 */
#include "softtoken/token_store.h"

#include <gcrypt.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <chrono>
#include <thread>
#include <utility>

#include "softtoken/crypto_support.h"
#include "softtoken/owner_only.h"
#include "softtoken/store_lock.h"

namespace qzr::softtoken {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kFormat = "qzrpkcs1-slot";
constexpr int kVersion = 1;
constexpr const char* kPrefix = "slot-";
constexpr const char* kSuffix = ".json";
// How often a replace of the slot file that another process keeps open is tried.
constexpr int kReplaceAttempts = 200;

// A damaged file: the message names what is wrong.
struct CDamage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string Hex(const SecureBytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    // The high half comes first, as FromHex expects: 0x3f becomes "3f".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

SecureBytes FromHex(const std::string& text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw CDamage("a value is not hexadecimal");
  };
  // Checked before the loop, which reads text[i + 1] for every even i.
  if (text.size() % 2) throw CDamage("a hexadecimal value has an odd length");
  SecureBytes bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
  }
  return bytes;
}

json AttributeToJson(CK_ATTRIBUTE_TYPE type, const SecureBytes& value) {
  json entry = {{"type", type}};
  bool flag = false;
  CK_ULONG number = 0;
  // Typed values keep files the same on platforms whose CK_ULONG sizes differ.
  if (KindOf(type) == AttributeKind::Boolean && ReadBoolean(value, &flag)) {
    entry["boolean"] = flag;
  } else if (KindOf(type) == AttributeKind::Number && ReadNumber(value, &number)) {
    entry["number"] = static_cast<uint64_t>(number);
  } else {
    // Also takes a Boolean or Number attribute whose bytes do not read as one, so that its raw
    // value survives a save and a load.
    entry["hex"] = Hex(value);
  }
  return entry;
}

// The member that is present decides how the value is decoded, not the attribute's type, so the
// hex fallback of a typed attribute is read back too.
SecureBytes AttributeFromJson(const json& entry) {
  if (entry.contains("boolean")) return BooleanValue(entry.at("boolean").get<bool>());
  if (entry.contains("number")) {
    return NumberValue(static_cast<CK_ULONG>(entry.at("number").get<uint64_t>()));
  }
  return FromHex(entry.at("hex").get<std::string>());
}

json ObjectToJson(const CSoftObject& object) {
  json attributes = json::array();
  for (const auto& entry : object.Attributes()) {
    attributes.push_back(AttributeToJson(entry.first, entry.second));
  }
  json out = {{"uid", object.Uid()}, {"attributes", attributes}};
  if (object.Key().ec) {
    const CEcKey& key = *object.Key().ec;
    out["ecKey"] = {{"params", Hex(key.Curve().Params())},
                    {"privateValue", Hex(key.PrivateValue())},
                    {"point", Hex(key.Point())}};
  }
  if (object.Key().rsa) {
    const RsaComponents& c = object.Key().rsa->Components();
    // RsaKeyFromJson needs all five members under these names; a missing one makes the whole slot
    // file count as damaged.
    out["rsaKey"] = {{"modulus", Hex(c.modulus)},
                     {"publicExponent", Hex(c.publicExponent)},
                     {"privateExponent", Hex(c.privateExponent)},
                     {"prime1", Hex(c.prime1)},
                     {"prime2", Hex(c.prime2)}};
  }
  return out;
}

json TokenToJson(const CSoftToken& token) {
  TokenSettings s = token.Settings();
  CPinVerifier pin = token.Pin();
  json mechanisms = json::array();
  for (const auto& entry : s.mechanisms) {
    mechanisms.push_back({{"type", entry.first},
                          {"minKeySize", entry.second.ulMinKeySize},
                          {"maxKeySize", entry.second.ulMaxKeySize},
                          {"flags", entry.second.flags}});
  }
  json objects = json::array();
  for (const CSoftObject::Ptr& object : token.TokenObjects()) {
    objects.push_back(ObjectToJson(*object));
  }
  // Null stands for a token without a user PIN. Otherwise the salt, iteration count and digest are
  // written, not the PIN itself.
  json userPin = nullptr;
  if (pin.IsSet()) {
    userPin = {{"kdf", "pbkdf2-sha256"},
               {"iterations", pin.Iterations()},
               {"salt", Hex(pin.Salt())},
               {"digest", Hex(pin.DigestValue())}};
  }
  return {{"label", s.label},           {"serialNumber", s.serialNumber},
          {"flags", s.flags},           {"minPinLen", s.minPinLen},
          {"maxPinLen", s.maxPinLen},   {"maxRetries", s.maxRetries},
          {"retriesLeft", s.retriesLeft}, {"userPin", userPin},
          {"mechanisms", mechanisms},   {"objects", objects}};
}

CRsaKey::Ptr RsaKeyFromJson(const json& k) {
  RsaComponents c;
  c.modulus = FromHex(k.at("modulus").get<std::string>());
  c.publicExponent = FromHex(k.at("publicExponent").get<std::string>());
  c.privateExponent = FromHex(k.at("privateExponent").get<std::string>());
  c.prime1 = FromHex(k.at("prime1").get<std::string>());
  c.prime2 = FromHex(k.at("prime2").get<std::string>());
  CRsaKey::Ptr key;
  if (CRsaKey::FromComponents(c, &key) != CKR_OK) throw CDamage("an RSA key is not consistent");
  return key;
}

CEcKey::Ptr EcKeyFromJson(const json& k) {
  const EcCurve* curve = nullptr;
  if (FindCurve(FromHex(k.at("params").get<std::string>()), &curve) != CKR_OK) {
    throw CDamage("an EC key is on an unknown curve");
  }
  CEcKey::Ptr key;
  if (CEcKey::FromComponents(*curve, FromHex(k.at("privateValue").get<std::string>()),
                             FromHex(k.at("point").get<std::string>()), &key) != CKR_OK) {
    throw CDamage("an EC key is not consistent");
  }
  return key;
}

// Members are read with at(), which throws when one is missing, so an incomplete file is refused
// rather than filled up with the defaults of TokenSettings.
CSoftToken::Ptr TokenFromJson(const json& t) {
  TokenSettings s;
  s.label = t.at("label").get<std::string>();
  s.serialNumber = t.at("serialNumber").get<std::string>();
  s.flags = t.at("flags").get<CK_FLAGS>();
  s.minPinLen = t.at("minPinLen").get<CK_ULONG>();
  s.maxPinLen = t.at("maxPinLen").get<CK_ULONG>();
  s.maxRetries = t.at("maxRetries").get<CK_ULONG>();
  s.retriesLeft = t.at("retriesLeft").get<CK_ULONG>();
  for (const json& m : t.at("mechanisms")) {
    s.mechanisms[m.at("type").get<CK_MECHANISM_TYPE>()] = {m.at("minKeySize").get<CK_ULONG>(),
                                                           m.at("maxKeySize").get<CK_ULONG>(),
                                                           m.at("flags").get<CK_FLAGS>()};
  }
  CPinVerifier pin;
  const json& userPin = t.at("userPin");
  if (!userPin.is_null()) {
    if (userPin.at("kdf").get<std::string>() != "pbkdf2-sha256") {
      throw CDamage("the user PIN digest is of an unknown kind");
    }
    pin = CPinVerifier::FromStored(FromHex(userPin.at("salt").get<std::string>()),
                                   FromHex(userPin.at("digest").get<std::string>()),
                                   userPin.at("iterations").get<unsigned>());
  }
  // kStoredIterations applies to PINs set later on this token; the verifier just read keeps the
  // iteration count from the file.
  auto token =
      std::make_shared<CSoftToken>(std::move(s), std::move(pin), CPinVerifier::kStoredIterations);
  for (const json& o : t.at("objects")) {
    AttributeMap attributes;
    for (const json& a : o.at("attributes")) {
      attributes[a.at("type").get<CK_ATTRIBUTE_TYPE>()] = AttributeFromJson(a);
    }
    KeyMaterial key;
    if (o.contains("rsaKey")) key = RsaKeyFromJson(o.at("rsaKey"));
    if (o.contains("ecKey")) key = EcKeyFromJson(o.at("ecKey"));
    // The uid comes from the file instead of the default 0, so an object keeps its identity
    // through saves and reloads. Handles are not stored; AddObject gives the object one for this
    // process.
    token->AddObject(std::move(attributes), std::move(key), 0, o.at("uid").get<uint64_t>());
  }
  return token;
}

CSoftSlot SlotFromJson(const json& root, CK_SLOT_ID expectedId) {
  // is_object() has to come first, because value() throws a JSON error of its own on anything but
  // an object. Format and version are settled before the layout of the rest is relied on.
  if (!root.is_object() || root.value("format", "") != kFormat) {
    throw CDamage("not a slot file of the software token");
  }
  if (root.at("version").get<int>() != kVersion) throw CDamage("written by another version");
  CSoftSlot slot;
  slot.id = root.at("slot").at("id").get<CK_SLOT_ID>();
  // A copy of slot-3.json named slot-4.json still says 3 inside and is refused here; otherwise two
  // files would yield the same slot ID.
  if (slot.id != expectedId) throw CDamage("its slot ID does not match its name");
  slot.description = root.at("slot").at("description").get<std::string>();
  const json& token = root.at("token");
  if (!token.is_null()) slot.token = TokenFromJson(token);
  // A token can be in the file and yet not inserted: it is loaded, but present stays false. When
  // the token is null, tokenPresent is not even read.
  slot.present = slot.token && root.at("tokenPresent").get<bool>();
  if (slot.token) {
    for (const CSoftObject::Ptr& object : slot.token->TokenObjects()) {
      // Everything that came from the file counts as synced from the start.
      slot.syncedObjects.insert(object->Uid());
    }
  }
  return slot;
}

// Accepts "slot-12.json" and gives 12. The lock files and temporary files beside it end in ".lock"
// or ".tmp" and a number, so they fail the suffix test and are not taken for slots. On false, id
// is left untouched.
bool ParseSlotFileName(const std::string& name, CK_SLOT_ID* id) {
  const std::string prefix = kPrefix, suffix = kSuffix;
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix)) {
    return false;
  }
  std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // At most ten digits keeps stoull within 64 bits. An out_of_range exception would leave Load
  // altogether, since the names are parsed outside its try block.
  if (digits.empty() || digits.size() > 10 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *id = static_cast<CK_SLOT_ID>(std::stoull(digits));
  return true;
}

// Made of the contents, not of the file's time and size: two processes writing within one
// tick of the file clock may leave files of one size and one time. Taken from the very
// bytes that were parsed, so that a file replaced between the read and the stamp is not
// taken as seen.
uint64_t StampOf(std::string text) {
  const SecureBytes digest =
      Digest(GCRY_MD_SHA256, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  WipeMemory(&text[0], text.size());
  uint64_t stamp = 0;
  // Packs the first eight digest bytes with the first as the highest: 00 00 00 00 00 00 01 02
  // gives 0x102, which is 258.
  for (size_t i = 0; i < sizeof stamp; ++i) stamp = stamp << 8 | digest[i];
  // 0 is what FileStamp returns for a file it cannot read, so a digest that starts with eight zero
  // bytes becomes 1.
  return stamp ? stamp : 1;
}

std::string ReadFile(const fs::path& path) {
  // Binary mode keeps Windows from translating line ends, so the stamp covers the bytes as they
  // are on disk.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CDamage("it cannot be opened");
  std::ostringstream text;
  // An empty file gives an empty string here, which json::parse then refuses, so it ends up as
  // damaged.
  text << in.rdbuf();
  return text.str();
}

}  // namespace

CTokenStore::CTokenStore(std::string directory) : directory_(std::move(directory)) {}

// ParseSlotFileName must accept the names built here, or Load would pass over files that Save
// wrote.
std::string CTokenStore::SlotFile(CK_SLOT_ID id) const {
  return (fs::path(directory_) / (kPrefix + std::to_string(id) + kSuffix)).string();
}

std::string CTokenStore::LockFile(CK_SLOT_ID id) const { return SlotFile(id) + ".lock"; }

uint64_t CTokenStore::FileStamp(CK_SLOT_ID id) const {
  try {
    // Nothing is parsed, so a damaged file has a stamp as well; only one that cannot be opened
    // gives 0.
    return StampOf(ReadFile(SlotFile(id)));
  } catch (const CDamage&) {
    return 0;
  }
}

// When reading or parsing fails, the exception comes before the assignment to *slot, so the
// caller's slot keeps its earlier state.
bool CTokenStore::LoadSlot(CK_SLOT_ID id, CSoftSlot* slot) const {
  try {
    const std::string text = ReadFile(SlotFile(id));
    *slot = SlotFromJson(json::parse(text), id);
    slot->fileStamp = StampOf(text);
    return true;
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the file, so it must not be reported as missing or
    // damaged.
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<CSoftSlot> CTokenStore::Load() const {
  std::vector<CSoftSlot> slots;
  std::error_code error;
  std::vector<std::pair<CK_SLOT_ID, fs::path>> files;
  // With the error code given, a folder that does not exist yields no entries and so no slots,
  // instead of an exception. The paths are gathered before any is read because taking a lock may
  // create a lock file in this same folder.
  for (const fs::directory_entry& entry : fs::directory_iterator(directory_, error)) {
    CK_SLOT_ID id = 0;
    if (ParseSlotFileName(entry.path().filename().string(), &id)) {
      files.emplace_back(id, entry.path());
    }
  }
  // Directory order is unspecified. The pairs sort by numeric ID first, so slot 9 comes before
  // slot 10, which sorting by name would reverse.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    CSoftSlot slot;
    uint64_t stamp = 0;
    // Held for one file at a time and let go at the end of each round, so a writer waits for the
    // reading of its own slot only.
    const CStoreLock lock(LockFile(file.first), CStoreLock::Mode::kShared);
    try {
      const std::string text = ReadFile(file.second);
      slot = SlotFromJson(json::parse(text), file.first);
      stamp = StampOf(text);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& problem) {
      // Starts again from an empty slot, so that only the ID, the description and the reason are
      // set; the other slots still load.
      slot = CSoftSlot();
      slot.id = file.first;
      slot.description = "damaged slot";
      slot.damage = problem.what();
      std::fprintf(stderr,
                   "qzrpkcs1: %s is damaged (%s); slot %lu shows no token and the file is "
                   "left as it is\n",
                   file.second.string().c_str(), slot.damage.c_str(),
                   static_cast<unsigned long>(file.first));
    }
    // A damaged file is stamped too, so that it is not reported again until it changes.
    slot.fileStamp = stamp != 0 ? stamp : FileStamp(file.first);
    slots.push_back(std::move(slot));
  }
  return slots;
}

std::string CTokenStore::Save(const CSoftSlot& slot) const {
  json root = {{"format", kFormat},
               {"version", kVersion},
               {"slot", {{"id", slot.id}, {"description", slot.description}}},
               {"tokenPresent", slot.HasToken()},
               {"token", slot.token ? TokenToJson(*slot.token) : json(nullptr)}};
  std::string text = root.dump(2);
  root = json();

  std::error_code error;
  fs::path directory(directory_);
  if (!fs::exists(directory, error)) {
    fs::create_directories(directory, error);
    if (error) return "cannot create " + directory_ + ": " + error.message();
    // Applies only to a folder made just now; one that already existed keeps its access rights.
    if (!MakeOwnerOnly(directory_, true)) return "cannot make " + directory_ + " owner-only";
  }
  fs::path target = SlotFile(slot.id);
  uint32_t nonce = 0;
  RandomBytes(&nonce, sizeof(nonce));
  // The random number keeps two writers from sharing a temporary file, and the same folder keeps
  // the rename within one file system.
  fs::path temporary = target.string() + ".tmp" + std::to_string(nonce);
  {
    // Owner-only before the first byte of the state is written.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return "cannot write " + temporary.string();
    if (!MakeOwnerOnly(temporary.string(), false)) {
      out.close();
      fs::remove(temporary, error);
      return "cannot make " + temporary.string() + " owner-only";
    }
    out << text;
    // Buffered data may reach the disk only on closing, so a full disk can show up here; the
    // stream is tested after this for that reason.
    out.close();
    // The text holds private keys in hex, so it is wiped before the test below, on success and
    // failure alike.
    WipeMemory(&text[0], text.size());
    if (!out) {
      fs::remove(temporary, error);
      return "cannot write " + temporary.string();
    }
  }
  // On Windows a process reading the file at that moment without the lock (an older
  // module) keeps it from being replaced; such a read ends within moments, so the replace
  // is tried again for a while before the change is given up.
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    fs::rename(temporary, target, error);
    if (!error) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (error) {
    // The message is built first because the remove below overwrites error.
    std::string problem = "cannot replace " + target.string() + ": " + error.message();
    fs::remove(temporary, error);
    return problem;
  }
  return std::string();
}

std::string CTokenStore::Remove(CK_SLOT_ID id) const {
  std::error_code error;
  // A file that is already gone is no error for fs::remove, so this succeeds then too. The lock
  // file stays.
  fs::remove(SlotFile(id), error);
  return error ? "cannot remove " + SlotFile(id) + ": " + error.message() : std::string();
}

}  // namespace qzr::softtoken
