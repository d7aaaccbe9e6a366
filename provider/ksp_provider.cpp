#include "provider/ksp_provider.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <vector>

#include "cryptoki/cryptoki_library.h"
#include "encoding/ec_curve.h"
#include "encoding/wide_text.h"
#include "keys/key_operations.h"
#include "keys/ksp_key.h"
#include "keys/live_object_set.h"
#include "provider/provider_config.h"

namespace {

const DWORD kImplType =
    NCRYPT_IMPL_HARDWARE_FLAG | NCRYPT_IMPL_REMOVABLE_FLAG | NCRYPT_IMPL_HARDWARE_RNG_FLAG;
const DWORD kMaxNameLength = 260;
const DWORD kVersion = 2488;
const DWORD kSecurityDescrSupport = 0;

struct PropertyName {
  const WCHAR* name;
  CKspProvider::Property which;
};

// Looked up in this order, names compared exactly.
const PropertyName kProperties[] = {
    {QZR_W("Impl Type"), CKspProvider::Property::ImplType},
    {QZR_W("Max Name Length"), CKspProvider::Property::MaxNameLength},
    {QZR_W("Name"), CKspProvider::Property::Name},
    {QZR_W("Version"), CKspProvider::Property::Version},
    {QZR_W("Use Context"), CKspProvider::Property::UseContext},
    {QZR_W("Security Descr Support"), CKspProvider::Property::SecurityDescrSupport},
};

const WCHAR kUseContext[] = QZR_W("Use Context");
const WCHAR kRsa[] = QZR_W("RSA");

// The list handed to the caller is one heap block, so that one FreeBuffer releases it:
// the entries, then their names in the same order. RSA alone takes 24 bytes on 32-bit
// Windows, its name right behind its entry.
static_assert(sizeof(void*) != 4 || sizeof(NCryptAlgorithmName) + sizeof kRsa == 24,
              "32-bit layout");
static_assert(sizeof(void*) != 8 || sizeof(NCryptAlgorithmName) == 24,
              "64-bit layout: the entry padded to its pointer, then the names");

struct ListedAlgorithm {
  const WCHAR* name;
  DWORD algorithmClass;
  DWORD operations;
};

// RSA first, as it has always been listed, for every class it serves; the ECDSA curves
// after it, for the signature class only.
std::vector<ListedAlgorithm> AlgorithmsFor(DWORD operationClasses) {
  const DWORD rsaOperations = NCRYPT_ASYMMETRIC_ENCRYPTION_OPERATION | NCRYPT_SIGNATURE_OPERATION;
  std::vector<ListedAlgorithm> listed;
  if (operationClasses != 0 && (operationClasses & rsaOperations) == 0) return listed;
  listed.push_back({kRsa, NCRYPT_ASYMMETRIC_ENCRYPTION_INTERFACE, rsaOperations});
  if (operationClasses != 0 && (operationClasses & NCRYPT_SIGNATURE_OPERATION) == 0) return listed;
  size_t curveCount = 0;
  const EcCurve* curves = EcCurves(curveCount);
  for (size_t i = 0; i < curveCount; ++i) {
    listed.push_back({curves[i].algorithmName, NCRYPT_SIGNATURE_INTERFACE,
                      NCRYPT_SIGNATURE_OPERATION});
  }
  return listed;
}

DWORD TextSize(const WString& text) {
  return static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR));
}

void WriteDword(BYTE* output, DWORD value) { std::memcpy(output, &value, sizeof value); }

}  // namespace

CKspProvider::CKspProvider(const WCHAR* name, DWORD openFlags)
    : m_tag{0, 0, 0, 0}, m_name(name), m_openFlags(openFlags) {
  CLiveObjectSet::Add(this);
  std::memcpy(m_tag, kTag, sizeof m_tag);
  // Last, so that a constructor that failed leaves no user behind.
  CCryptokiLibrary::AddUser(&CProviderConfig::ReadTokenLayerSettings);
}

CKspProvider::~CKspProvider() {
  CLiveObjectSet::Remove(this);
  // The store must survive the end of the object's lifetime, which a plain write may not.
  volatile uint8_t* tag = m_tag;
  for (size_t i = 0; i < sizeof m_tag; ++i) tag[i] = 0;
  // The last provider handle takes the token layer with it, here on the client's thread.
  CCryptokiLibrary::RemoveUser();
}

