// The user PIN, its retry counter and the login state shared by an application's
// sessions.
#include <cstring>

#include "tests/softtoken/token_fixture.h"

namespace qzr::softtoken::testing {
namespace {

// Logs in to a token with right, wrong, missing and badly sized PINs and checks what the module
// then reports. Each test adds its own token before opening a session, and uses the control
// interface to change PINs, PIN lengths or the token's presence. TryLogin gives the status of an
// attempt, while TokenFlags and State read the effects back from the module. The retry counter
// belongs to the token and the login to all sessions on it, so tests look at both after each step
// that should move them.
constexpr CK_SLOT_ID kSlot = 2;
// Token flags also hold unrelated bits, such as whether a PIN is set, so the counter is compared
// through this mask.
constexpr CK_FLAGS kCounterFlags =
    CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED;

class LoginTest : public TokenTest {
 protected:
  // The length leaves out the terminator. The status is returned unchecked, since most callers
  // expect a refusal.
  CK_RV TryLogin(CK_SESSION_HANDLE session, const char* pin) {
    return p11()->C_Login(session, CKU_USER,
                          reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin)),
                          static_cast<CK_ULONG>(std::strlen(pin)));
  }
  // Asks the module afresh on each call, so a test sees the flags as they stand after the step
  // before.
  CK_FLAGS TokenFlags() {
    CK_TOKEN_INFO info;
    EXPECT_EQ(p11()->C_GetTokenInfo(kSlot, &info), CKR_OK);
    return info.flags;
  }
  CK_STATE State(CK_SESSION_HANDLE session) {
    CK_SESSION_INFO info;
    EXPECT_EQ(p11()->C_GetSessionInfo(session, &info), CKR_OK);
    return info.state;
  }
};

TEST_F(LoginTest, WrongPinsCountDownToTheLockAsACardDoes) {
  AddToken(kSlot);
  CK_SESSION_HANDLE session = OpenSession(kSlot);
  EXPECT_EQ(TokenFlags() & kCounterFlags, 0u);
  struct Step {
    CK_RV result;
    CK_FLAGS flags;
  };
  // With three tries, the first failure leaves two and sets the low flag, the second leaves one
  // and adds the final-try flag. The third locks the PIN, and the locked flag then stands alone. A
  // fourth attempt changes nothing more.
  const Step steps[] = {
      {CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW},
      {CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY},
      {CKR_PIN_INCORRECT, CKF_USER_PIN_LOCKED},
      {CKR_PIN_LOCKED, CKF_USER_PIN_LOCKED},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(TryLogin(session, "999999"), step.result);
    EXPECT_EQ(TokenFlags() & kCounterFlags, step.flags);
  }
  // Locked means locked, even for the right PIN.
  EXPECT_EQ(TryLogin(session, kUserPin), CKR_PIN_LOCKED);
  // Started at a value neither may have, so a call that wrote nothing would be noticed.
  CK_ULONG left = 9, max = 9;
  EXPECT_EQ(control()->GetPinRetries(kSlot, &left, &max), CKR_OK);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(max, 3u);
}

TEST_F(LoginTest, RightPinResetsTheCounter) {
  AddToken(kSlot);
  CK_SESSION_HANDLE session = OpenSession(kSlot);
  EXPECT_EQ(TryLogin(session, "000000"), CKR_PIN_INCORRECT);
  EXPECT_EQ(TryLogin(session, "000000"), CKR_PIN_INCORRECT);
  // Shows that the counter really was down to its last try before the right PIN resets it.
  EXPECT_NE(TokenFlags() & CKF_USER_PIN_FINAL_TRY, 0u);
  EXPECT_EQ(TryLogin(session, kUserPin), CKR_OK);
  EXPECT_EQ(TokenFlags() & kCounterFlags, 0u);
  EXPECT_EQ(TryLogin(session, kUserPin), CKR_USER_ALREADY_LOGGED_IN);
}

TEST_F(LoginTest, PinOutsideTheLengthsIsRefusedWithoutCounting) {
  AddToken(kSlot);
  // The two PINs below are 5 and 9 characters long, one step outside either limit.
  ASSERT_EQ(control()->SetPinLengths(kSlot, 6, 8), CKR_OK);
  CK_SESSION_HANDLE session = OpenSession(kSlot);
  EXPECT_EQ(TryLogin(session, "12345"), CKR_PIN_LEN_RANGE);
  EXPECT_EQ(TryLogin(session, "123456789"), CKR_PIN_LEN_RANGE);
  EXPECT_EQ(TokenFlags() & kCounterFlags, 0u);
  CK_TOKEN_INFO info;
  ASSERT_EQ(p11()->C_GetTokenInfo(kSlot, &info), CKR_OK);
  EXPECT_EQ(info.ulMinPinLen, 6u);
  EXPECT_EQ(info.ulMaxPinLen, 8u);
}

