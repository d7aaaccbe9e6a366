/*
 * Turns the integer handles CNG passes around into typed object pointers, and hands one out only
 * after the live-object set has accepted both address and tag. A null result is the only sign of
 * refusal; the key entries answer it with NTE_INVALID_HANDLE.
 */
#include "provider/handle_checks.h"

#include "keys/live_object_set.h"

CKspProvider* ProviderFromHandle(NCRYPT_PROV_HANDLE handle) {
  // Only the number is converted here; nothing is read through the pointer.
  void* address = reinterpret_cast<void*>(handle);
  if (!CLiveObjectSet::HoldsTagged(address, CKspProvider::kTag)) return nullptr;
  return static_cast<CKspProvider*>(address);
}

CKspKey* KeyFromHandle(NCRYPT_KEY_HANDLE handle) {
  void* address = reinterpret_cast<void*>(handle);
  if (!CLiveObjectSet::HoldsTagged(address, CKspKey::kTag)) return nullptr;
  return static_cast<CKspKey*>(address);
}

CKspProvider* WithdrawProvider(NCRYPT_PROV_HANDLE handle) {
  void* address = reinterpret_cast<void*>(handle);
  if (!CLiveObjectSet::Withdraw(address, CKspProvider::kTag)) return nullptr;
  return static_cast<CKspProvider*>(address);
}

CKspKey* WithdrawKey(NCRYPT_KEY_HANDLE handle) {
  void* address = reinterpret_cast<void*>(handle);
  if (!CLiveObjectSet::Withdraw(address, CKspKey::kTag)) return nullptr;
  return static_cast<CKspKey*>(address);
}
