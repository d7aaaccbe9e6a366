// The product configuration in the registry as the provider reads it (brand, the two
// CSP names, the PKCS #11 module file name from the scrambled "Provider" value, the token
// profile), and the writes of `configure`.
#pragma once

#include <string>

class CModuleConfiguration {
 public:
  // Resolved the way the provider resolves it, from HKEY_LOCAL_MACHINE.
  static CModuleConfiguration Read();

  // The "Provider" value under the CSP key of `cspName`, scrambled. A failure ends the
  // command.
  static void WriteModuleName(const std::string& cspName, const std::string& moduleName);
  // "Rebrand" 1 and "ProductName", or "Rebrand" 0 for an empty brand.
  static void WriteBrand(const std::string& brand);
  // "TokenProfile": 0 for the maker's tokens, 1 for any standard PKCS #11 module.
  static void WriteStandardProfile(bool standard);

  bool Rebranded() const { return m_rebranded; }
  const std::string& Brand() const { return m_brand; }
  const std::string& CspName() const { return m_cspName; }
  const std::string& RsaAesCspName() const { return m_rsaAesCspName; }
  const std::string& ModuleName() const { return m_moduleName; }
  // False: no usable "Provider" value, the default module name applies.
  bool ModuleNameFromRegistry() const { return m_moduleFromRegistry; }
  // As the provider reads "TokenProfile": only the value 1 is the standard profile.
  bool StandardProfile() const { return m_standardProfile; }
  std::string CspKeyPath() const;

 private:
  bool m_rebranded = false;
  std::string m_brand;
  std::string m_cspName = "Korvane CSP Version 1.0";
  std::string m_rsaAesCspName = "Korvane RSA and AES CSP Version 1.0";
  std::string m_moduleName = "qzrpkcs1.dll";
  bool m_moduleFromRegistry = false;
  bool m_standardProfile = false;
};
