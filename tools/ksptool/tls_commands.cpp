// tls-client: a TLS 1.3 handshake with client authentication, the client's signature
// made by a key of the provider.
#include "platform/utf16.h"
#include "tools/ksptool/commands.h"
#include "tools/ksptool/tls_client.h"
#include "tools/ksptool/tool_failure.h"

namespace {

TlsClientRequest RequestFrom(const CCommandLine& line) {
  TlsClientRequest request;
  const std::string address = line.Value("connect");
  // The last colon divides address and port, so an address that has colons itself stays whole:
  // "::1:4433" gives the host "::1" and the port "4433". A colon in first place would leave the
  // host empty.
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0) FailUsage("--connect needs ADDRESS:PORT");
  request.host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  // The order matters: std::stoul throws on text without digits or on a number too large for it,
  // so it runs only after the text is known to be one to five digits. "70000" gets that far and
  // fails the range test.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) == 0 || std::stoul(port) > 65535) {
    FailUsage("--connect needs a port from 1 to 65535, not \"" + port + "\"");
  }
  request.port = static_cast<unsigned>(std::stoul(port));
  request.certificateFile = line.Value("cert");
  request.caFile = line.Value("ca");
  if (request.certificateFile.empty() || request.caFile.empty()) {
    FailUsage("tls-client needs --cert (the key's certificate) and --ca (the server's CA)");
  }
  request.breakSignature = line.Has("break-signature");
  return request;
}

}  // namespace

void RunTlsClientCommand(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(1, 1, FindCommand("tls-client")->usage);
  if (!TlsClientAvailable()) FailUsage("tls-client: this build of ksptool has no TLS client");
  // The options are checked before Client() is called, so a wrong command line is reported without
  // loading the provider.
  const TlsClientRequest request = RequestFrom(line);
  std::unique_ptr<CKspClientKey> key = context.Client().OpenKey(qzr_text::Utf8ToUtf16Lenient(line.Positional(0)), 0);
  const TlsClientResult result = RunTlsClient(*key, request);
  // Printed before the result is judged, so a refused client still shows which protocol and
  // signature were used.
  if (!result.protocol.empty()) {
    context.Out() << "handshake with " << request.host << ":" << request.port << ": "
                  << result.protocol << ", client signature " << result.signatureScheme
                  << " (" << result.signedWith << ")\n";
  }
  if (!result.accepted) FailCheck("the server did not take the client: " + result.error);
  context.Out() << "client certificate accepted; the server answered \"" << result.reply << "\"\n";
}
