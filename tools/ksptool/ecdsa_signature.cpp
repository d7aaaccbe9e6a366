/*
 * Converts ECDSA signatures between two fixed-width halves and a DER sequence of two integers,
 * whose lengths vary with the values.
 */
#include "tools/ksptool/ecdsa_signature.h"

#include "tools/ksptool/der_reader.h"
#include "tools/ksptool/der_writer.h"
#include "tools/ksptool/tool_failure.h"

namespace {

// A positive INTEGER in its shortest form, right-aligned into `width` bytes at `out`.
bool ReadCoordinate(CDerReader& reader, size_t width, uint8_t* out) {
  DerItem item;
  if (!reader.Next(der::kInteger, &item) || item.length == 0) return false;
  const uint8_t* value = item.contents;
  size_t length = item.length;
  if (value[0] & 0x80) return false;  // negative
  if (length > 1 && value[0] == 0 && !(value[1] & 0x80)) return false;  // not minimal
  // DER puts a zero before a value whose top bit is set, so a full 32-byte number can take 33
  // bytes. The zero has to go before the width check.
  if (value[0] == 0) {
    ++value;
    --length;
  }
  if (length > width) return false;
  std::copy(value, value + length, out + (width - length));
  return true;
}

}  // namespace

Bytes EcdsaSignatureToDer(const Bytes& rs) {
  if (rs.empty() || rs.size() % 2 != 0) {
    FailInternal("an ECDSA signature of " + std::to_string(rs.size()) + " bytes is no r || s");
  }
  const auto half = rs.begin() + static_cast<long>(rs.size() / 2);
  return der::Sequence({der::UnsignedInteger(Bytes(rs.begin(), half)),
                        der::UnsignedInteger(Bytes(half, rs.end()))});
}

bool EcdsaSignatureFromDer(const Bytes& der, size_t coordinateBytes, Bytes* rs) {
  CDerReader outer(der);
  DerItem sequence;
  if (coordinateBytes == 0 || !outer.Next(der::kSequence, &sequence) || !outer.AtEnd()) return false;
  // The zero fill supplies the leading zeros: a 31-byte number in a 32-byte half is copied to
  // offset 1 and byte 0 stays 0.
  Bytes both(2 * coordinateBytes, 0);
  CDerReader numbers(sequence);
  if (!ReadCoordinate(numbers, coordinateBytes, both.data()) ||
      !ReadCoordinate(numbers, coordinateBytes, both.data() + coordinateBytes) || !numbers.AtEnd()) {
    return false;
  }
  // Swapped in only after both numbers have parsed, so a failure leaves the caller's bytes as they
  // were.
  rs->swap(both);
  return true;
}
