/*
 * Turns fuzz bytes into a sequence of calls on a key storage function table and aborts as soon as
 * an answer breaks a rule. Run repeats Step, Step picks one call, and the Pick helpers read that
 * call's arguments from the same input, mixing usable values with null, stale, forged and random
 * ones. Handles that a call returned are kept in m_providers and m_keys; once freed they move to
 * m_freed, from where they can be passed again. Those live lists are the model against which the
 * results of freeing are judged. The destructor releases whatever the steps left open, so the
 * table must stay usable until then.
 */
#include "key_storage_program.h"

#include <algorithm>
#include <cstring>

#include "common/documented_status.h"

namespace {

// Entries are chosen by index modulo the list's size, so adding or reordering one changes what a
// saved input does. Name, Use Context and HWND Handle stand in both property lists.
const std::vector<const WCHAR*> kProviderProperties = {
    QZR_W("Impl Type"), QZR_W("Max Name Length"), QZR_W("Name"),         QZR_W("Version"),
    QZR_W("Use Context"), QZR_W("Security Descr Support"), QZR_W("HWND Handle"),
};
const std::vector<const WCHAR*> kKeyProperties = {
    QZR_W("Algorithm Name"), QZR_W("Algorithm Group"), QZR_W("Block Length"),
    QZR_W("Export Policy"),  QZR_W("Key Usage"),       QZR_W("Key Type"),
    QZR_W("Length"),         QZR_W("Lengths"),         QZR_W("Name"),
    QZR_W("Unique Name"),    QZR_W("UI Policy"),       QZR_W("HWND Handle"),
    QZR_W("Use Context"),    QZR_W("SmartCardKeyCertificate"),
};
// The lower-case spelling and the empty string go through the same call as the regular names; only
// the status rules apply to them, no particular outcome is expected.
const std::vector<const WCHAR*> kAlgorithms = {QZR_W("RSA"), QZR_W("rsa"), QZR_W("ECDSA_P256"),
                                               QZR_W("")};
const std::vector<const WCHAR*> kBlobTypes = {
    QZR_W("PUBLICBLOB"),      QZR_W("RSAPUBLICBLOB"),  QZR_W("PRIVATEBLOB"),
    QZR_W("RSAPRIVATEBLOB"),  QZR_W("RSAFULLPRIVATEBLOB"), QZR_W("PKCS7_ENVELOPE"),
    QZR_W("PKCS8_PRIVATEKEY"), QZR_W("CAPIPUBLICBLOB"), QZR_W("publicblob"),
};
const std::vector<const WCHAR*> kHashAlgorithms = {
    QZR_W("SHA1"), QZR_W("SHA256"), QZR_W("SHA384"), QZR_W("SHA512"), QZR_W("MD5"),
    QZR_W("MD2"),  QZR_W("sha256"), QZR_W(""),
};

// Sizes around those the provider works with: property values, key sizes, blobs.
const uint32_t kInterestingSizes[] = {0,   1,   2,   3,   4,   7,   8,   15,  16,  19,  20,
                                      21,  31,  32,  33,  63,  64,  65,  127, 128, 129, 255,
                                      256, 257, 283, 284, 285, 300, 511, 512, 513, 540};
// PickBuffer writes as many bytes as PickSize returns, so this must not fall below the largest
// entry of kInterestingSizes, now 540.
constexpr uint32_t kRoom = 1024;  // every buffer of a step is this large

// Gives 0 to kRoom inclusive, half of the time from the table. Otherwise Length decides: a first
// byte 0x45 gives 5, while 0xC0 followed by the word 0x400 gives 1024, the full room, and the word
// 0x401 wraps to 0.
uint32_t PickSize(CFuzzInput& input) {
  if (input.Bool()) {
    return kInterestingSizes[input.Pick(sizeof kInterestingSizes / sizeof *kInterestingSizes)];
  }
  return input.Length(kRoom);
}

// A buffer of the full room with `size` meaningful bytes; the call is told at most the room.
struct Buffer {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kRoom);
  uint32_t size = 0;
  bool null = false;
  // A null buffer keeps its size, so a call can be told of a nonzero length behind a null pointer.
  BYTE* Pointer() { return null ? nullptr : bytes.data(); }
};

