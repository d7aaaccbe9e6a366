// encrypt and decrypt.
#include "platform/utf16.h"
#include "tools/ksptool/commands.h"
#include "tools/ksptool/command_output.h"
#include "tools/ksptool/encryption.h"
#include "tools/ksptool/file_io.h"
#include "tools/ksptool/key_export.h"

// Options and input file are read before the key is opened, so a wrong option or an unreadable
// file ends the command first.
void RunEncrypt(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(2, 2, FindCommand("encrypt")->usage);
  const EncryptionPadding padding = PaddingFromCommandLine(line);
  const std::string& file = line.Positional(1);
  const Bytes plaintext = ReadFileBytes(file);
  std::unique_ptr<CKspClientKey> key = context.Client().OpenKey(qzr_text::Utf8ToUtf16Lenient(line.Positional(0)), 0);
  const Bytes ciphertext = EncryptForKey(ExportedRsaPublicKey(*key, "encrypt"), padding, plaintext);
  // For an input of report.txt the name passed last is report.txt.enc.
  WriteCommandOutput(context.Out(), line, "ciphertext (" + padding.Describe() + ")", ciphertext,
                     file + ".enc");
}

void RunDecrypt(CToolContext& context, const CCommandLine& line) {
  line.ExpectPositionals(2, 2, FindCommand("decrypt")->usage);
  // RSA ciphertext does not say how it was padded, so the user has to repeat the --oaep and
  // --label given to encrypt.
  const EncryptionPadding padding = PaddingFromCommandLine(line);
  const Bytes ciphertext = ReadFileBytes(line.Positional(1));
  std::unique_ptr<CKspClientKey> key = context.Client().OpenKey(qzr_text::Utf8ToUtf16Lenient(line.Positional(0)), 0);
  WriteCommandOutput(context.Out(), line, "plaintext (" + padding.Describe() + ")",
                     DecryptWithKey(*key, padding, ciphertext));
}
