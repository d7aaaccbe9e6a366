#include "tests/operations/operations_fixture.h"

void KeyOperationsTest::SetUpOneKey(const KeyImport& keyImport) {
  AddToken(1);
  ImportKey(1, keyImport);
  RestartProvider();
}

NCRYPT_KEY_HANDLE KeyOperationsTest::Open(const WString& name, DWORD flags) {
  NCRYPT_KEY_HANDLE key = 0;
  EXPECT_EQ(OpenKey(name, &key, flags), ERROR_SUCCESS);
  return key;
}

SECURITY_STATUS KeyOperationsTest::ExportStatus(NCRYPT_KEY_HANDLE key, BYTE* output, DWORD room,
                                                DWORD* result, const WCHAR* blobType) {
  return Table()->ExportKey(Provider(), key, 0, blobType, nullptr, output, room, result, 0);
}

Bytes KeyOperationsTest::Export(NCRYPT_KEY_HANDLE key, const WCHAR* blobType) {
  DWORD size = 0;
  if (ExportStatus(key, nullptr, 0, &size, blobType) != ERROR_SUCCESS) return Bytes();
  Bytes blob(size);
  DWORD written = 0;
  if (ExportStatus(key, blob.data(), size, &written, blobType) != ERROR_SUCCESS) return Bytes();
  EXPECT_EQ(written, size);
  return blob;
}

RsaPublicKey KeyOperationsTest::ExportedKey(NCRYPT_KEY_HANDLE key) {
  RsaPublicKey publicKey;
  EXPECT_TRUE(ParseRsaPublicBlob(Export(key), &publicKey));
  return publicKey;
}
