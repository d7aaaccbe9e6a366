// CDerElement over any bytes: every certificate field template and a few paths into the
// fields, then a template taken from the input itself. Whatever is found must lie inside
// the bytes that were read.
#include <cstdint>
#include <string>

#include "encoding/der_element.h"
#include "fuzz_input.h"

namespace {

// The further paths the provider follows inside the certificate fields.
const char* const kInnerPaths[] = {
    "",
    "{!SEQ!BIT",           // the public key bits of SubjectPublicKeyInfo
    "{!SEQ!BIT{!SEQ{!INT", // the modulus inside them
    "{!SEQ!BIT{!SEQ{!INT!INT",
    "{!SEQ{!OID",
    "{!SEQ{!OID!OID",      // the named curve of an EC key
    "0{1",
};

void CheckInside(const CDerElement& found, const CDerElement& source) {
  if (found.IsEmpty()) return;
  const uint8_t* begin = source.GetData();
  const uint8_t* end = begin + source.GetLength();
  QZR_FUZZ_CHECK(found.GetData() >= begin);
  QZR_FUZZ_CHECK(found.GetLength() <= source.GetLength());
  QZR_FUZZ_CHECK(found.GetData() + found.GetLength() <= end);
}

void WalkRun(const CDerElement& run, const CDerElement& source, int depth) {
  uint32_t offset = 0;
  for (int i = 0; i < 64; ++i) {
    const uint32_t before = offset;
    const CDerElement element = run.NextElement(offset);
    if (element.IsEmpty()) {
      QZR_FUZZ_CHECK(offset == before);
      break;
    }
    QZR_FUZZ_CHECK(offset > before);
    CheckInside(element, source);
    if (depth < 4) WalkRun(element.GetContents(), source, depth + 1);
  }
  for (uint32_t index = 0; index < 4; ++index) CheckInside(run.GetChild(index), source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CFuzzInput input(data, size);
  const uint8_t mode = input.Byte();
  std::string pattern;
  if (mode & 0x80) {
    const uint32_t length = input.Length(200);
    for (uint32_t i = 0; i < length; ++i) pattern.push_back(static_cast<char>(input.Byte()));
  }
  const std::vector<uint8_t> bytes = input.Rest();
  const CDerElement der(CSecureBuffer(bytes.data(), static_cast<uint32_t>(bytes.size())));
  QZR_FUZZ_CHECK(der.GetLength() == bytes.size());

  if (mode & 0x80) {
    CheckInside(der.Extract(pattern.c_str()), der);
    const CSecureBuffer counted(pattern.data(), static_cast<uint32_t>(pattern.size()));
    CheckInside(der.Extract(counted), der);
  } else {
    for (const char* field : kCertificateTemplates) {
      for (const char* inner : kInnerPaths) {
        CheckInside(der.Extract((std::string(field) + inner).c_str()), der);
      }
    }
  }
  WalkRun(der, der, 0);

  uint32_t length = 0;
  uint32_t lengthOctets = 0;
  if (ParseDerLength(der.GetData(), der.GetLength(), length, lengthOctets)) {
    QZR_FUZZ_CHECK(lengthOctets >= 1 && lengthOctets <= 3 && lengthOctets <= der.GetLength());
    QZR_FUZZ_CHECK(length <= 0xFFFF);
  }
  return 0;
}