// With fill unset the bytes stay zero, as suits an output buffer. Once the input has run out, Pick
// gives 0 and the buffer is null.
Buffer PickBuffer(CFuzzInput& input, bool fill) {
  Buffer buffer;
  buffer.null = input.Pick(8) == 0;
  buffer.size = PickSize(input);
  if (fill) {
    const uint8_t pattern = input.Byte();
    // The step 37 is odd, so 256 neighbouring bytes are all different: pattern 0x10 gives 0x10,
    // 0x35, 0x5A and so on. One input byte thus fills any size, and the index stays in bounds
    // because size is at most kRoom.
    for (uint32_t i = 0; i < buffer.size; ++i) buffer.bytes[i] = static_cast<uint8_t>(pattern + i * 37);
    // The input can choose the first four bytes freely, as a word in host byte order. The size is
    // tested first, so a shorter buffer consumes no byte for this choice.
    if (buffer.size >= 4 && input.Bool()) {
      const uint32_t word = input.Word();
      std::memcpy(buffer.bytes.data(), &word, 4);
    }
  }
  return buffer;
}

}  // namespace

// The forged objects carry a tag and are otherwise zero. Their addresses serve as handles that the
// table did not give out, and as members they stay readable for as long as the steps run. Only the
// four tag characters are copied, without the terminating zero.
CKeyStorageProgram::CKeyStorageProgram(NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table,
                                       std::vector<WString> keyNames)
    : m_table(table), m_keyNames(std::move(keyNames)) {
  std::memset(&m_forgedProvider, 0, sizeof m_forgedProvider);
  std::memset(&m_forgedKey, 0, sizeof m_forgedKey);
  std::memcpy(m_forgedProvider.tag, "Qz4p", 4);
  std::memcpy(m_forgedKey.tag, "Qz4k", 4);
  std::memset(&m_padding, 0, sizeof m_padding);
}

CKeyStorageProgram::~CKeyStorageProgram() {
  // Keys first, while a provider handle is still good for FreeKey.
  if (!m_keys.empty()) {
    // A FreeProvider step leaves m_keys alone, so keys can remain when m_providers is empty. A
    // fresh provider is therefore opened for the cleanup; it is not in m_providers and has to be
    // freed here. Any live provider must be able to free a key, not just the one that opened it.
    NCRYPT_PROV_HANDLE provider = 0;
    QZR_FUZZ_CHECK(m_table->OpenProvider(&provider, QZR_W("cleanup"), 0) == ERROR_SUCCESS);
    for (NCRYPT_KEY_HANDLE key : m_keys) {
      QZR_FUZZ_CHECK(m_table->FreeKey(provider, key) == ERROR_SUCCESS);
    }
    QZR_FUZZ_CHECK(m_table->FreeProvider(provider) == ERROR_SUCCESS);
  }
  for (NCRYPT_PROV_HANDLE provider : m_providers) {
    QZR_FUZZ_CHECK(m_table->FreeProvider(provider) == ERROR_SUCCESS);
  }
}

// Each step reads at least the byte that selects it, so the loop ends even with a large maxSteps.
// Input that runs out in the middle of a step is completed with zeros, and empty input makes no
// call.
void CKeyStorageProgram::Run(CFuzzInput& input, int maxSteps) {
  for (int step = 0; step < maxSteps && !input.AtEnd(); ++step) Step(input);
}

// Prints the status value before aborting, which QZR_FUZZ_CHECK could not do because it shows only
// the text of the condition.
void CKeyStorageProgram::CheckStatus(SECURITY_STATUS status) const {
  if (!IsDocumentedKeyStorageStatus(status)) {
    std::fprintf(stderr, "undocumented status 0x%08X\n", static_cast<unsigned>(status));
    std::abort();
  }
}

