/*
 * Wraps DER bytes in labelled base64 text and takes them out again. LooksLikePem only tells the
 * format from the first characters, while DecodePem searches the whole text for one label, so it
 * also finds a block that follows other text or other blocks.
 */
#include "tools/ksptool/pem_armor.h"

#include <cctype>

#include "encoding/base64.h"

namespace {

// The base64 of a PEM body: false when it is damaged.
bool Unbase64(const std::string& text, Bytes* bytes) {
  // The buffer is sized for the largest result and then cut to the bytes written. `bytes` changes
  // only on success.
  Bytes out(Base64DecodedCapacity(text.size()));
  size_t written = 0;
  if (!DecodeBase64(text.data(), text.size(), out.data(), written)) return false;
  out.resize(written);
  bytes->swap(out);
  return true;
}

}  // namespace

std::string EncodePem(const std::string& label, const Bytes& der) {
  const std::string body = EncodeBase64(der.data(), der.size());
  std::string text = "-----BEGIN " + label + "-----\n";
  // A body of 136 characters gives lines of 64, 64 and 8.
  for (size_t i = 0; i < body.size(); i += 64) text += body.substr(i, 64) + "\n";
  return text + "-----END " + label + "-----\n";
}

bool LooksLikePem(const Bytes& file) {
  size_t i = 0;
  while (i < file.size() && std::isspace(file[i])) ++i;
  static const std::string kBegin = "-----BEGIN ";
  // The length test comes first so that the comparison cannot run past the end of a short file.
  return file.size() - i >= kBegin.size() &&
         std::equal(kBegin.begin(), kBegin.end(), file.begin() + static_cast<long>(i));
}

bool DecodePem(const Bytes& file, const std::string& label, Bytes* der) {
  const std::string text = TextOf(file);
  const std::string begin = "-----BEGIN " + label + "-----";
  const std::string end = "-----END " + label + "-----";
  const size_t start = text.find(begin);
  if (start == std::string::npos) return false;
  const size_t bodyStart = start + begin.size();
  const size_t stop = text.find(end, bodyStart);
  if (stop == std::string::npos) return false;
  // The body still has its line breaks, which DecodeBase64 has to accept. A block with nothing in
  // it counts as a failure.
  return Unbase64(text.substr(bodyStart, stop - bodyStart), der) && !der->empty();
}
