// EncodeOid over any text: a success is a well-formed run of base-128 subidentifiers, one
// fewer than the arcs of the text; a failure leaves the output as it was.
#include <cctype>
#include <cstdint>
#include <string>

#include "encoding/oid.h"
#include "fuzz_input.h"

namespace {

// Arcs as maximal runs of digits: each arc of an accepted text is exactly one.
uint32_t DigitRuns(const std::string& text) {
  uint32_t runs = 0;
  bool inRun = false;
  for (char c : text) {
    const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
    if (digit && !inRun) ++runs;
    inRun = digit;
  }
  return runs;
}

uint32_t Subidentifiers(const CSecureBuffer& contents) {
  uint32_t count = 0;
  uint32_t groups = 0;
  for (uint32_t i = 0; i < contents.GetLength(); ++i) {
    ++groups;
    // Five groups of seven bits hold any 32-bit value.
    QZR_FUZZ_CHECK(groups <= 5);
    if ((contents.GetData()[i] & 0x80) == 0) {
      ++count;
      groups = 0;
    }
  }
  QZR_FUZZ_CHECK(groups == 0);  // the last byte ends a subidentifier
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // cut at a zero byte
  const std::string dotted(text.c_str());
  const uint8_t marker[] = {0xEE, 0x01};
  CSecureBuffer output(marker, sizeof marker);
  if (EncodeOid(dotted.c_str(), output)) {
    QZR_FUZZ_CHECK(output.GetLength() > 0);
    QZR_FUZZ_CHECK(Subidentifiers(output) + 1 == DigitRuns(dotted));
  } else {
    QZR_FUZZ_CHECK(output.GetLength() == sizeof marker);
    QZR_FUZZ_CHECK(output.GetData()[0] == 0xEE && output.GetData()[1] == 0x01);
  }
  return 0;
}