void CKeyStorageProgram::Step(CFuzzInput& input) {
  // The byte is taken modulo 16: 0x26 is 38, which gives 6, a key property read. The default is
  // reached only by 15 and repeats case 6, so key property reads come up twice as often as other
  // calls. Renumbering the cases changes the meaning of saved inputs.
  switch (input.Pick(16)) {
    case 0: OpenProvider(input); break;
    case 1: FreeProvider(input); break;
    case 2: OpenKey(input); break;
    case 3: CreatePersistedKey(input); break;
    case 4: GetProperty(input, false); break;
    case 5: SetProperty(input, false); break;
    case 6: GetProperty(input, true); break;
    case 7: SetProperty(input, true); break;
    case 8: FinalizeKey(input); break;
    case 9: FreeKey(input); break;
    case 10: EnumAlgorithms(input); break;
    case 11: SignHash(input); break;
    case 12: Decrypt(input); break;
    case 13: ExportKey(input); break;
    case 14: Unsupported(input); break;
    default: GetProperty(input, true); break;
  }
}

// Six of the ten choices give doubtful handles, the other four a live one. The doubtful ones may
// still match a live handle by chance, for example when a freed value is handed out again, so
// callers must look in m_providers and not infer validity from the choice.
NCRYPT_PROV_HANDLE CKeyStorageProgram::PickProvider(CFuzzInput& input) {
  const uint8_t choice = input.Pick(10);
  switch (choice) {
    case 0: return 0;
    case 1: return 0x10;
    case 2: return reinterpret_cast<NCRYPT_PROV_HANDLE>(&m_forgedProvider);
    // The empty test is needed because Pick(0) returns 0, which would index an empty vector. Both
    // kinds of handle share m_freed, so a freed key can turn up as a provider.
    case 3: return m_freed.empty() ? 0 : m_freed[input.Pick(static_cast<uint32_t>(m_freed.size()))];
    case 4: return m_keys.empty() ? 0 : m_keys[input.Pick(static_cast<uint32_t>(m_keys.size()))];
    case 5: return static_cast<NCRYPT_PROV_HANDLE>(input.Word());
    default:
      // Opens a provider on demand, so that calls get past the provider argument even if no
      // OpenProvider step has run. It is recorded like the others and is freed by a later step or
      // by the destructor.
      if (m_providers.empty()) {
        NCRYPT_PROV_HANDLE provider = 0;
        QZR_FUZZ_CHECK(m_table->OpenProvider(&provider, QZR_W("p"), 0) == ERROR_SUCCESS);
        m_providers.push_back(provider);
      }
      return m_providers[input.Pick(static_cast<uint32_t>(m_providers.size()))];
  }
}

// Mirrors PickProvider, with live providers offered as keys of the wrong kind. It opens nothing
// itself: until OpenKey or CreatePersistedKey has succeeded, the default choices give 0.
NCRYPT_KEY_HANDLE CKeyStorageProgram::PickKey(CFuzzInput& input) {
  const uint8_t choice = input.Pick(10);
  switch (choice) {
    case 0: return 0;
    case 1: return 0x10;
    case 2: return reinterpret_cast<NCRYPT_KEY_HANDLE>(&m_forgedKey);
    case 3: return m_freed.empty() ? 0 : m_freed[input.Pick(static_cast<uint32_t>(m_freed.size()))];
    case 4:
      return m_providers.empty() ? 0 : m_providers[input.Pick(static_cast<uint32_t>(m_providers.size()))];
    case 5: return static_cast<NCRYPT_KEY_HANDLE>(input.Word());
    default:
      return m_keys.empty() ? 0 : m_keys[input.Pick(static_cast<uint32_t>(m_keys.size()))];
  }
}

// Half of the choices take a known text. If the list is empty, those choices fall through to a
// made-up text of up to 300 characters. The result is a copy, so it does not depend on the list
// afterwards.
WString CKeyStorageProgram::PickText(CFuzzInput& input, const std::vector<const WCHAR*>& known) {
  const uint8_t choice = input.Pick(8);
  if (choice < 4 && !known.empty()) return known[input.Pick(static_cast<uint32_t>(known.size()))];
  WString text;
  uint32_t length;
  switch (choice) {
    case 4: length = 64; break;
    case 5: length = 65; break;
    default: length = input.Length(300); break;
  }
  const bool random = input.Bool();
  // Without random the text repeats the alphabet, so length 65 ends in m. With it, a quarter of
  // the characters on average also get a high byte, which can produce unpaired surrogates.
  for (uint32_t i = 0; i < length; ++i) {
    WCHAR c = static_cast<WCHAR>(QZR_W('a') + i % 26);
    if (random) {
      c = static_cast<WCHAR>(input.Byte() | (input.Pick(4) == 0 ? input.Byte() << 8 : 0));
      if (c == 0) c = QZR_W('z');  // the length is what the choice said
    }
    text.push_back(c);
  }
  return text;
}

