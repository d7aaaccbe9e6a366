/*
 * Checks CredProtectA and CredUnprotectA: the sizes they ask for and return, that protected text
 * differs each time, and that altered text is refused. Both functions are called twice, first
 * without a buffer to learn the size and then with one. Protect and Unprotect wrap these two steps
 * for the tests that care only about the result. Text must open only in the process that made it,
 * which is tried with a separate program and with a forked child.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/win32.h"

namespace {

// Returns an empty string on failure, which no protected text can be. The size query has to fail,
// so a success there counts as an error. The count includes the terminating zero, hence the `count
// - 1` at the end.
std::string Protect(const std::string& clear) {
  DWORD count = 0;
  std::vector<char> input(clear.begin(), clear.end());
  // Not counted in the size passed on. It gives an empty clear text a valid pointer too, as the
  // data of an empty vector may be null.
  input.push_back(0);
  if (CredProtectA(TRUE, input.data(), static_cast<DWORD>(clear.size()), nullptr, &count, nullptr)) return {};
  std::vector<char> out(count + 1, '#');
  CRED_PROTECTION_TYPE type = CredUnprotected;
  if (!CredProtectA(TRUE, input.data(), static_cast<DWORD>(clear.size()), out.data(), &count, &type)) return {};
  return std::string(out.data(), count - 1);
}

// Unprotects and reports the last error on failure.
bool Unprotect(const std::string& text, std::string& clear, DWORD& error) {
  std::vector<char> input(text.begin(), text.end());
  input.push_back(0);
  DWORD count = 0;
  // The result is not looked at: if the text is refused here, the second call is refused as well
  // and supplies the error.
  CredUnprotectA(TRUE, input.data(), static_cast<DWORD>(text.size() + 1), nullptr, &count);
  std::vector<char> out(count + 1);
  // Goes in as the room in the buffer and comes back as the length of the clear text. `clear` is
  // assigned only after success, so a failure leaves the caller's string as it was.
  DWORD size = count;
  if (!CredUnprotectA(TRUE, input.data(), static_cast<DWORD>(text.size() + 1), out.data(), &size)) {
    error = GetLastError();
    return false;
  }
  clear.assign(out.data(), size);
  return true;
}

TEST(CredProtect, RoundTripsWithTheSizeProtocol) {
  // The second input is the seven bytes 1, 2, zero, 4 and three zeros, and needs its length given
  // because a plain literal would end at the first zero. The literal is split since "\04" would be
  // read as one octal character.
  const std::string kInputs[] = {"1234", std::string("12\0" "4\0\0\0", 7), "", std::string(1000, 'p')};
  for (const std::string& clear : kInputs) {
    SCOPED_TRACE(clear.size());
    std::vector<char> input(clear.begin(), clear.end());
    input.push_back(0);
    const DWORD clearSize = static_cast<DWORD>(clear.size());

    DWORD needed = 0;
    SetLastError(0);
    EXPECT_FALSE(CredProtectA(TRUE, input.data(), clearSize, nullptr, &needed, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_GT(needed, clearSize);

    // Eight bytes more than needed, filled with a mark, so a write past the given size shows.
    std::vector<char> out(needed + 8, '#');
    // The failed call must put the full size back into `count`, which the successful call below
    // relies on.
    DWORD count = needed - 1;
    EXPECT_FALSE(CredProtectA(TRUE, input.data(), clearSize, out.data(), &count, nullptr))
        << "one short: the count includes the terminating zero";
    EXPECT_EQ(count, needed);
    EXPECT_EQ(out[0], '#') << "nothing written into a short buffer";

    CRED_PROTECTION_TYPE type = CredUnprotected;
    ASSERT_TRUE(CredProtectA(TRUE, input.data(), clearSize, out.data(), &count, &type));
    EXPECT_EQ(count, needed);
    EXPECT_EQ(type, CredUserProtection);
    EXPECT_EQ(out[needed - 1], 0);
    EXPECT_EQ(std::strlen(out.data()), needed - 1);
    EXPECT_EQ(out[needed], '#');
    const std::string text(out.data());
    for (char c : text) EXPECT_TRUE(std::isprint(static_cast<unsigned char>(c))) << int(c);
    // A few characters can turn up in random printable text by chance; a longer clear text
    // showing there cannot.
    if (clear.size() >= 8) {
      EXPECT_EQ(text.find(clear), std::string::npos) << "the clear text shows";
    }
    EXPECT_NE(text, clear);

    // Unprotecting: the length may count the zero (as the protect count does) or not.
    for (DWORD length : {count, count - 1}) {
      DWORD clearCount = 0;
      SetLastError(0);
      EXPECT_FALSE(CredUnprotectA(TRUE, out.data(), length, nullptr, &clearCount));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
      EXPECT_EQ(clearCount, clearSize) << "exactly what was protected";
      std::vector<char> back(clearCount + 1, '#');
      ASSERT_TRUE(CredUnprotectA(TRUE, out.data(), length, back.data(), &clearCount));
      EXPECT_EQ(clearCount, clearSize);
      EXPECT_EQ(std::string(back.data(), clearCount), clear);
      EXPECT_EQ(back[clearCount], '#') << "nothing past the given size";
      // One byte more than the clear text needs, which is exactly the size of `back`. The returned
      // size must still leave the added zero out.
      DWORD roomy = clearCount + 1;
      ASSERT_TRUE(CredUnprotectA(TRUE, out.data(), length, back.data(), &roomy));
      EXPECT_EQ(roomy, clearSize);
      EXPECT_EQ(back[clearCount], 0) << "a zero follows where there is room";
    }
  }
}

// Equal clear texts must not be recognisable by equal protected texts, yet the second one still
// has to open.
TEST(CredProtect, SameInputGivesDifferentTexts) {
  const std::string first = Protect("123456");
  const std::string second = Protect("123456");
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  std::string clear;
  DWORD error = 0;
  EXPECT_TRUE(Unprotect(second, clear, error));
  EXPECT_EQ(clear, "123456");
}

TEST(CredProtect, AlteredTextIsRefused) {
  const std::string text = Protect("secret PIN");
  ASSERT_GT(text.size(), 60u);
  // Puts another hex digit in place, so the text stays well formed and is refused for its value
  // and not its form.
  const auto flip = [&](size_t at) {
    std::string altered = text;
    altered[at] = altered[at] == '0' ? '1' : '0';
    return altered;
  };
  // The offsets in the table divide the text into 4 characters of prefix, 16 of process tag, 32 of
  // nonce, then the body and the MAC. So 4 + 16 + 3 = 23 falls in the nonce and 4 + 48 + 1 = 53 in
  // the body. Only a changed tag gives ERROR_NOT_CAPABLE, as for text from another process. "cut
  // short" drops two characters to keep the length even, apart from the odd length tested next.
  const struct {
    const char* what;
    std::string text;
    DWORD error;
  } kCases[] = {
      {"process tag", flip(5), ERROR_NOT_CAPABLE},
      {"nonce", flip(4 + 16 + 3), ERROR_INVALID_DATA},
      {"body", flip(4 + 48 + 1), ERROR_INVALID_DATA},
      {"MAC", flip(text.size() - 1), ERROR_INVALID_DATA},
      {"cut short", text.substr(0, text.size() - 2), ERROR_INVALID_DATA},
      {"odd length", text.substr(0, text.size() - 1), ERROR_INVALID_DATA},
      {"not hex", text.substr(0, 10) + "g" + text.substr(11), ERROR_INVALID_DATA},
      {"upper case", text.substr(0, 4) + std::string(text.size() - 4, 'A'), ERROR_INVALID_DATA},
      {"other prefix", "QZP2" + text.substr(4), ERROR_INVALID_DATA},
      {"clear text", "1234", ERROR_INVALID_DATA},
      {"empty", "", ERROR_INVALID_DATA},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string clear = "untouched";
    DWORD error = 0;
    EXPECT_FALSE(Unprotect(c.text, clear, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(clear, "untouched");
  }
}

TEST(CredProtect, AnotherProcessCannotUnprotect) {
  const std::string text = Protect("4321");
  ASSERT_FALSE(text.empty());
  // The helper is a separate program with a key of its own. The 775 it prints is ERROR_NOT_CAPABLE
  // in decimal.
  const ChildResult exec = RunHelper({"unprotect", text});
  EXPECT_EQ(exec.exitCode, 4);
  EXPECT_EQ(exec.output, "error=775\n");

  // A forked child shares the parent's memory but not its key.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string clear;
    DWORD error = 0;
    const bool refused = !Unprotect(text, clear, error) && error == ERROR_NOT_CAPABLE;
    // The child must also be able to protect and open a text of its own, so the refusal above is
    // not just a sign that nothing works after a fork.
    const std::string own = Protect("child");
    const bool ownWorks = Unprotect(own, clear, error) && clear == "child";
    ::_exit(refused && ownWorks ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Checked after the child has ended, to show that its work left the parent's key unchanged.
  std::string clear;
  DWORD error = 0;
  EXPECT_TRUE(Unprotect(text, clear, error)) << "still good in the process that made it";
  EXPECT_EQ(clear, "4321");
}

TEST(CredProtect, BadArguments) {
  char pin[] = "1234";
  char out[200];
  SetLastError(0);
  EXPECT_FALSE(CredProtectA(TRUE, pin, 4, out, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  DWORD count = sizeof out;
  EXPECT_FALSE(CredProtectA(TRUE, nullptr, 4, out, &count, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(CredUnprotectA(TRUE, nullptr, 4, out, &count));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A null size is reported as a bad parameter whatever `out` contains, while unusable text alone
  // would give ERROR_INVALID_DATA.
  EXPECT_FALSE(CredUnprotectA(TRUE, out, 4, out, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
