// The product's configuration: the two legacy CSP names under which the provider
// registers, the PKCS #11 module it loads, the token profile it serves that module with,
// and the support trace's file. Read from the registry, with built-in defaults for
// anything missing: once per process for registration, and afresh each time the token
// layer is made and each time the trace asks.
#pragma once

#include <memory>

#include "cryptoki/token_layer_settings.h"
#include "cryptoki/token_profile.h"
#include "platform/win32.h"

class CRegistryKey;

class CProviderConfig {
 public:
  // Made on the first call, by exactly one of any threads that race to it.
  static const CProviderConfig& Instance();
  // Called at unload; the next Instance reads the registry again.
  static void DestroyInstance();
  // A reading of its own, for the token layer: a client that frees its last provider
  // handle and opens another meets the configuration as it is then.
  static std::unique_ptr<CProviderConfig> Read();
  // The part of such a reading that the token layer is made with.
  static CTokenLayerSettings ReadTokenLayerSettings();

  const WString& GetCspName() const { return m_cspName; }
  const WString& GetRsaAesCspName() const { return m_rsaAesCspName; }
  const WString& GetModuleName() const { return m_moduleName; }
  TokenProfileId GetTokenProfile() const { return m_tokenProfile; }
  // Empty: no trace.
  const WString& GetTraceFile() const { return m_traceFile; }

  CProviderConfig(const CProviderConfig&) = delete;
  CProviderConfig& operator=(const CProviderConfig&) = delete;

 private:
  // Cannot fail: every registry failure leaves a default in place.
  CProviderConfig();
  void ReadBrand(const CRegistryKey& product);
  void ReadModuleName();
  void ReadTokenProfile(const CRegistryKey& product);
  void ReadTraceFile(const CRegistryKey& product);

  WString m_cspName;
  WString m_rsaAesCspName;
  WString m_moduleName;
  TokenProfileId m_tokenProfile = TokenProfileId::kMaker;
  WString m_traceFile;
};