WString CKeyStorageProgram::PickPropertyName(CFuzzInput& input, bool forKey) {
  return PickText(input, forKey ? kKeyProperties : kProviderProperties);
}

// Gives no flags, one bit, the silent flag with any of the four lowest bits, or any word.
// Exhausted input gives no flags.
DWORD CKeyStorageProgram::PickFlags(CFuzzInput& input) {
  switch (input.Pick(4)) {
    case 0: return 0;
    case 1: return DWORD{1} << input.Pick(32);  // every bit alone
    case 2: return NCRYPT_SILENT_FLAG | (input.Byte() & 0x0F);
    default: return input.Word();
  }
}

// The layout is the one the flags tell the provider to read (PKCS #1 first, then PSS,
// then OAEP); its contents are anything.
void* CKeyStorageProgram::PickPadding(CFuzzInput& input, DWORD flags) {
  if (input.Pick(6) == 0) return nullptr;
  std::memset(&m_padding, 0, sizeof m_padding);
  // The structure points into m_paddingAlgorithm and m_label, which are members so that the
  // pointers outlast this function. The next call overwrites them, so only one padding can be in
  // use at a time.
  m_paddingAlgorithm = PickText(input, kHashAlgorithms);
  const LPCWSTR algorithm = input.Pick(8) == 0 ? nullptr : m_paddingAlgorithm.c_str();
  // OAEP together with PKCS #1 or PSS counts as not OAEP: flags with both the OAEP and PSS bits
  // get the PSS layout.
  const bool oaep = (flags & NCRYPT_PAD_OAEP_FLAG) &&
                    !(flags & (NCRYPT_PAD_PKCS1_FLAG | NCRYPT_PAD_PSS_FLAG));
  if (oaep) {
    m_label = input.Bytes(input.Length(64));
    m_padding.oaep.pszAlgId = algorithm;
    // An empty label is passed as a null pointer with length zero, so pointer and length agree.
    const bool noLabel = input.Pick(4) == 0 || m_label.empty();
    m_padding.oaep.pbLabel = noLabel ? nullptr : m_label.data();
    m_padding.oaep.cbLabel = noLabel ? 0 : static_cast<ULONG>(m_label.size());
  } else {
    // Also serves PKCS #1, whose structure consists of just the algorithm pointer that PSS has
    // first, and flags that name no padding. The salt length may be any 32-bit word, so sums made
    // with it can overflow.
    m_padding.pss.pszAlgId = algorithm;
    m_padding.pss.cbSalt = input.Bool() ? input.Length(600) : input.Word();
  }
  return &m_padding;
}

void CKeyStorageProgram::OpenProvider(CFuzzInput& input) {
  // The limit bounds the open handles of a long input. The step ends without reading further
  // bytes, so the next one starts right after the selector.
  if (m_providers.size() >= 8) return;
  const WString name = PickText(input, {QZR_W("Korvane Key Storage Provider")});
  const bool nullName = input.Pick(8) == 0;
  const bool nullOut = input.Pick(8) == 0;
  NCRYPT_PROV_HANDLE provider = 0;
  const SECURITY_STATUS status =
      m_table->OpenProvider(nullOut ? nullptr : &provider, Text(name, nullName), input.Word());
  CheckStatus(status);
  // Only the two pointers decide the result: any name and any flags word must be accepted.
  QZR_FUZZ_CHECK((status == ERROR_SUCCESS) == (!nullOut && !nullName));
  if (status == ERROR_SUCCESS) m_providers.push_back(provider);
}

