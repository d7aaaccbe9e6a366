/*
 * Builds and retires the objects behind key handles, for keys already on a token and for keys
 * still to be generated. Both constructors end in Register, which makes the handle valid, and the
 * destructor undoes that in the same order.
 */
#include "keys/ksp_key.h"

#include <cstring>

#include "keys/live_object_set.h"

CKspKey::CKspKey(CK_ULONG slotId, const WCHAR* name, DWORD legacyKeySpec, DWORD flags)
    : m_tag{0, 0, 0, 0},
      m_slotId(slotId),
      m_name(name),
      m_legacyKeySpec(legacyKeySpec),
      m_flags(flags),
      m_window(nullptr),
      m_finalized(1),
      m_curve(nullptr),
      m_keyLength(0),
      m_allowSigning(0),
      m_allowDecryption(0) {
  Register();
}

CKspKey::CKspKey(const WCHAR* name, DWORD legacyKeySpec, DWORD flags, const EcCurve* curve)
    : m_tag{0, 0, 0, 0},
      m_slotId(kNoSlot),
      m_name(name),
      m_legacyKeySpec(legacyKeySpec),
      m_flags(flags),
      m_window(nullptr),
      m_finalized(0),
      m_curve(curve),
      m_keyLength(curve ? curve->bits : kNewKeyLength),
      m_allowSigning(curve ? 1 : 0),
      m_allowDecryption(0) {
  Register();
}

void CKspKey::Register() {
  // Add can throw. The constructor then fails before the tag is written, and the set holds no
  // address of a half-built object.
  CLiveObjectSet::Add(this);
  std::memcpy(m_tag, kTag, sizeof m_tag);
}

CKspKey::~CKspKey() {
  // Removal waits for the set's lock, so a tag check in progress on another thread ends before the
  // memory goes. An address that Withdraw already took out is simply not found.
  CLiveObjectSet::Remove(this);
  // The store must survive the end of the object's lifetime, which a plain write may not.
  volatile uint8_t* tag = m_tag;
  for (size_t i = 0; i < sizeof m_tag; ++i) tag[i] = 0;
}

void CKspKey::MarkFinalized() {
  m_finalized = 1;
  // From here GetKeyLength gives 0, so a finalized key's size has to come from its key pair. The
  // curve is left as it was.
  m_keyLength = 0;
  m_allowSigning = 0;
  m_allowDecryption = 0;
}
