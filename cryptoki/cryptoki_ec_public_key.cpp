#include "cryptoki/cryptoki_ec_public_key.h"

#include <cstring>

#include "cryptoki/attribute_value.h"
#include "encoding/ec_curve.h"

namespace {

constexpr uint32_t kBlobHeaderSize = 8;
constexpr uint8_t kUncompressedPoint = 0x04;
constexpr uint8_t kOctetStringTag = 0x04;
// The one long form of DER length a point needs: a single length byte follows.
constexpr uint8_t kOneLengthByte = 0x81;

uint8_t* PutLittleEndian(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  return out + 4;
}

// Where the point starts in a CKA_EC_POINT value of a point `pointLength` long: at once in
// a bare point (some modules give it so), after the header in a DER OCTET STRING; null
// when the value is neither.
const uint8_t* FindPoint(const CSecureBuffer& value, uint32_t pointLength) {
  const uint8_t* bytes = value.GetData();
  const uint32_t length = value.GetLength();
  if (length == pointLength) return bytes;
  const bool shortForm = pointLength < 0x80;
  const uint32_t header = shortForm ? 2 : 3;
  if (length != header + pointLength || bytes[0] != kOctetStringTag) return nullptr;
  if (shortForm ? bytes[1] != pointLength
                : (bytes[1] != kOneLengthByte || bytes[2] != pointLength)) {
    return nullptr;
  }
  return bytes + header;
}

// A coordinate right-aligned in the curve's size, zeros before it.
uint8_t* PutCoordinate(uint8_t* out, const CSecureBuffer& coordinate, uint32_t size) {
  const uint32_t length = coordinate.GetLength() < size ? coordinate.GetLength() : size;
  std::memset(out, 0, size - length);
  if (length != 0) std::memcpy(out + size - length, coordinate.GetData(), length);
  return out + size;
}

}  // namespace

CCryptokiECPublicKey::CCryptokiECPublicKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                           const CSecureBuffer& id, const EcCurve* curve)
    : CCryptokiPublicKey(session, object, id, CKK_EC) {
  if (curve == nullptr) curve = ReadEcCurve(session, object);
  if (curve == nullptr) return;
  CSecureBuffer point;
  if (ReadAttributeValue(session, object, CKA_EC_POINT, point) != CKR_OK) return;
  TakePoint(*curve, point);
}

CCryptokiECPublicKey::CCryptokiECPublicKey(const EcCurve& curve, const CSecureBuffer& point) {
  TakePoint(curve, point);
}

bool CCryptokiECPublicKey::TakePoint(const EcCurve& curve, const CSecureBuffer& value) {
  const uint32_t size = curve.coordinateBytes;
  const uint8_t* point = FindPoint(value, 1 + 2 * size);
  // Only the uncompressed form: a compressed or hybrid point would need arithmetic here.
  if (point == nullptr || point[0] != kUncompressedPoint) return false;
  CSecureBuffer x(point + 1, size);
  CSecureBuffer y(point + 1 + size, size);
  if (x.GetLength() != size || y.GetLength() != size) return false;
  m_x = x;
  m_y = y;
  m_curve = &curve;
  return true;
}

uint32_t CCryptokiECPublicKey::GetBlobSize() const {
  return m_curve ? kBlobHeaderSize + 2 * m_curve->coordinateBytes : kBlobHeaderSize;
}

uint32_t CCryptokiECPublicKey::WriteBlob(uint8_t* output, uint32_t* length) const {
  const uint32_t size = m_curve ? m_curve->coordinateBytes : 0;
  uint8_t* out = PutLittleEndian(output, m_curve ? m_curve->publicBlobMagic : 0);
  out = PutLittleEndian(out, size);
  out = PutCoordinate(out, m_x, size);
  PutCoordinate(out, m_y, size);
  *length = GetBlobSize();
  return *length;
}