void CKeyStorageProgram::FreeProvider(CFuzzInput& input) {
  const NCRYPT_PROV_HANDLE provider = PickProvider(input);
  const SECURITY_STATUS status = m_table->FreeProvider(provider);
  CheckStatus(status);
  // Success is required exactly for a handle in the live list. Forged, stale and random values
  // must fail, and so must a second free of the same handle. Keys stay in m_keys when a provider
  // goes.
  const auto live = std::find(m_providers.begin(), m_providers.end(), provider);
  QZR_FUZZ_CHECK((status == ERROR_SUCCESS) == (live != m_providers.end()));
  if (live != m_providers.end()) {
    m_providers.erase(live);
    m_freed.push_back(provider);
  }
}

void CKeyStorageProgram::OpenKey(CFuzzInput& input) {
  if (m_keys.size() >= 16) return;
  const NCRYPT_PROV_HANDLE provider = PickProvider(input);
  std::vector<const WCHAR*> known;
  for (const WString& name : m_keyNames) known.push_back(name.c_str());
  const WString name = PickText(input, known);
  const bool nullName = input.Pick(10) == 0;
  const bool nullOut = input.Pick(10) == 0;
  // Shows whether the call wrote its output: a failure must leave this value in place, and a
  // success must replace it with something nonzero. If nullOut is set the variable cannot change,
  // so a success without an output pointer also aborts.
  const NCRYPT_KEY_HANDLE untouched = 0x5A5A;
  NCRYPT_KEY_HANDLE key = untouched;
  const SECURITY_STATUS status = m_table->OpenKey(provider, nullOut ? nullptr : &key,
                                                  Text(name, nullName), input.Word(),
                                                  PickFlags(input));
  CheckStatus(status);
  if (status == ERROR_SUCCESS) {
    QZR_FUZZ_CHECK(key != untouched && key != 0);
    m_keys.push_back(key);
  } else {
    QZR_FUZZ_CHECK(key == untouched);
  }
}

void CKeyStorageProgram::CreatePersistedKey(CFuzzInput& input) {
  if (m_keys.size() >= 16) return;
  const NCRYPT_PROV_HANDLE provider = PickProvider(input);
  const WString algorithm = PickText(input, kAlgorithms);
  std::vector<const WCHAR*> known;
  for (const WString& name : m_keyNames) known.push_back(name.c_str());
  const WString name = PickText(input, known);
  const bool nullAlgorithm = input.Pick(10) == 0;
  const bool nullName = input.Pick(10) == 0;
  const bool nullOut = input.Pick(10) == 0;
  const NCRYPT_KEY_HANDLE untouched = 0x5A5A;
  NCRYPT_KEY_HANDLE key = untouched;
  const SECURITY_STATUS status = m_table->CreatePersistedKey(
      provider, nullOut ? nullptr : &key, Text(algorithm, nullAlgorithm), Text(name, nullName),
      input.Word(), PickFlags(input));
  CheckStatus(status);
  if (status == ERROR_SUCCESS) {
    QZR_FUZZ_CHECK(key != untouched && key != 0);
    // The key is recorded before any FinalizeKey step, so other calls can meet it unfinished, and
    // the destructor must be able to free it in that state.
    m_keys.push_back(key);
  } else {
    QZR_FUZZ_CHECK(key == untouched);
  }
}

void CKeyStorageProgram::GetProperty(CFuzzInput& input, bool forKey) {
  const NCRYPT_PROV_HANDLE provider = PickProvider(input);
  // Provider properties read no key from the input, so the two forms consume different numbers of
  // bytes.
  const NCRYPT_KEY_HANDLE key = forKey ? PickKey(input) : 0;
  const WString name = PickPropertyName(input, forKey);
  const bool nullName = input.Pick(10) == 0;
  Buffer output = PickBuffer(input, false);
  const bool nullResult = input.Pick(10) == 0;
  DWORD result = 0xA5A5A5A5;
  const DWORD flags = PickFlags(input);
  const SECURITY_STATUS status =
      forKey ? m_table->GetKeyProperty(provider, key, Text(name, nullName), output.Pointer(),
                                       output.size, nullResult ? nullptr : &result, flags)
             : m_table->GetProviderProperty(provider, Text(name, nullName), output.Pointer(),
                                            output.size, nullResult ? nullptr : &result, flags);
  CheckStatus(status);
  if (nullResult) return;
  QZR_FUZZ_CHECK(result != 0xA5A5A5A5);  // the result size is written on every return
  // A null output asks for the size, so the result may then exceed output.size. With a real
  // buffer, a success may report at most the size given, and a too-small answer must report more:
  // for size 4, at least 5.
  if (status == ERROR_SUCCESS && !output.null) QZR_FUZZ_CHECK(result <= output.size);
  if (status == NTE_BUFFER_TOO_SMALL) QZR_FUZZ_CHECK(result > output.size);
}

