/*
 * Converts elliptic-curve public keys between a fixed-layout blob and DER, and checks signatures
 * with them. Both parsers identify the curve first, because its coordinate size drives the length
 * checks that follow, and they fill a local key that reaches the caller's only after the whole
 * input has passed. The writers and Verify dereference the curve pointer, so they need a key that
 * a parser has filled; a default-constructed one holds null.
 */
#include "tools/ksptool/ec_public_key.h"

#include "tools/ksptool/der_reader.h"
#include "tools/ksptool/der_writer.h"
#include "tools/ksptool/gcrypt_support.h"

namespace {

const char kEcPublicKeyOid[] = "1.2.840.10045.2.1";  // id-ecPublicKey
const size_t kBlobHeaderSize = 8;
const uint8_t kUncompressedPoint = 0x04;

// Goes from the magic to the shared table's entry and from there to the tool's own, so a curve the
// tool does not list ends as null too.
const EcdsaCurve* CurveOfMagic(uint32_t magic) {
  size_t count = 0;
  const EcCurve* curves = EcCurves(count);
  for (size_t i = 0; i < count; ++i) {
    if (curves[i].publicBlobMagic == magic) return FindEcdsaCurve(&curves[i]);
  }
  return nullptr;
}

}  // namespace

bool CEcPublicKey::FromBlob(const Bytes& blob, CEcPublicKey* key) {
  if (blob.size() < kBlobHeaderSize) return false;
  const EcdsaCurve* curve = CurveOfMagic(ReadUint32Le(blob, 0));
  const size_t coordinate = ReadUint32Le(blob, 4);
  // The null test must come first, since the next operand dereferences the curve. Matching the
  // coordinate size against the table also bounds it before it is doubled. With 32-byte
  // coordinates the blob must be 8 + 64 = 72 bytes.
  if (curve == nullptr || coordinate != curve->curve->coordinateBytes ||
      blob.size() != kBlobHeaderSize + 2 * coordinate) {
    return false;
  }
  CEcPublicKey parsed;
  parsed.m_curve = curve;
  const auto x = blob.begin() + static_cast<long>(kBlobHeaderSize);
  const auto y = x + static_cast<long>(coordinate);
  parsed.m_x.assign(x, y);
  parsed.m_y.assign(y, blob.end());
  *key = parsed;
  return true;
}

bool CEcPublicKey::FromSubjectPublicKeyInfo(const Bytes& der, CEcPublicKey* key) {
  CDerReader outer(der);
  DerItem info, algorithm, oid, parameters, bits;
  if (!outer.Next(der::kSequence, &info) || !outer.AtEnd()) return false;
  CDerReader fields(info);
  if (!fields.Next(der::kSequence, &algorithm) || !fields.Next(der::kBitString, &bits) || !fields.AtEnd()) {
    return false;
  }
  CDerReader algorithmFields(algorithm);
  if (!algorithmFields.Next(der::kOid, &oid) || oid.Whole() != der::Oid(kEcPublicKeyOid) ||
      !algorithmFields.Next(der::kOid, &parameters) || !algorithmFields.AtEnd()) {
    return false;
  }
  // The algorithm OID was compared as a whole encoding; this lookup takes the contents alone,
  // without tag and length.
  const EcdsaCurve* curve = FindEcdsaCurve(FindEcCurveByOid(parameters.contents, parameters.length));
  if (curve == nullptr) return false;
  const size_t coordinate = curve->curve->coordinateBytes;
  // No unused bits, then the uncompressed point.
  if (bits.length != 2 + 2 * coordinate || bits.contents[0] != 0 || bits.contents[1] != kUncompressedPoint) {
    return false;
  }
  CEcPublicKey parsed;
  parsed.m_curve = curve;
  // Two bytes precede X, the unused-bits count and the point form. With 32-byte coordinates the
  // contents are 66 bytes: X at 2 to 33, Y at 34 to 65.
  parsed.m_x.assign(bits.contents + 2, bits.contents + 2 + coordinate);
  parsed.m_y.assign(bits.contents + 2 + coordinate, bits.contents + bits.length);
  *key = parsed;
  return true;
}

Bytes CEcPublicKey::Point() const {
  Bytes point{kUncompressedPoint};
  Append(point, m_x);
  Append(point, m_y);
  return point;
}

Bytes CEcPublicKey::ToBlob() const {
  Bytes blob;
  AppendUint32Le(blob, m_curve->curve->publicBlobMagic);
  AppendUint32Le(blob, m_curve->curve->coordinateBytes);
  Append(blob, m_x);
  Append(blob, m_y);
  return blob;
}

Bytes CEcPublicKey::ToSubjectPublicKeyInfo() const {
  const EcCurve& curve = *m_curve->curve;
  // The table's bytes are already a complete OID encoding, so they go into the sequence as they
  // are.
  const Bytes namedCurve(curve.namedCurve, curve.namedCurve + curve.namedCurveLength);
  return der::Sequence({der::Sequence({der::Oid(kEcPublicKeyOid), namedCurve}), der::BitString(Point())});
}

bool CEcPublicKey::Verify(const DigestAlgorithm& digest, const Bytes& hash, const Bytes& rs) const {
  const size_t coordinate = m_curve->curve->coordinateBytes;
  // Both numbers must be at full width, as the split below is by position alone.
  if (rs.size() != 2 * coordinate) return false;
  return VerifyEcdsaWithGcrypt(m_curve->gcryptName, Point(), digest.gcryptAlgorithm, hash,
                               Bytes(rs.begin(), rs.begin() + static_cast<long>(coordinate)),
                               Bytes(rs.begin() + static_cast<long>(coordinate), rs.end()));
}
