// The login of a token's session, on the software token through the token layer, with
// the real PIN-dialog library scripted and headless.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "auth/pin_dialog_library.h"
#include "auth/token_login.h"
#include "common/result_printers.h"
#include "credential_functions.h"
#include "cryptoki/check_ck_rv.h"
#include "cryptoki/cryptoki_library.h"
#include "cryptoki/cryptoki_token.h"
#include "dialog_control.h"
#include "platform/posix/testing.h"
#include "tests/cryptoki/soft_token_fixture.h"

namespace {

constexpr CK_SLOT_ID kSlot = 1;
// Four characters, exactly the minimum length StartWithToken configures, which is why the tests
// expect a pinLen of 4 in the C_Login log.
const char kPin[] = "1234";
const char kLabel[] = "Token A";

// No window stands behind the value; it is handed to the login and compared with the parentWindow
// of the recorded prompt.
HWND FakeWindow(uintptr_t value) { return reinterpret_cast<HWND>(value); }

// Case tables fill this by position, so the order of the fields matters: {0, false} means no extra
// flags and an uninitialized PIN, while the label left out keeps its default.
struct TokenSetup {
  CK_FLAGS flags = 0;            // added to the defaults
  bool pinInitialized = true;
  const char* label = kLabel;
};

// The usual course is StartWithToken, then scripting the dialog or the module's failures, then a
// login, then reading the records of both sides. Tests with several cases end each round with
// RestartProvider and Reset, because StartWithToken adds kSlot and initializes its token anew.
class TokenLoginTest : public SoftTokenTest {
 protected:
  void SetUp() override {
    SoftTokenTest::SetUp();
    dialog = DialogControl();
    ASSERT_NE(dialog, nullptr) << "qzrdlgs1 or its test control did not load";
    ASSERT_EQ(dialog->SetHeadless(1), 0u);
    // Prompts and notices are counted exactly, so records of an earlier test must be gone before
    // the first login.
    ASSERT_EQ(dialog->Clear(), 0u);
  }
  void TearDown() override {
    dialog->Clear();
    SoftTokenTest::TearDown();
  }

  // A token in kSlot, then the token layer brought up on it, its first pass done.
  void StartWithToken(const TokenSetup& setup = TokenSetup()) {
    AddSlot(kSlot);
    QZR_TOKEN_CONFIG config = {};
    config.label = setup.label;
    if (setup.pinInitialized) {
      config.userPin = reinterpret_cast<const CK_UTF8CHAR*>(kPin);
      config.userPinLen = static_cast<CK_ULONG>(std::strlen(kPin));
    }
    config.flags = setup.flags;
    config.minPinLen = 4;
    config.maxPinLen = 8;
    ASSERT_EQ(Control().InitToken(kSlot, &config), CKR_OK);
    library = CCryptokiLibrary::Instance();
    ASSERT_NE(library, nullptr);
    library->ListTokens(true);
    // Cleared last, so that CountCalls and Calls see what the login does and not what the setup
    // did before it.
    Control().ClearLog();
  }

  // Each call builds a new login object, so what a second call knows of the first comes from the
  // token and not from the login. The found token is dereferenced, so StartWithToken must have
  // run.
  CTokenResult Login(DWORD flags = 0, HWND window = nullptr) {
    return CTokenLogin(*library->FindToken(kSlot), window, flags).Run();
  }

  size_t Prompts() const { return RecordedPrompts().size(); }

  // Twice only: a login that tried again would end in the third, successful C_Login
  // instead of running for ever.
  void FailNextTwoLogins(CK_RV failure) {
    ASSERT_EQ(Control().FailCall("C_Login", 1, failure), CKR_OK);
    ASSERT_EQ(Control().FailCall("C_Login", 2, failure), CKR_OK);
  }