SECURITY_STATUS CKspProvider::GetPropertyInfo(const WCHAR* name, DWORD* size,
                                              Property* which) const {
  for (const PropertyName& property : kProperties) {
    if (!SameText(name, property.name)) continue;
    switch (property.which) {
      case Property::Name:
        *size = TextSize(m_name);
        break;
      case Property::UseContext: {
        CStdMutexLock lock(m_useContextMutex);
        if (m_useContext.empty()) return NTE_NOT_SUPPORTED;
        *size = TextSize(m_useContext);
        break;
      }
      default:
        *size = sizeof(DWORD);
        break;
    }
    *which = property.which;
    return ERROR_SUCCESS;
  }
  return NTE_NOT_SUPPORTED;
}

SECURITY_STATUS CKspProvider::GetProperty(Property which, BYTE* output, DWORD size) const {
  switch (which) {
    case Property::ImplType:
      WriteDword(output, kImplType);
      break;
    case Property::MaxNameLength:
      WriteDword(output, kMaxNameLength);
      break;
    case Property::Name:
      std::memcpy(output, m_name.c_str(), size);
      break;
    case Property::Version:
      WriteDword(output, kVersion);
      break;
    case Property::UseContext:
      CopyUseContext(output, size);
      break;
    case Property::SecurityDescrSupport:
      WriteDword(output, kSecurityDescrSupport);
      break;
  }
  return ERROR_SUCCESS;
}

// The size came from an earlier lookup; another thread may have set a different text
// since, so never more than the current text (with its zero) is read, the rest of the
// reported size is zero-filled and the copy always ends in a zero character.
void CKspProvider::CopyUseContext(BYTE* output, DWORD size) const {
  CStdMutexLock lock(m_useContextMutex);
  const size_t available = TextSize(m_useContext);
  const size_t copied = std::min<size_t>(size, available);
  std::memcpy(output, m_useContext.c_str(), copied);
  std::memset(output + copied, 0, size - copied);
  if (size >= sizeof(WCHAR)) std::memset(output + size - sizeof(WCHAR), 0, sizeof(WCHAR));
}

SECURITY_STATUS CKspProvider::SetProperty(const WCHAR* name, const BYTE* input, DWORD inputSize,
                                          DWORD) {
  if (!SameText(name, kUseContext)) return NTE_NOT_SUPPORTED;
  // Taken as it comes: a terminating zero the caller counted becomes part of the text.
  WString text(inputSize / sizeof(WCHAR), 0);
  if (!text.empty()) std::memcpy(&text[0], input, text.size() * sizeof(WCHAR));
  CStdMutexLock lock(m_useContextMutex);
  m_useContext.swap(text);
  return ERROR_SUCCESS;
}

SECURITY_STATUS CKspProvider::EnumAlgorithms(DWORD operationClasses, DWORD* count,
                                             NCryptAlgorithmName** list) const {
  const std::vector<ListedAlgorithm> listed = AlgorithmsFor(operationClasses);
  if (listed.empty()) return NTE_NOT_SUPPORTED;
  size_t size = listed.size() * sizeof(NCryptAlgorithmName);
  for (const ListedAlgorithm& algorithm : listed) {
    size += (QzrWideLength(algorithm.name) + 1) * sizeof(WCHAR);
  }
  void* memory = HeapAlloc(GetProcessHeap(), 0, size);
  if (memory == nullptr) return NTE_NO_MEMORY;
  NCryptAlgorithmName* entries = static_cast<NCryptAlgorithmName*>(memory);
  WCHAR* names = reinterpret_cast<WCHAR*>(entries + listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    const size_t nameLength = QzrWideLength(listed[i].name) + 1;
    std::memcpy(names, listed[i].name, nameLength * sizeof(WCHAR));
    entries[i].pszName = names;
    entries[i].dwClass = listed[i].algorithmClass;
    entries[i].dwAlgOperations = listed[i].operations;
    entries[i].dwFlags = 0;
    names += nameLength;
  }
  *count = static_cast<DWORD>(listed.size());
  *list = entries;
  return ERROR_SUCCESS;
}

SECURITY_STATUS CKspProvider::OpenKey(const WCHAR* name, DWORD legacyKeySpec, DWORD flags,
                                      CKspKey** key) const {
  return key_operations::OpenKeyByName(name, legacyKeySpec, flags, key);
}

SECURITY_STATUS CKspProvider::CreateKey(const WCHAR* name, DWORD legacyKeySpec, DWORD flags,
                                        const EcCurve* curve, CKspKey** key) const {
  *key = new CKspKey(name, legacyKeySpec, flags, curve);
  return ERROR_SUCCESS;
}
