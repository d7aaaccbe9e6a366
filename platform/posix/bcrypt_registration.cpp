// CNG's provider registration, kept as a record in the registry stand-in (and so saved
// to the QZR_REGISTRY file with the rest of the registry):
//
//   SYSTEM\CurrentControlSet\Control\Cryptography\Providers\<provider>
//     "Aliases"     REG_MULTI_SZ, when the provider has aliases
//     UM            the user-mode image, KM the kernel-mode one, each when given:
//       "Image"       REG_SZ, the image file name
//       <interface>   the interface number as eight hex digits:
//         "Flags"       REG_DWORD
//         "Functions"   REG_MULTI_SZ
#include <cstdio>
#include <vector>

#include "platform/cng.h"
#include "platform/posix/registry_store.h"

namespace {

using qzr_posix::CRegistryStore;
using qzr_posix::CRegistryTree;
using qzr_posix::CRegistryValue;

const NTSTATUS kStatusUnsuccessful = static_cast<NTSTATUS>(0xC0000001);
const NTSTATUS kStatusAccessDenied = static_cast<NTSTATUS>(0xC0000022);
const NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035);
const NTSTATUS kStatusNotFound = static_cast<NTSTATUS>(0xC0000225);

// Chosen to carry "already registered" out of a store change, which undoes itself.
const LSTATUS kAlreadyRegistered = 183L;

const WCHAR kProvidersKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Cryptography\\Providers";

WString ProviderKey(LPCWSTR provider) { return CRegistryTree::Join(kProvidersKey, provider); }

// Copies the strings into owned ones. A null entry would be read here, so IsWellFormed must have
// accepted the registration first.
std::vector<WString> Texts(PWSTR* texts, ULONG count) {
  std::vector<WString> out;
  for (ULONG i = 0; i < count; ++i) out.emplace_back(texts[i]);
  return out;
}

// An image that is not given is well formed. A null array is accepted only with a count of zero,
// and each entry is checked before its own functions are looked at.
bool IsWellFormed(const CRYPT_IMAGE_REG* image) {
  if (image == nullptr) return true;
  if (image->pszImage == nullptr) return false;
  if (image->cInterfaces > 0 && image->rgpInterfaces == nullptr) return false;
  for (ULONG i = 0; i < image->cInterfaces; ++i) {
    const CRYPT_INTERFACE_REG* entry = image->rgpInterfaces[i];
    if (entry == nullptr) return false;
    if (entry->cFunctions > 0 && entry->rgpszFunctions == nullptr) return false;
    for (ULONG f = 0; f < entry->cFunctions; ++f) {
      if (entry->rgpszFunctions[f] == nullptr) return false;
    }
  }
  return true;
}

// Runs before the store is touched, so that ProviderKey's record is never begun from a
// registration whose pointers cannot all be followed.
bool IsWellFormed(const CRYPT_PROVIDER_REG* registration) {
  if (registration->cAliases > 0 && registration->rgpszAliases == nullptr) return false;
  for (ULONG i = 0; i < registration->cAliases; ++i) {
    if (registration->rgpszAliases[i] == nullptr) return false;
  }
  return IsWellFormed(registration->pUM) && IsWellFormed(registration->pKM);
}

// The number is padded to a fixed width: interface 2 becomes "00000002" and 0x10001 becomes
// "00010001". A 32-bit value never needs more than eight digits, so the ninth char holds just the
// terminating zero, which is left out of the result.
WString InterfaceKeyName(ULONG id) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(id));
  return WString(digits, digits + 8);
}

// Writes one image below the given key, creating each key before its values. An interface without
// functions still gets its "Functions" value, as an empty list.
void WriteImage(CRegistryTree& tree, const WString& key, const CRYPT_IMAGE_REG& image) {
  tree.CreateKey(key);
  tree.SetValue(key, u"Image", CRegistryValue::String(image.pszImage));
  for (ULONG i = 0; i < image.cInterfaces; ++i) {
    const CRYPT_INTERFACE_REG& entry = *image.rgpInterfaces[i];
    const WString interfaceKey = CRegistryTree::Join(key, InterfaceKeyName(entry.dwInterface));
    tree.CreateKey(interfaceKey);
    tree.SetValue(interfaceKey, u"Flags", CRegistryValue::Dword(entry.dwFlags));
    tree.SetValue(interfaceKey, u"Functions",
                  CRegistryValue::MultiString(Texts(entry.rgpszFunctions, entry.cFunctions)));
  }
}