void CKeyStorageProgram::SetProperty(CFuzzInput& input, bool forKey) {
  const NCRYPT_PROV_HANDLE provider = PickProvider(input);
  const NCRYPT_KEY_HANDLE key = forKey ? PickKey(input) : 0;
  const WString name = PickPropertyName(input, forKey);
  const bool nullName = input.Pick(10) == 0;
  Buffer value = PickBuffer(input, true);
  const DWORD flags = PickFlags(input);
  const SECURITY_STATUS status =
      forKey ? m_table->SetKeyProperty(provider, key, Text(name, nullName), value.Pointer(),
                                       value.size, flags)
             : m_table->SetProviderProperty(provider, Text(name, nullName), value.Pointer(),
                                            value.size, flags);
  CheckStatus(status);
}

void CKeyStorageProgram::FinalizeKey(CFuzzInput& input) {
  const NCRYPT_PROV_HANDLE provider = PickProvider(input);
  const NCRYPT_KEY_HANDLE key = PickKey(input);
  CheckStatus(m_table->FinalizeKey(provider, key, PickFlags(input)));
}

void CKeyStorageProgram::FreeKey(CFuzzInput& input) {
  const NCRYPT_PROV_HANDLE provider = PickProvider(input);
  const NCRYPT_KEY_HANDLE key = PickKey(input);
  const SECURITY_STATUS status = m_table->FreeKey(provider, key);
  CheckStatus(status);
  // Freeing must succeed exactly when both handles are live, whichever live provider is given.
  // That check also guarantees that the iterator erased below is valid.
  const bool liveProvider =
      std::find(m_providers.begin(), m_providers.end(), provider) != m_providers.end();
  const auto live = std::find(m_keys.begin(), m_keys.end(), key);
  QZR_FUZZ_CHECK((status == ERROR_SUCCESS) == (liveProvider && live != m_keys.end()));
  if (status == ERROR_SUCCESS) {
    m_keys.erase(live);
    m_freed.push_back(key);
  }
}

void CKeyStorageProgram::EnumAlgorithms(CFuzzInput& input) {
  const NCRYPT_PROV_HANDLE provider = PickProvider(input);
  const bool nullCount = input.Pick(8) == 0;
  const bool nullList = input.Pick(8) == 0;
  DWORD count = 0;
  NCryptAlgorithmName* list = nullptr;
  const SECURITY_STATUS status =
      m_table->EnumAlgorithms(provider, PickFlags(input), nullCount ? nullptr : &count,
                              nullList ? nullptr : &list, PickFlags(input));
  CheckStatus(status);
  if (status != ERROR_SUCCESS) return;
  // Both variables start empty, so a success with a null count or null list pointer fails here.
  // The names are read before FreeBuffer, since the list belongs to this step only until then.
  QZR_FUZZ_CHECK(list != nullptr && count > 0);
  for (DWORD i = 0; i < count; ++i) QZR_FUZZ_CHECK(list[i].pszName != nullptr);
  QZR_FUZZ_CHECK(m_table->FreeBuffer(list) == ERROR_SUCCESS);
}

