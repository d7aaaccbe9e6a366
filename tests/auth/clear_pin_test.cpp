// The clear PIN of one C_Login: unprotected from what the PIN dialog's wrapper made, and
// zeroed afterwards.
#include <gtest/gtest.h>

#include <string>

#include "auth/clear_pin.h"
#include "credential_functions.h"
#include "platform/win32.h"

namespace {

// Calls twice: the first call has no output buffer and serves to learn the size in count, the
// second fills a text of that size.
CSecureBuffer Protect(std::string clear) {
  DWORD count = 0;
  CredProtectA(TRUE, &clear[0], static_cast<DWORD>(clear.size()), nullptr, &count, nullptr);
  std::string text(count, '\0');
  EXPECT_TRUE(CredProtectA(TRUE, &clear[0], static_cast<DWORD>(clear.size()), &text[0],
                           &count, nullptr))
      << GetLastError();
  return CSecureBuffer(text.data(), count);
}

std::string Bytes(CClearPin& pin) {
  return std::string(reinterpret_cast<const char*>(pin.GetData()), pin.GetLength());
}

TEST(ClearPinTest, UnprotectsThePinAndZeroesItInPlace) {
  SKIP_WITHOUT_CREDENTIAL_PROTECTION();
  CClearPin pin;
  ASSERT_TRUE(pin.Unprotect(Protect("4711")));
  ASSERT_EQ(pin.GetLength(), 4u);
  EXPECT_EQ(Bytes(pin), "4711");
  // The address is kept so that the check after Zero can tell clearing in place from swapping in a
  // new buffer.
  const CK_UTF8CHAR* where = pin.GetData();
  pin.Zero();
  EXPECT_EQ(pin.GetData(), where) << "zeroed where C_Login read it, not moved away";
  EXPECT_EQ(Bytes(pin), std::string(4, '\0'));
}

TEST(ClearPinTest, TextThatIsNotAProtectedPinGivesNoPin) {
  SKIP_WITHOUT_CREDENTIAL_PROTECTION();
  CSecureBuffer damaged = Protect("4711");
  // Setting the length it already has changes nothing and yields a writable pointer to the bytes.
  uint8_t* bytes = damaged.SetLength(damaged.GetLength());
  // One flipped bit in the middle leaves the length as it was, so only the content can give the
  // damage away.
  bytes[damaged.GetLength() / 2] ^= 0x01;
  // Three refusals: a damaged protected text, a clear PIN that was never protected, and an empty
  // buffer.
  for (const CSecureBuffer& text : {damaged, CSecureBuffer("4711"), CSecureBuffer()}) {
    SCOPED_TRACE(text.GetLength());
    CClearPin pin;
    EXPECT_FALSE(pin.Unprotect(text));
    EXPECT_EQ(pin.GetLength(), 0u);
  }
}

TEST(ClearPinTest, WithoutCredentialProtectionThereIsNoPin) {
  if (!MissingCredentialFunction()) GTEST_SKIP() << "this system has CredUnprotectA";
  CClearPin pin;
  EXPECT_FALSE(pin.Unprotect(CSecureBuffer("QZP1 or any other protected text")));
  EXPECT_EQ(pin.GetLength(), 0u);
}

}  // namespace
