/*
 * Turns the raw bytes of provider and key properties into one line of readable text. The property
 * name picks a formatter, which checks that the byte count fits its type; a value of another size
 * falls back to its byte count and a hex dump, so an odd value is shown and not refused. Flag
 * values share one routine that turns bits into words and also reports the bits it has no word
 * for.
 */
#include "tools/ksptool/property_format.h"

#include <cstdio>
#include <cstring>

#include "platform/cng.h"
#include "platform/utf16.h"

namespace {

struct FlagWord {
  DWORD bit;
  const char* word;
};

// The text is always ten characters plus the terminating zero, so 16 bytes are enough. The cast is
// there because DWORD is an unsigned long while %X takes an unsigned int.
std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

std::string Number(DWORD value) { return std::to_string(value) + " (" + Hex(value) + ")"; }

// Takes exactly four bytes and leaves *number alone otherwise. The bytes are copied because a byte
// buffer need not be aligned for a DWORD.
bool ReadDword(const Bytes& value, DWORD* number) {
  if (value.size() != sizeof(DWORD)) return false;
  std::memcpy(number, value.data(), sizeof(DWORD));
  return true;
}

// A value of 16-bit characters with its terminating zero.
bool ReadText(const Bytes& value, std::string* text) {
  // The first test guarantees at least one character, so taking &wide[0] and wide.back() below is
  // valid.
  if (value.size() < 2 || value.size() % 2 != 0) return false;
  WString wide(value.size() / 2, 0);
  std::memcpy(&wide[0], value.data(), value.size());
  // Only the last character is tested and dropped; a zero further in stays part of the text.
  if (wide.back() != 0) return false;
  wide.pop_back();
  *text = "\"" + qzr_text::Utf16ToUtf8(wide) + "\"";
  return true;
}

// Lists the words in table order, then any leftover bits in hex. With the export policy table,
// 0x13 gives "export, plaintext export, other bits 0x00000010". `none` is returned only when no
// bit is set at all, since an unknown bit also produces text.
std::string Words(DWORD value, const FlagWord* words, size_t count, const char* none) {
  std::string text;
  DWORD known = 0;
  for (size_t i = 0; i < count; ++i) {
    if (value & words[i].bit) {
      text += (text.empty() ? "" : ", ") + std::string(words[i].word);
      known |= words[i].bit;
    }
  }
  if (value & ~known) text += (text.empty() ? "" : ", ") + std::string("other bits ") + Hex(value & ~known);
  return text.empty() ? none : text;
}

std::string Raw(const Bytes& value) {
  return std::to_string(value.size()) + " bytes: " + HexOf(value, " ");
}

std::string FormatLengths(const Bytes& value) {
  NCRYPT_SUPPORTED_LENGTHS lengths;
  if (value.size() != sizeof lengths) return Raw(value);
  std::memcpy(&lengths, value.data(), sizeof lengths);
  return "min " + std::to_string(lengths.dwMinLength) + ", max " +
         std::to_string(lengths.dwMaxLength) + ", increment " +
         std::to_string(lengths.dwIncrement) + ", default " +
         std::to_string(lengths.dwDefaultLength) + " bits";
}

std::string OptionalText(LPCWSTR text) {
  return text ? "\"" + qzr_text::Utf16ToUtf8(text) + "\"" : std::string("none");
}

// The value is a structure of two DWORDs and three pointers, 32 bytes in a 64-bit process. The
// strings are not part of the value, so the memory they point to must still be valid when this
// runs.
std::string FormatUiPolicy(const Bytes& value) {
  NCRYPT_UI_POLICY policy;
  if (value.size() != sizeof policy) return Raw(value);
  std::memcpy(&policy, value.data(), sizeof policy);
  static const FlagWord kFlags[] = {{NCRYPT_UI_PROTECT_KEY_FLAG, "protect key"},
                                    {NCRYPT_UI_FORCE_HIGH_PROTECTION_FLAG, "force high protection"}};
  // The texts are addresses in this process; the provider hands out null ones.
  return "version " + std::to_string(policy.dwVersion) + ", flags " +
         Words(policy.dwFlags, kFlags, 2, "none") + ", creation title " +
         OptionalText(policy.pszCreationTitle) + ", friendly name " +
         OptionalText(policy.pszFriendlyName) + ", description " +
         OptionalText(policy.pszDescription);
}

std::string FormatDwordOrRaw(const Bytes& value, std::string (*format)(DWORD)) {
  DWORD number = 0;
  return ReadDword(value, &number) ? format(number) : Raw(value);
}

std::string FormatImplType(DWORD value) {
  static const FlagWord kWords[] = {{NCRYPT_IMPL_HARDWARE_FLAG, "hardware"},
                                    {NCRYPT_IMPL_SOFTWARE_FLAG, "software"},
                                    {NCRYPT_IMPL_REMOVABLE_FLAG, "removable"},
                                    {NCRYPT_IMPL_HARDWARE_RNG_FLAG, "hardware random numbers"}};
  return Hex(value) + ": " + Words(value, kWords, 4, "none");
}

std::string FormatExportPolicy(DWORD value) {
  static const FlagWord kWords[] = {{0x1, "export"}, {0x2, "plaintext export"},
                                    {0x4, "archiving"}, {0x8, "plaintext archiving"}};
  return Hex(value) + ": " + Words(value, kWords, 4, "not exportable");
}

// There is no flag for a user key: it is what a value of zero means, so the words for "no bits"
// carry it here.
std::string FormatKeyType(DWORD value) {
  static const FlagWord kWords[] = {{NCRYPT_MACHINE_KEY_FLAG, "machine key"}};
  return Hex(value) + ": " + Words(value, kWords, 1, "user key");
}

std::string FormatUsage(DWORD value) { return Hex(value) + ": " + DescribeKeyUsage(value); }

std::string FormatBits(DWORD value) { return std::to_string(value) + " bits"; }

}  // namespace

