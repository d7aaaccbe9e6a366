// The Windows build links no TLS library.
#include "tools/ksptool/tls_client.h"

bool TlsClientAvailable() { return false; }

TlsClientResult RunTlsClient(const CKspClientKey&, const TlsClientRequest&) {
  TlsClientResult result;
  result.error = "the Windows build of ksptool has no TLS client";
  return result;
}
