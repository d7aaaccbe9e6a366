/*
 * Ties each hash's names, libgcrypt number, length and object identifiers together in one table,
 * and looks up, hashes and encodes from its entries. Lookups hand out pointers or references into
 * that static table, so callers need not copy or free them.
 */
#include "tools/ksptool/digest_algorithm.h"

#include <gcrypt.h>

#include "platform/libgcrypt_setup.h"
#include "tools/ksptool/der_writer.h"
#include "tools/ksptool/tool_failure.h"

namespace {

const DigestAlgorithm kDigests[] = {
    {"sha1", QZR_W("SHA1"), GCRY_MD_SHA1, 20, "1.3.14.3.2.26", "1.2.840.113549.1.1.5",
     "1.2.840.10045.4.1"},
    {"sha256", QZR_W("SHA256"), GCRY_MD_SHA256, 32, "2.16.840.1.101.3.4.2.1",
     "1.2.840.113549.1.1.11", "1.2.840.10045.4.3.2"},
    {"sha384", QZR_W("SHA384"), GCRY_MD_SHA384, 48, "2.16.840.1.101.3.4.2.2",
     "1.2.840.113549.1.1.12", "1.2.840.10045.4.3.3"},
    {"sha512", QZR_W("SHA512"), GCRY_MD_SHA512, 64, "2.16.840.1.101.3.4.2.3",
     "1.2.840.113549.1.1.13", "1.2.840.10045.4.3.4"},
};

}  // namespace

const DigestAlgorithm* FindDigest(const std::string& name) {
  // Only the wanted name is lowered, so the names in the table must themselves be in lower case.
  const std::string wanted = LowerCase(name);
  for (const DigestAlgorithm& digest : kDigests) {
    if (wanted == digest.name) return &digest;
  }
  return nullptr;
}

const char* DigestChoices() { return "sha1, sha256, sha384 or sha512"; }

const DigestAlgorithm& DigestNamed(const std::string& name) {
  const DigestAlgorithm* digest = FindDigest(name);
  if (!digest) FailUsage("unknown hash \"" + name + "\"; use " + DigestChoices());
  return *digest;
}

Bytes ComputeDigest(const DigestAlgorithm& algorithm, const Bytes& data) {
  qzr_gcrypt::EnsureLibgcryptReady();
  // libgcrypt is not told the buffer's size and writes the full digest, so the table's length must
  // match the algorithm.
  Bytes hash(algorithm.length);
  gcry_md_hash_buffer(algorithm.gcryptAlgorithm, hash.data(), data.data(), data.size());
  return hash;
}

Bytes EncodeDigestInfo(const DigestAlgorithm& algorithm, const Bytes& hash) {
  // For sha256 the algorithm sequence takes 15 bytes and the octet string 34, which makes 51 with
  // the outer header.
  return der::Sequence({der::Sequence({der::Oid(algorithm.oid), der::Null()}), der::OctetString(hash)});
}
