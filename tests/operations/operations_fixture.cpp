/*
 * Turns calls through the provider's function table into short helpers for tests that sign,
 * decrypt or export with a key on the software token. SetUp scripts the PIN dialog before the base
 * fixture starts; a test then puts a token and key in place, opens the key and hands the handle to
 * the call helpers. These pass the status back unjudged, so a refusal can be tested as well as a
 * success.
 */
#include "tests/operations/operations_fixture.h"

#include "auth/dialog_control.h"

const char KeyOperationsTest::kPin[] = "1234";

void KeyOperationsTest::SetUp() {
  const DLG_TEST_CONTROL* dialog = DialogControl();
  ASSERT_NE(dialog, nullptr) << "the PIN-dialog library's test control";
  ASSERT_EQ(dialog->SetHeadless(1), 0u);
  ASSERT_EQ(dialog->Clear(), 0u);
  SoftTokenTest::SetUp();
}

void KeyOperationsTest::TearDown() {
  SoftTokenTest::TearDown();
  // gtest runs TearDown even after a failed SetUp, so the control may be null here.
  if (DialogControl()) DialogControl()->Clear();
}

void KeyOperationsTest::QueuePin(const char* pin) {
  ASSERT_EQ(DialogControl()->QueuePin(pin), 0u);
}

size_t KeyOperationsTest::PromptCount() { return RecordedPrompts().size(); }

SECURITY_STATUS KeyOperationsTest::SetDword(NCRYPT_KEY_HANDLE key, const WCHAR* property,
                                            DWORD value) {
  return Table()->SetKeyProperty(Provider(), key, property, reinterpret_cast<BYTE*>(&value),
                                 sizeof value, 0);
}

void KeyOperationsTest::QueueCancel() {
  ASSERT_EQ(DialogControl()->QueueCancel(1), 0u);
}

void KeyOperationsTest::AddPinPadToken(CK_SLOT_ID slot) {
  AddSlot(slot);
  InitPinPadToken(slot);
}

void KeyOperationsTest::InitPinPadToken(CK_SLOT_ID slot) {
  TestToken token;
  token.label = "pin pad token";
  token.userPin = kPin;
  token.flags = CKF_PROTECTED_AUTHENTICATION_PATH;
  ASSERT_EQ(InitTestToken(Control(), slot, token), CKR_OK);
}

void KeyOperationsTest::SetUpOneKey(const KeyImport& keyImport, bool typedPin) {
  if (typedPin) {
    AddToken(1);
  } else {
    AddPinPadToken(1);
  }
  ImportKey(1, keyImport);
  // The restart comes last, once token and key are in place; handles are to be opened after it.
  RestartProvider();
}

NCRYPT_KEY_HANDLE KeyOperationsTest::Open(const WString& name, DWORD flags) {
  NCRYPT_KEY_HANDLE key = 0;
  // EXPECT, since ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(OpenKey(name, &key, flags), ERROR_SUCCESS);
  return key;
}

SECURITY_STATUS KeyOperationsTest::ExportStatus(NCRYPT_KEY_HANDLE key, BYTE* output, DWORD room,
                                                DWORD* result, const WCHAR* blobType) {
  return Table()->ExportKey(Provider(), key, 0, blobType, nullptr, output, room, result, 0);
}

Bytes KeyOperationsTest::Export(NCRYPT_KEY_HANDLE key, const WCHAR* blobType) {
  DWORD size = 0;
  if (ExportStatus(key, nullptr, 0, &size, blobType) != ERROR_SUCCESS) return Bytes();
  Bytes blob(size);
  DWORD written = 0;
  if (ExportStatus(key, blob.data(), size, &written, blobType) != ERROR_SUCCESS) return Bytes();
  // The size query has to be exact, not merely an upper bound.
  EXPECT_EQ(written, size);
  return blob;
}

RsaPublicKey KeyOperationsTest::ExportedKey(NCRYPT_KEY_HANDLE key) {
  RsaPublicKey publicKey;
  EXPECT_TRUE(ParseRsaPublicBlob(Export(key), &publicKey));
  return publicKey;
}

KeyOperationsTest::Outcome KeyOperationsTest::Sign(NCRYPT_KEY_HANDLE key, void* paddingInfo,
                                                   const Bytes& hash, DWORD flags, DWORD room) {
  // The odd starting result shows up if the call never sets it. Check the status before using
  // Written(), which takes result as a count of bytes in output. Room 0 passes a null output,
  // which asks for the size only.
  Outcome outcome{0, 0xDEADu, Bytes(room, 0xEE)};
  outcome.status = Table()->SignHash(Provider(), key, paddingInfo, const_cast<BYTE*>(hash.data()),
                                     static_cast<DWORD>(hash.size()),
                                     room ? outcome.output.data() : nullptr, room, &outcome.result,
                                     flags);
  return outcome;
}

KeyOperationsTest::Outcome KeyOperationsTest::Decrypt(NCRYPT_KEY_HANDLE key, void* paddingInfo,
                                                      const Bytes& input, DWORD flags,
                                                      DWORD room) {
  Outcome outcome{0, 0xDEADu, Bytes(room, 0xEE)};
  // Decrypt takes its input before the padding information, SignHash the other way round.
  outcome.status = Table()->Decrypt(Provider(), key, const_cast<BYTE*>(input.data()),
                                    static_cast<DWORD>(input.size()), paddingInfo,
                                    room ? outcome.output.data() : nullptr, room, &outcome.result,
                                    flags);
  return outcome;
}

QZR_LOG_ENTRY KeyOperationsTest::LastCall(const char* function) {
  const std::vector<QZR_LOG_ENTRY> calls = Calls(function);
  EXPECT_FALSE(calls.empty()) << function;
  // back() on an empty vector is undefined, so a missing call yields a zeroed entry after the
  // failure.
  return calls.empty() ? QZR_LOG_ENTRY{} : calls.back();
}

Bytes TestBytes(size_t length, uint8_t seed) {
  Bytes bytes(length);
  uint32_t state = 0x9E3779B9u * (seed + 1u);
  for (uint8_t& b : bytes) {
    // Unsigned arithmetic wraps modulo 2^32, so a length and seed give the same bytes on every
    // run. The top byte is taken because the lowest one repeats within 256 steps.
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}