void CKeyStorageProgram::SignHash(CFuzzInput& input) {
  const NCRYPT_PROV_HANDLE provider = PickProvider(input);
  const NCRYPT_KEY_HANDLE key = PickKey(input);
  const DWORD flags = PickFlags(input);
  // Flags come first because PickPadding chooses the layout from them, and the same flags must
  // reach the call.
  void* padding = PickPadding(input, flags);
  Buffer hash = PickBuffer(input, true);
  Buffer signature = PickBuffer(input, false);
  const bool nullResult = input.Pick(10) == 0;
  DWORD result = 0;
  const SECURITY_STATUS status =
      m_table->SignHash(provider, key, padding, hash.Pointer(), hash.size, signature.Pointer(),
                        signature.size, nullResult ? nullptr : &result, flags);
  CheckStatus(status);
  // A null or zero-sized signature is left out because the result may then be a required size.
  // With nullResult the variable stays 0 and the comparison holds.
  if (status == ERROR_SUCCESS && !signature.null && signature.size != 0) {
    QZR_FUZZ_CHECK(result <= signature.size);
  }
}

void CKeyStorageProgram::Decrypt(CFuzzInput& input) {
  const NCRYPT_PROV_HANDLE provider = PickProvider(input);
  const NCRYPT_KEY_HANDLE key = PickKey(input);
  const DWORD flags = PickFlags(input);
  void* padding = PickPadding(input, flags);
  // Ciphertext and plaintext are separate buffers, so decryption in place is not exercised.
  Buffer ciphertext = PickBuffer(input, true);
  Buffer plaintext = PickBuffer(input, false);
  const bool nullResult = input.Pick(10) == 0;
  DWORD result = 0;
  const SECURITY_STATUS status =
      m_table->Decrypt(provider, key, ciphertext.Pointer(), ciphertext.size, padding,
                       plaintext.Pointer(), plaintext.size, nullResult ? nullptr : &result, flags);
  CheckStatus(status);
  if (status == ERROR_SUCCESS && !plaintext.null && plaintext.size != 0) {
    QZR_FUZZ_CHECK(result <= plaintext.size);
  }
}

void CKeyStorageProgram::ExportKey(CFuzzInput& input) {
  const NCRYPT_PROV_HANDLE provider = PickProvider(input);
  const NCRYPT_KEY_HANDLE key = PickKey(input);
  // Mostly no export key; otherwise any handle PickKey can give, which may again be 0 or the key
  // being exported.
  const NCRYPT_KEY_HANDLE exportKey = input.Pick(6) == 0 ? PickKey(input) : 0;
  const WString blobType = PickText(input, kBlobTypes);
  const bool nullBlobType = input.Pick(10) == 0;
  Buffer output = PickBuffer(input, false);
  const bool nullResult = input.Pick(10) == 0;
  DWORD result = 0;
  const SECURITY_STATUS status = m_table->ExportKey(
      provider, key, exportKey, Text(blobType, nullBlobType), nullptr, output.Pointer(),
      output.size, nullResult ? nullptr : &result, PickFlags(input));
  CheckStatus(status);
  if (status == ERROR_SUCCESS && !output.null && output.size != 0) {
    QZR_FUZZ_CHECK(result <= output.size);
  }
}

// The members that serve nothing answer NTE_NOT_SUPPORTED whatever they are given. Members
// of equal arity share one stub that reads no argument (on the product's stdcall ABI the
// words passed are the same), so the call's function type differs from the stub's by
// design: clang's function-type check is off for these calls only.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
void CKeyStorageProgram::Unsupported(CFuzzInput& input) {
  const NCRYPT_PROV_HANDLE provider = PickProvider(input);
  const NCRYPT_KEY_HANDLE key = PickKey(input);
  Buffer data = PickBuffer(input, true);
  DWORD result = 0;
  SECURITY_STATUS status = NTE_NOT_SUPPORTED;
  switch (input.Pick(4)) {
    case 0:
      // The same buffer is input and output here.
      status = m_table->Encrypt(provider, key, data.Pointer(), data.size, nullptr, data.Pointer(),
                                data.size, &result, PickFlags(input));
      break;
    case 1: status = m_table->PromptUser(provider, key, QZR_W("x"), PickFlags(input)); break;
    case 2: status = m_table->NotifyChangeKey(provider, nullptr, PickFlags(input)); break;
    default: status = m_table->FreeSecret(provider, key); break;
  }
  // The exact status is demanded, not just a documented one, even for null, stale or forged
  // handles.
  QZR_FUZZ_CHECK(status == NTE_NOT_SUPPORTED);
}