  const DLG_TEST_CONTROL* dialog = nullptr;
  // Null until StartWithToken, which fetches it again in each round.
  CCryptokiLibrary* library = nullptr;
};

// A PIN entered on the token's own pad needs no window, so the silent flag must not stop this
// login, although it does stop one with a typed PIN.
TEST_F(TokenLoginTest, PinPadTokenLogsInWithoutAPromptAlsoWhenSilent) {
  for (DWORD flags : {DWORD{0}, static_cast<DWORD>(NCRYPT_SILENT_FLAG)}) {
    SCOPED_TRACE(flags);
    TokenSetup setup;
    setup.flags = CKF_PROTECTED_AUTHENTICATION_PATH;
    StartWithToken(setup);
    EXPECT_EQ(Login(flags), CKR_OK);
    EXPECT_EQ(Prompts(), 0u);
    const std::vector<QZR_LOG_ENTRY> logins = Calls("C_Login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].userType, static_cast<CK_USER_TYPE>(CKU_USER));
    EXPECT_EQ(logins[0].pinLen, 0u);
    // A length of zero alone could also mean an empty PIN; PKCS #11 asks for a null pointer when
    // the token collects the PIN itself.
    EXPECT_NE(logins[0].nullArguments & 1u, 0u) << "no PIN pointer";
    // Without this the second round would meet the session the first one logged in, and Login
    // would not return CKR_OK.
    RestartProvider();
    ASSERT_EQ(Control().Reset(), CKR_OK);
  }
}

TEST_F(TokenLoginTest, LoggedInSessionIsNotAskedAgain) {
  TokenSetup setup;
  setup.flags = CKF_PROTECTED_AUTHENTICATION_PATH;
  StartWithToken(setup);
  ASSERT_EQ(Login(), CKR_OK);
  // The first login made a C_Login of its own, which would otherwise be counted below. With the
  // log empty, the zeros show that the second run learns of the login before it reads token
  // information.
  Control().ClearLog();
  EXPECT_EQ(Login(), CKR_USER_ALREADY_LOGGED_IN);
  EXPECT_EQ(CountCalls("C_GetTokenInfo"), 0u);
  EXPECT_EQ(CountCalls("C_Login"), 0u);
  EXPECT_EQ(Prompts(), 0u);
}

// Cases that end the login before any PIN reaches the token.
TEST_F(TokenLoginTest, LoginsThatEndBeforeCLogin) {
  // Each row gives the result in the token layer's terms and the status it translates to, and both
  // are checked.
  struct Case {
    const char* name;
    TokenSetup setup;
    DWORD flags;
    CTokenResult result;
    uint32_t status;  // what the CNG caller sees
    size_t prompts;
    size_t notices;
  };
  const uint32_t silent = NCRYPT_SILENT_FLAG;
  // The locked rows differ in the notice: one with flags 0, none when silent, with the same
  // result. The PIN pad row shows that the lock is also respected where no PIN would be typed.
  const Case cases[] = {
      {"typed PIN, silent", {}, silent, CTokenResult::Found(CTokenResult::Finding::kPinRequired),
       0x8009002E, 0, 0},  // NTE_UI_REQUIRED
      {"PIN not initialized", {0, false}, 0, CKR_PIN_INCORRECT, 0x8010006B, 0, 0},
      {"PIN locked", {CKF_USER_PIN_LOCKED}, 0, CKR_PIN_LOCKED, 0x8010006C, 0, 1},
      {"PIN locked, silent", {CKF_USER_PIN_LOCKED}, silent, CKR_PIN_LOCKED, 0x8010006C, 0, 0},
      {"PIN pad locked", {CKF_USER_PIN_LOCKED | CKF_PROTECTED_AUTHENTICATION_PATH}, 0,
       CKR_PIN_LOCKED, 0x8010006C, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartWithToken(c.setup);
    const CTokenResult result = Login(c.flags);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(TranslateTokenResult(result), c.status);
    EXPECT_EQ(Prompts(), c.prompts);
    EXPECT_EQ(RecordedNotices().size(), c.notices);
    if (c.notices) {
      EXPECT_EQ(RecordedNotices()[0], kLabel);
    }
    EXPECT_EQ(CountCalls("C_Login"), 0u);
    // The notice of "PIN locked" would otherwise still be counted in the silent case after it,
    // which expects 0.
    dialog->Clear();
    RestartProvider();
    ASSERT_EQ(Control().Reset(), CKR_OK);
  }
}

TEST_F(TokenLoginTest, CancelledPromptIsAGeneralErrorAndNoLogin) {
  StartWithToken();
  ASSERT_EQ(dialog->QueueCancel(DLG_STATUS_CANCELLED), 0u);
  const CTokenResult result = Login(0, FakeWindow(0x4242));
  EXPECT_EQ(result, CKR_GENERAL_ERROR);
  EXPECT_EQ(TranslateTokenResult(result), static_cast<uint32_t>(NTE_FAIL));
  const std::vector<DLG_PROMPT_RECORD> prompts = RecordedPrompts();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_STREQ(prompts[0].label, kLabel);
  EXPECT_EQ(prompts[0].minPinLength, 4u);
  EXPECT_EQ(prompts[0].maxPinLength, 8u);
  EXPECT_EQ(prompts[0].firstPrompt, 1u);
  // No wrong PIN has been entered yet, so tries are not low; the same field is 0 after a wrong
  // PIN.
  EXPECT_EQ(prompts[0].triesNotLow, 1u);
  EXPECT_EQ(prompts[0].finalTry, 0u);
  EXPECT_EQ(prompts[0].parentWindow, FakeWindow(0x4242));
  EXPECT_EQ(CountCalls("C_Login"), 0u);
}

TEST_F(TokenLoginTest, PromptLabelLosesOnlyTheTrailingBlanks) {
  struct Case {
    const char* tokenLabel;
    const char* shown;
  };
  // PKCS #11 pads a token label with blanks to a fixed 32 bytes, so "Token A" arrives with 25
  // blanks behind it. Leading and inner blanks belong to the name, and a label of blanks alone
  // becomes empty.
  const Case cases[] = {
      {"Token A", "Token A"},
      {" lead  and inner", " lead  and inner"},
      {"                                ", ""},
      {"Jeton \xC3\xA9t\xC3\xA9", "Jeton \xC3\xA9t\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tokenLabel);
    TokenSetup setup;
    setup.label = c.tokenLabel;
    StartWithToken(setup);
    // A cancelled prompt is recorded too, so the label can be checked without a PIN and without
    // credential protection.
    ASSERT_EQ(dialog->QueueCancel(DLG_STATUS_CANCELLED), 0u);
    Login();
    const std::vector<DLG_PROMPT_RECORD> prompts = RecordedPrompts();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_STREQ(prompts[0].label, c.shown);
    dialog->Clear();
    RestartProvider();
    ASSERT_EQ(Control().Reset(), CKR_OK);
  }
}

TEST_F(TokenLoginTest, WrongThenRightPinTakesTwoPromptsAndOnlyClearPinsReachTheToken) {
  SKIP_WITHOUT_CREDENTIAL_PROTECTION();
  StartWithToken();
  // As long as the right PIN, so both attempts must log a pinLen of 4.
  ASSERT_EQ(dialog->QueuePin("9999"), 0u);
  ASSERT_EQ(dialog->QueuePin(kPin), 0u);
  EXPECT_EQ(Login(), CKR_OK);

  const std::vector<DLG_PROMPT_RECORD> prompts = RecordedPrompts();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].firstPrompt, 1u);
  EXPECT_EQ(prompts[0].triesNotLow, 1u);
  EXPECT_EQ(prompts[1].firstPrompt, 0u);
  EXPECT_EQ(prompts[1].triesNotLow, 0u) << "the token reports few tries left after a wrong PIN";

  // The token checked exactly the typed characters: a protected text would be longer
  // and never match.
  const std::vector<QZR_LOG_ENTRY> logins = Calls("C_Login");
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[0].result, static_cast<CK_RV>(CKR_PIN_INCORRECT));
  EXPECT_EQ(logins[1].result, static_cast<CK_RV>(CKR_OK));
  for (const QZR_LOG_ENTRY& login : logins) EXPECT_EQ(login.pinLen, 4u);
  EXPECT_EQ(CountCalls("C_GetTokenInfo"), 2u) << "read again for the second prompt";
}

// The documentation of CredUnprotectA can be read with or without a terminating zero in
// the clear count; the token must see the four typed characters under either reading.
TEST_F(TokenLoginTest, TypedPinReachesTheTokenWithoutATrailingZeroHoweverTheClearTextIsCounted) {
  SKIP_WITHOUT_CREDENTIAL_PROTECTION();
  // A failed assertion or the skip below leaves the test early; the destructor still restores the
  // normal count for later tests.
  struct CountRestorer {
    ~CountRestorer() { qzr_testing::CountTerminatorInClearCredentials(false); }
  } restorer;
  for (bool countsTerminator : {false, true}) {
    SCOPED_TRACE(countsTerminator ? "count with the zero" : "count without the zero");
    // The round without the zero comes first, so it has already run when a system that cannot
    // switch skips the rest.
    if (countsTerminator && !qzr_testing::CountTerminatorInClearCredentials(true)) {
      GTEST_SKIP() << "the system's CredUnprotectA counts one way only";
    }
    StartWithToken();
    ASSERT_EQ(dialog->QueuePin(kPin), 0u);
    EXPECT_EQ(Login(), CKR_OK);
    const std::vector<QZR_LOG_ENTRY> logins = Calls("C_Login");
    ASSERT_EQ(logins.size(), 1u);
    // If the counted zero were passed on, this would be 5.
    EXPECT_EQ(logins[0].pinLen, 4u);
    EXPECT_EQ(logins[0].result, static_cast<CK_RV>(CKR_OK));
    dialog->Clear();
    RestartProvider();
    ASSERT_EQ(Control().Reset(), CKR_OK);
  }
}

TEST_F(TokenLoginTest, WrongPinOnTheFinalTryLocksAndShowsTheNotice) {
  SKIP_WITHOUT_CREDENTIAL_PROTECTION();
  StartWithToken();
  ASSERT_EQ(Control().SetPinRetries(kSlot, 1, 3), CKR_OK);
  ASSERT_EQ(dialog->QueuePin("9999"), 0u);
  const CTokenResult result = Login();
  // The wrong PIN uses up the one try set above. The login then goes round once more, finds the
  // token locked and ends with that result and a notice, with neither a second prompt nor a second
  // C_Login.
  EXPECT_EQ(result, CKR_PIN_LOCKED);
  EXPECT_EQ(TranslateTokenResult(result), 0x8010006Cu);  // SCARD_W_CHV_BLOCKED
  const std::vector<DLG_PROMPT_RECORD> prompts = RecordedPrompts();
  ASSERT_EQ(prompts.size(), 1u) << "the attempt after the lock asks nobody";
  EXPECT_EQ(prompts[0].finalTry, 1u);
  EXPECT_EQ(prompts[0].triesNotLow, 0u);
  EXPECT_EQ(RecordedNotices(), std::vector<std::string>{kLabel});
  EXPECT_EQ(CountCalls("C_Login"), 1u);
}

TEST_F(TokenLoginTest, PinPadErrorsEndTheLoginInsteadOfTryingAgain) {
  struct Case {
    const char* name;
    CK_RV failure;
  };
  const Case cases[] = {
      {"device error", CKR_DEVICE_ERROR},
      {"session gone", CKR_SESSION_HANDLE_INVALID},
      {"cancelled on the pad", CKR_CANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenSetup setup;
    setup.flags = CKF_PROTECTED_AUTHENTICATION_PATH;
    StartWithToken(setup);
    FailNextTwoLogins(c.failure);
    EXPECT_EQ(Login(), c.failure);
    // A login that repeated itself would fail twice, succeed at the third call and show CKR_OK
    // with a count of 3.
    EXPECT_EQ(CountCalls("C_Login"), 1u);
    EXPECT_EQ(Prompts(), 0u);
    RestartProvider();
    ASSERT_EQ(Control().Reset(), CKR_OK);
  }
}

TEST_F(TokenLoginTest, DeviceErrorAfterATypedPinDoesNotAskAgain) {
  SKIP_WITHOUT_CREDENTIAL_PROTECTION();
  StartWithToken();
  FailNextTwoLogins(CKR_DEVICE_ERROR);
  ASSERT_EQ(dialog->QueuePin(kPin), 0u);
  // The second PIN is bait: a login that asked again would get an answer, and Prompts() would be
  // 2.
  ASSERT_EQ(dialog->QueuePin(kPin), 0u);
  EXPECT_EQ(Login(), CKR_DEVICE_ERROR);
  EXPECT_EQ(CountCalls("C_Login"), 1u);
  EXPECT_EQ(Prompts(), 1u);
}

TEST_F(TokenLoginTest, TokenInformationFailureEndsTheLogin) {
  StartWithToken();
  // Set after the token layer's first pass, so that the failure meets the login's own read, which
  // comes before any prompt.
  ASSERT_EQ(Control().FailCall("C_GetTokenInfo", 1, CKR_DEVICE_ERROR), CKR_OK);
  EXPECT_EQ(Login(), CKR_DEVICE_ERROR);
  EXPECT_EQ(Prompts(), 0u);
}

TEST_F(TokenLoginTest, SlotWithoutTokenIsNotPresent) {
  // Added before StartWithToken, whose ListTokens must see the slot. It gets no InitToken, so
  // FindToken returns an object for a slot that is empty.
  AddSlot(kSlot + 1);
  StartWithToken();
  EXPECT_EQ(CTokenLogin(*library->FindToken(kSlot + 1), nullptr, 0).Run(),
            CKR_TOKEN_NOT_PRESENT);
  // A slot the module never reported has no token object to log in to.
  EXPECT_EQ(library->FindToken(77), nullptr);
  EXPECT_EQ(Prompts(), 0u);
}

TEST_F(TokenLoginTest, WithoutPinDialogLibraryNobodyIsAsked) {
  // Passed to CTokenLogin in place of the default library, this stands for a system where the
  // dialog cannot be loaded.
  const CPinDialogLibrary missing(QZR_W("qzrnosuchdialog.dll"));
  struct Case {
    const char* name;
    CK_FLAGS flags;
    CK_RV result;
  };
  // Only the typed PIN depends on the dialog. The pad login succeeds without it, and a locked PIN
  // keeps its own result though no notice can be shown.
  const Case cases[] = {
      {"typed PIN", 0, CKR_GENERAL_ERROR},
      {"PIN pad", CKF_PROTECTED_AUTHENTICATION_PATH, CKR_OK},
      {"PIN locked", CKF_USER_PIN_LOCKED, CKR_PIN_LOCKED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenSetup setup;
    setup.flags = c.flags;
    StartWithToken(setup);
    CCryptokiToken* token = library->FindToken(kSlot);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(CTokenLogin(*token, nullptr, 0, missing).Run(), c.result);
    EXPECT_EQ(Prompts(), 0u);
    // The records are those of the real dialog library, so zero also shows that the login did not
    // fall back to it.
    EXPECT_EQ(RecordedNotices().size(), 0u);
    EXPECT_EQ(CountCalls("C_Login"), c.result == CKR_OK ? 1u : 0u);
    RestartProvider();
    ASSERT_EQ(Control().Reset(), CKR_OK);
  }
}

TEST_F(TokenLoginTest, WithoutCredentialProtectionTheLoginFailsWithAStatus) {
  const char* missing = MissingCredentialFunction();
  // Runs just where the tests with typed PINs are skipped, as it needs one of the two functions to
  // be absent.
  if (!missing) GTEST_SKIP() << "this system has CredProtectA and CredUnprotectA";
  StartWithToken();
  ASSERT_EQ(dialog->QueuePin(kPin), 0u);
  const CTokenResult result = Login();
  EXPECT_EQ(result, CKR_GENERAL_ERROR) << missing << " is missing";
  EXPECT_EQ(TranslateTokenResult(result), static_cast<uint32_t>(NTE_FAIL));
  // The user is asked once; the failure comes after the prompt and does not lead to another.
  EXPECT_EQ(Prompts(), 1u);
  EXPECT_EQ(CountCalls("C_Login"), 0u);
}

}  // namespace
