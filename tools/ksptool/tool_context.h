// What every command works with: the output, the provider library (loaded on first use,
// from --provider or beside ksptool) and one open provider handle.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "tools/ksptool/ksp_client.h"
#include "tools/ksptool/ksp_library.h"

class CToolContext {
 public:
  CToolContext(std::ostream& out, const std::string& providerPath);
  ~CToolContext();
  CToolContext(const CToolContext&) = delete;
  CToolContext& operator=(const CToolContext&) = delete;

  std::ostream& Out() { return m_out; }
  const std::string& ProviderPath() const { return m_providerPath; }
  const CKspLibrary& Library();
  const CKspClient& Client();
  // Frees the provider handle and unloads the library; the next use loads it afresh.
  void Unload();

 private:
  std::ostream& m_out;
  std::string m_providerPath;
  std::unique_ptr<CKspLibrary> m_library;
  std::unique_ptr<CKspClient> m_client;
};
