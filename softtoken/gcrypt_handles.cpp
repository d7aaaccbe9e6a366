/*
 * Converts between libgcrypt integers and unsigned big-endian bytes; the caller must release the
 * integer it gets.
 */
#include "softtoken/gcrypt_handles.h"

namespace qzr::softtoken {

gcry_mpi_t MpiFromBytes(const SecureBytes& bytes) {
  gcry_mpi_t value = nullptr;
  if (bytes.empty()) return gcry_mpi_new(0);
  if (gcry_mpi_scan(&value, GCRYMPI_FMT_USG, bytes.data(), bytes.size(), nullptr) != 0) {
    return nullptr;
  }
  return value;
}

SecureBytes BytesFromMpi(gcry_mpi_t value, size_t width) {
  // Rounds bits up to whole bytes: 9 bits need 2, and zero needs none.
  size_t needed = (gcry_mpi_get_nbits(value) + 7) / 8;
  SecureBytes minimal(needed);
  size_t written = 0;
  if (needed > 0 &&
      gcry_mpi_print(GCRYMPI_FMT_USG, minimal.data(), minimal.size(), &written, value) != 0) {
    return SecureBytes();
  }
  minimal.resize(written);
  // Width never truncates: three bytes with width 2 stay three.
  if (width <= minimal.size()) return minimal;
  SecureBytes padded(width - minimal.size(), 0);
  padded.insert(padded.end(), minimal.begin(), minimal.end());
  return padded;
}

}  // namespace qzr::softtoken
