// Whether this system has the credential protection that PINs travel in. Wine's advapi32
// exports neither CredProtectA nor CredUnprotectA; the tests that need them skip there.
#pragma once

// The name of the first of the two that the system lacks, or null when both are there.
const char* MissingCredentialFunction();

#define SKIP_WITHOUT_CREDENTIAL_PROTECTION()                                   \
  do {                                                                         \
    if (const char* missing = MissingCredentialFunction()) {                   \
      GTEST_SKIP() << missing << " is not exported by this system's advapi32"; \
    }                                                                          \
  } while (0)
