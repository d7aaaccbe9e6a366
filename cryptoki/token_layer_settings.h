// What the token layer is made with: the PKCS #11 module it loads and the token profile
// it serves that module with. The layer above owns the configuration and hands these over
// as values; the token layer reads no configuration of its own.
#pragma once

#include "cryptoki/token_profile.h"
#include "platform/win32.h"

struct CTokenLayerSettings {
  WString moduleName;
  TokenProfileId tokenProfile = TokenProfileId::kMaker;
};

// Called each time the token layer is made, not when it is handed over: a client that
// frees its last provider handle and opens another meets the configuration as it is then.
typedef CTokenLayerSettings (*TokenLayerSettingsReader)();
