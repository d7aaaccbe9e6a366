// A token: its information, user PIN and retry counter, mechanisms, objects and the
// application's login state. Its own mutex guards all of it; no call holds the mutex
// while it derives a PIN digest or signs, decrypts or makes a key.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cryptoki/pkcs11_types.h"
#include "softtoken/pin_verifier.h"
#include "softtoken/soft_object.h"
#include "sys/std_mutex.h"

namespace qzr::softtoken {

// What a token file records besides the objects.
struct TokenSettings {
  std::string label;
  std::string serialNumber;
  CK_FLAGS flags = CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED;
  CK_ULONG minPinLen = 4;
  CK_ULONG maxPinLen = 32;
  CK_ULONG maxRetries = 3;
  CK_ULONG retriesLeft = 3;
  std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> mechanisms;
};

// The mechanisms a new token offers.
std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> DefaultMechanisms();

class CSoftToken {
 public:
  using Ptr = std::shared_ptr<CSoftToken>;

  // pinIterations: the work factor of PINs set later on this token.
  CSoftToken(TokenSettings settings, CPinVerifier pin, unsigned pinIterations);

  TokenSettings Settings() const;
  CPinVerifier Pin() const;
  void FillInfo(CK_TOKEN_INFO* info, CK_ULONG sessionCount, CK_ULONG rwSessionCount) const;
  std::vector<CK_MECHANISM_TYPE> Mechanisms() const;
  bool HasMechanism(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info = nullptr) const;

  CK_RV Login(CK_USER_TYPE userType, const uint8_t* pin, size_t pinSize);
  CK_RV Logout();
  bool IsLoggedIn() const;

  CK_OBJECT_HANDLE AddObject(AttributeMap attributes, KeyMaterial key,
                             CK_SESSION_HANDLE ownerSession, uint64_t uid = 0);
  // Null when there is no such object or the caller may not see it now.
  CSoftObject::Ptr VisibleObject(CK_OBJECT_HANDLE handle) const;
  std::vector<CK_OBJECT_HANDLE> FindVisible(const CK_ATTRIBUTE* attributes,
                                            CK_ULONG count) const;
  bool RemoveObject(CK_OBJECT_HANDLE handle);
  void RemoveSessionObjects(CK_SESSION_HANDLE session);
  // Every token object, in the order they were made.
  std::vector<CSoftObject::Ptr> TokenObjects() const;

  void SetLabel(const std::string& label);
  void SetFlags(CK_FLAGS flags);
  void SetPinLengths(CK_ULONG minLen, CK_ULONG maxLen);
  void SetUserPin(const uint8_t* pin, size_t pinSize);
  void SetPinRetries(CK_ULONG left, CK_ULONG max);
  void GetPinRetries(CK_ULONG* left, CK_ULONG* max) const;
  void SetPadPin(const uint8_t* pin, size_t pinSize);
  void SetMechanism(CK_MECHANISM_TYPE type, const CK_MECHANISM_INFO* info);
  // Takes over what another process wrote for this token, keeping the login state.
  void AdoptSettings(TokenSettings settings, CPinVerifier pin);
  // The lower of two retry counts wins: a wrong PIN counts wherever it was typed.
  void MergeRetries(CK_ULONG otherLeft);

  // Grows with every change a state file records, so that writes of older states can be
  // told from newer ones.
  uint64_t Generation() const;

 private:
  bool IsVisibleLocked(const CSoftObject& object) const REQUIRES(mutex_);
  void UpdateCounterFlagsLocked() REQUIRES(mutex_);
  CK_RV CheckPinLocked(const uint8_t* pin, size_t pinSize, bool* usePad) const
      REQUIRES(mutex_);

  mutable CStdMutex mutex_;
  TokenSettings settings_ GUARDED_BY(mutex_);
  CPinVerifier pin_ GUARDED_BY(mutex_);
  const unsigned pinIterations_;
  bool padPinSet_ GUARDED_BY(mutex_) = false;
  SecureBytes padPin_ GUARDED_BY(mutex_);
  bool loggedIn_ GUARDED_BY(mutex_) = false;
  std::map<CK_OBJECT_HANDLE, CSoftObject::Ptr> objects_ GUARDED_BY(mutex_);
  uint64_t generation_ GUARDED_BY(mutex_) = 1;
};

}  // namespace qzr::softtoken
