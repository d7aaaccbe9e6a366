/*
 * Prints what the provider library says about itself: its properties, its algorithms and a trial
 * run of its hash provider. Properties and algorithms come through the client, while the hash part
 * calls the function table of the library directly and has to manage its own handles and buffers.
 * A failed property or hash call is printed where its value would stand or as a line of its own,
 * and the report goes on as far as it can. Only the hash part returns a result, which lets the
 * caller end the command with a failure after the rest is printed.
 */
#include "tools/ksptool/provider_report.h"

#include <cstring>

#include "platform/utf16.h"
#include "tools/ksptool/property_format.h"
#include "tools/ksptool/status_text.h"

namespace {

const WCHAR* const kProviderProperties[] = {
    QZR_W("Name"),        QZR_W("Impl Type"),   QZR_W("Version"),
    QZR_W("Max Name Length"), QZR_W("Security Descr Support"), QZR_W("Use Context"),
};

// Pads to a column but always leaves at least one space, so a long name never runs into its value.
// At width 24, "Security Descr Support" has 22 characters and gets two spaces; a name of 24 or
// more gets one.
std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string DescribeClass(DWORD algorithmClass) {
  switch (algorithmClass) {
    case NCRYPT_CIPHER_INTERFACE: return "cipher";
    case NCRYPT_HASH_INTERFACE: return "hash";
    case NCRYPT_ASYMMETRIC_ENCRYPTION_INTERFACE: return "asymmetric encryption";
    case NCRYPT_SECRET_AGREEMENT_INTERFACE: return "secret agreement";
    case NCRYPT_SIGNATURE_INTERFACE: return "signature";
    default: return "class " + std::to_string(algorithmClass);
  }
}

// Operations are a bit mask, unlike the class above, which is a single number; one algorithm can
// therefore list several words, in table order.
std::string DescribeOperations(DWORD operations) {
  std::string text;
  const struct {
    DWORD bit;
    const char* word;
  } kWords[] = {{NCRYPT_CIPHER_OPERATION, "cipher"},
                {NCRYPT_HASH_OPERATION, "hash"},
                {NCRYPT_ASYMMETRIC_ENCRYPTION_OPERATION, "asymmetric encryption"},
                {NCRYPT_SECRET_AGREEMENT_OPERATION, "secret agreement"},
                {NCRYPT_SIGNATURE_OPERATION, "signature"},
                {NCRYPT_RNG_OPERATION, "random numbers"}};
  for (const auto& word : kWords) {
    if (operations & word.bit) text += (text.empty() ? "" : ", ") + std::string(word.word);
  }
  return text.empty() ? "none" : text;
}

// The hash provider answers NTSTATUS values, read with the same size-first protocol.
NTSTATUS GetHashProperty(const BCRYPT_HASH_FUNCTION_TABLE& table, BCRYPT_HANDLE handle,
                         const WCHAR* name, Bytes* value) {
  // The first call passes no buffer and only learns the size; the second fills a buffer of that
  // size.
  ULONG size = 0;
  NTSTATUS status = table.GetProperty(handle, name, nullptr, 0, &size, 0);
  if (status != 0) return status;
  Bytes bytes(size);
  status = table.GetProperty(handle, name, bytes.data(), size, &size, 0);
  if (status == 0) {
    // The second call may report fewer bytes than the first announced, so the buffer is cut to
    // what was written. *value changes only on success.
    bytes.resize(size);
    value->swap(bytes);
  }
  return status;
}

// Gives 0 for a value that is not four bytes long, so the caller needs no error path of its own.
DWORD DwordOf(const Bytes& bytes) {
  DWORD value = 0;
  if (bytes.size() == sizeof value) std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// Prints only failures and hands back success as a bool, which lets callers chain calls with && or
// collect the results.
bool Report(std::ostream& out, const char* call, NTSTATUS status) {
  if (status == 0) return true;
  out << "  " << call << " failed: " << DescribeStatus(static_cast<uint32_t>(status)) << "\n";
  return false;
}

}  // namespace

void PrintProviderProperties(std::ostream& out, const CKspClient& client) {
  out << "Provider properties:\n";
  for (const WCHAR* name : kProviderProperties) {
    Bytes value;
    const SECURITY_STATUS status = client.GetProperty(name, &value);
    // The provider has no "Use Context" until a client sets one.
    const bool unset = status == NTE_NOT_SUPPORTED && WString(name) == QZR_W("Use Context");
    out << "  " << Padded(qzr_text::Utf16ToUtf8(name), 24)
        << (status == 0 ? FormatProviderProperty(name, value)
            : unset     ? std::string("not set")
                        : "(" + DescribeStatus(static_cast<uint32_t>(status)) + ")")
        << "\n";
  }
}

void PrintAlgorithms(std::ostream& out, const CKspClient& client) {
  out << "Algorithms (EnumAlgorithms):\n";
  for (const AlgorithmEntry& entry : client.EnumAlgorithms(0)) {
    out << "  " << Padded(entry.name, 24) << DescribeClass(entry.algorithmClass)
        << "; operations: " << DescribeOperations(entry.operations) << "\n";
  }
}

bool PrintHashProvider(std::ostream& out, const CKspLibrary& library) {
  const BCRYPT_HASH_FUNCTION_TABLE& table = library.HashInterface(QZR_W("MD0"));
  out << "Hash provider (GetHashInterface \"MD0\"):\n";
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  // When opening fails there is no handle to close, so this is the only early return; from here on
  // control always reaches CloseAlgorithmProvider.
  if (!Report(out, "OpenAlgorithmProvider", table.OpenAlgorithmProvider(&algorithm, QZR_W("MD0"), 0))) {
    return false;
  }
  bool ok = true;
  Bytes name, digestLength, objectLength, blockLength;
  // The results are joined with &= and not &&, so all four properties are asked for and each
  // failure gets its own line.
  ok &= Report(out, "GetProperty AlgorithmName",
               GetHashProperty(table, algorithm, QZR_W("AlgorithmName"), &name));
  ok &= Report(out, "GetProperty HashDigestLength",
               GetHashProperty(table, algorithm, QZR_W("HashDigestLength"), &digestLength));
  ok &= Report(out, "GetProperty ObjectLength",
               GetHashProperty(table, algorithm, QZR_W("ObjectLength"), &objectLength));
  ok &= Report(out, "GetProperty HashBlockLength",
               GetHashProperty(table, algorithm, QZR_W("HashBlockLength"), &blockLength));
  if (ok) {
    // The value is formatted under "Name" because FormatProviderProperty shows text only for
    // certain names; "AlgorithmName" would come out as a hex dump.
    out << "  " << Padded("AlgorithmName", 24) << FormatProviderProperty(QZR_W("Name"), name) << "\n"
        << "  " << Padded("HashDigestLength", 24) << DwordOf(digestLength) << " bytes\n"
        << "  " << Padded("ObjectLength", 24) << DwordOf(objectLength) << " bytes\n"
        << "  " << Padded("HashBlockLength", 24) << DwordOf(blockLength) << " bytes\n";
    // The hash keeps its state in this buffer, so the buffer must outlive the handle: DestroyHash
    // is called before the block ends.
    Bytes object(DwordOf(objectLength));
    Bytes digest(DwordOf(digestLength));
    BCRYPT_HASH_HANDLE hash = nullptr;
    // An array and not a const string, since HashData takes a non-const pointer. It holds 8 bytes;
    // the call passes 7, leaving out the terminating zero.
    UCHAR data[] = "ksptool";
    // Here && is right: each step needs the one before it, so the first failure stops the run.
    ok = Report(out, "CreateHash",
                table.CreateHash(algorithm, &hash, object.data(), static_cast<ULONG>(object.size()),
                                 nullptr, 0, 0)) &&
         Report(out, "HashData", table.HashData(hash, data, sizeof data - 1, 0)) &&
         Report(out, "FinishHash",
                table.FinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    if (ok) out << "  " << Padded("hash of \"ksptool\"", 24) << HexOf(digest) << "\n";
    // Runs even when hashing failed halfway, and before the algorithm handle is closed. A failure
    // here is printed but does not change the result.
    if (hash) Report(out, "DestroyHash", table.DestroyHash(hash));
  }
  Report(out, "CloseAlgorithmProvider", table.CloseAlgorithmProvider(algorithm, 0));
  return ok;
}