TEST_F(LoginTest, ProtectedPathTokensLogInWithoutAPin) {
  AddToken(kSlot, "Pad token", CKF_PROTECTED_AUTHENTICATION_PATH);
  CK_SESSION_HANDLE session = OpenSession(kSlot);
  EXPECT_NE(TokenFlags() & CKF_PROTECTED_AUTHENTICATION_PATH, 0u);
  // With a protected path the PIN is entered at the token, so a null PIN is the proper call here;
  // a token without that flag refuses it.
  EXPECT_EQ(p11()->C_Login(session, CKU_USER, nullptr, 0), CKR_OK);
  EXPECT_EQ(State(session), CKS_RW_USER_FUNCTIONS);
  // Needed before the next attempt, which would otherwise be answered with
  // CKR_USER_ALREADY_LOGGED_IN.
  ASSERT_EQ(p11()->C_Logout(session), CKR_OK);
  // The pad can be made to enter a wrong PIN, which counts like any other.
  const char wrong[] = "111111";
  ASSERT_EQ(control()->SetPadPin(kSlot, reinterpret_cast<const CK_UTF8CHAR*>(wrong), 6), CKR_OK);
  EXPECT_EQ(p11()->C_Login(session, CKU_USER, nullptr, 0), CKR_PIN_INCORRECT);
  EXPECT_NE(TokenFlags() & CKF_USER_PIN_COUNT_LOW, 0u);
}

TEST_F(LoginTest, TokensWithoutAPinOrWithATypedOneRefuseANullPin) {
  AddToken(kSlot);
  CK_SESSION_HANDLE session = OpenSession(kSlot);
  EXPECT_EQ(p11()->C_Login(session, CKU_USER, nullptr, 0), CKR_ARGUMENTS_BAD);
  // A null PIN of length 0 leaves the token with no user PIN, so the one that was right until now
  // no longer counts as right or wrong.
  ASSERT_EQ(control()->SetUserPin(kSlot, nullptr, 0), CKR_OK);
  EXPECT_EQ(TokenFlags() & CKF_USER_PIN_INITIALIZED, 0u);
  EXPECT_EQ(TryLogin(session, kUserPin), CKR_USER_PIN_NOT_INITIALIZED);
  EXPECT_EQ(p11()->C_Login(session, CKU_SO, nullptr, 0), CKR_USER_TYPE_INVALID);
}

TEST_F(LoginTest, LoginIsSharedBySessionsAndEndsWithTheLast) {
  AddToken(kSlot);
  CK_SESSION_HANDLE first = OpenSession(kSlot);
  CK_SESSION_HANDLE readOnly = OpenSession(kSlot, false);
  EXPECT_EQ(State(first), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(State(readOnly), CKS_RO_PUBLIC_SESSION);
  Login(first);
  EXPECT_EQ(State(first), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(State(readOnly), CKS_RO_USER_FUNCTIONS);
  // Closes the session that logged in: the login must survive as long as another session is open.
  ASSERT_EQ(p11()->C_CloseSession(first), CKR_OK);
  EXPECT_EQ(State(readOnly), CKS_RO_USER_FUNCTIONS);
  ASSERT_EQ(p11()->C_CloseSession(readOnly), CKR_OK);
  // With no session left the login is gone, so a new session starts out public and has nothing to
  // log out of.
  CK_SESSION_HANDLE again = OpenSession(kSlot);
  EXPECT_EQ(State(again), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(p11()->C_Logout(again), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(LoginTest, RemovingTheTokenEndsItsSessions) {
  AddToken(kSlot);
  CK_SESSION_HANDLE session = OpenSession(kSlot);
  Login(session);
  ASSERT_EQ(control()->RemoveToken(kSlot), CKR_OK);
  EXPECT_EQ(p11()->C_Logout(session), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(p11()->C_CloseSession(session), CKR_SESSION_HANDLE_INVALID);
  CK_SESSION_INFO info;
  EXPECT_EQ(p11()->C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
  // Put back, it needs a new session and a new login.
  ASSERT_EQ(control()->InsertToken(kSlot), CKR_OK);
  CK_SESSION_HANDLE again = OpenSession(kSlot);
  // A new handle value keeps a client that still holds the old one from reaching the new session
  // by accident.
  EXPECT_NE(again, session);
  EXPECT_EQ(State(again), CKS_RW_PUBLIC_SESSION);
}

}  // namespace
}  // namespace qzr::softtoken::testing