std::string DescribeKeyUsage(DWORD usage) {
  // This has to come before the table: the constant is 0x00FFFFFF, which would otherwise read as
  // the three usages followed by "other bits 0x00FFFFF8".
  if (usage == NCRYPT_ALLOW_ALL_USAGES) return "all usages";
  static const FlagWord kWords[] = {{NCRYPT_ALLOW_DECRYPT_FLAG, "decrypt"},
                                    {NCRYPT_ALLOW_SIGNING_FLAG, "sign"},
                                    {NCRYPT_ALLOW_KEY_AGREEMENT_FLAG, "key agreement"}};
  return Words(usage, kWords, 3, "none");
}

std::string FormatProviderProperty(const WString& name, const Bytes& value) {
  std::string text;
  // The name is tested as well as the shape, because a small number can look like text: the DWORD
  // 0x00000041 is the bytes 41 00 00 00, which ReadText accepts as "A".
  if (ReadText(value, &text) && (name == QZR_W("Name") || name == QZR_W("Use Context"))) return text;
  if (name == QZR_W("Impl Type")) return FormatDwordOrRaw(value, FormatImplType);
  if (value.size() == sizeof(DWORD)) return FormatDwordOrRaw(value, Number);
  return Raw(value);
}

// The names with a known layout are settled before text is tried, since ReadText would accept a
// small DWORD such as a key length of 2048 as a single character.
std::string FormatKeyProperty(const WString& name, const Bytes& value) {
  std::string text;
  if (name == QZR_W("Lengths")) return FormatLengths(value);
  if (name == QZR_W("UI Policy")) return FormatUiPolicy(value);
  if (name == QZR_W("Key Usage")) return FormatDwordOrRaw(value, FormatUsage);
  if (name == QZR_W("Export Policy")) return FormatDwordOrRaw(value, FormatExportPolicy);
  if (name == QZR_W("Key Type")) return FormatDwordOrRaw(value, FormatKeyType);
  if (name == QZR_W("Length") || name == QZR_W("Block Length")) return FormatDwordOrRaw(value, FormatBits);
  if (ReadText(value, &text)) return text;
  if (value.size() == sizeof(DWORD)) return FormatDwordOrRaw(value, Number);
  return Raw(value);
}
