/*
 * Creates the library and the client on first use and keeps them for later calls until Unload.
 */
#include "tools/ksptool/tool_context.h"

CToolContext::CToolContext(std::ostream& out, const std::string& providerPath)
    : m_out(out), m_providerPath(providerPath.empty() ? CKspLibrary::DefaultPath() : providerPath) {}

CToolContext::~CToolContext() { Unload(); }

const CKspLibrary& CToolContext::Library() {
  if (!m_library) m_library.reset(new CKspLibrary(m_providerPath));
  return *m_library;
}

const CKspClient& CToolContext::Client() {
  if (!m_client) m_client.reset(new CKspClient(Library()));
  return *m_client;
}

void CToolContext::Unload() {
  // The client was built on the library, so it must go first.
  m_client.reset();
  m_library.reset();
}