// Turns a store result into the status CNG callers expect. The private kAlreadyRegistered value
// becomes a name collision here; a failure without a case of its own is reported as unsuccessful.
NTSTATUS FromRegistryStatus(LSTATUS status) {
  if (status == ERROR_SUCCESS) return STATUS_SUCCESS;
  if (status == kAlreadyRegistered) return kStatusObjectNameCollision;
  if (status == ERROR_ACCESS_DENIED) return kStatusAccessDenied;
  return kStatusUnsuccessful;
}

}  // namespace

// Checks the arguments, then builds the whole record inside one store update. The lookup and the
// write share that update, so the answer about an existing provider still holds when the new
// record is written.
extern "C" NTSTATUS WINAPI BCryptRegisterProvider(LPCWSTR pszProvider, ULONG dwFlags,
                                                  PCRYPT_PROVIDER_REG pReg) {
  if (pszProvider == nullptr || pszProvider[0] == 0 || pReg == nullptr || !IsWellFormed(pReg)) {
    return STATUS_INVALID_PARAMETER;
  }
  try {
    const WString key = ProviderKey(pszProvider);
    return FromRegistryStatus(
        CRegistryStore::Instance().Update([&](CRegistryTree& tree, bool& changed) -> LSTATUS {
          if (tree.HasKey(key)) {
            // Without CRYPT_OVERWRITE an existing registration is kept: this return comes before
            // anything is deleted or written.
            if (!(dwFlags & CRYPT_OVERWRITE)) return kAlreadyRegistered;
            // Replaced whole: nothing of the earlier registration survives.
            tree.DeleteTree(key);
          }
          tree.CreateKey(key);
          if (pReg->cAliases > 0) {
            tree.SetValue(key, u"Aliases",
                          CRegistryValue::MultiString(Texts(pReg->rgpszAliases, pReg->cAliases)));
          }
          // An image that is not given gets no key at all, so a missing UM or KM key means that
          // image was not registered.
          if (pReg->pUM) WriteImage(tree, CRegistryTree::Join(key, u"UM"), *pReg->pUM);
          if (pReg->pKM) WriteImage(tree, CRegistryTree::Join(key, u"KM"), *pReg->pKM);
          // Set only once the record is complete, so the early return above reports no change.
          changed = true;
          return ERROR_SUCCESS;
        }));
  } catch (...) {
    // No exception may cross the C interface; whatever is thrown while strings and keys are built
    // is reported as lack of memory.
    return STATUS_NO_MEMORY;
  }
}

extern "C" NTSTATUS WINAPI BCryptUnregisterProvider(LPCWSTR pszProvider) {
  if (pszProvider == nullptr || pszProvider[0] == 0) return STATUS_INVALID_PARAMETER;
  try {
    const WString key = ProviderKey(pszProvider);
    // Carries the lookup's outcome out of the update, whose callback returns success whether or
    // not the provider was there.
    bool found = false;
    const LSTATUS status =
        CRegistryStore::Instance().Update([&](CRegistryTree& tree, bool& changed) -> LSTATUS {
          found = tree.HasKey(key);
          // A change is reported only when something was really deleted, so unregistering an
          // unknown provider leaves the flag alone.
          if (found) changed = tree.DeleteTree(key) > 0;
          return ERROR_SUCCESS;
        });
    // A store failure comes before the lookup's result: with access denied the caller gets that
    // status, not "not found".
    if (status != ERROR_SUCCESS) return FromRegistryStatus(status);
    return found ? STATUS_SUCCESS : kStatusNotFound;
  } catch (...) {
    return STATUS_NO_MEMORY;
  }
}
