/*
 * Reads properties through a key handle, either as a printed list or as one number. The list
 * carries on past a property the provider refuses, while the single read ends the command, because
 * its caller needs the value.
 */
#include "tools/ksptool/key_report.h"

#include <cstring>

#include "platform/utf16.h"
#include "tools/ksptool/property_format.h"
#include "tools/ksptool/status_text.h"
#include "tools/ksptool/tool_failure.h"

namespace {

const WCHAR* const kKeyProperties[] = {
    QZR_W("Name"),          QZR_W("Unique Name"),   QZR_W("Algorithm Name"),
    QZR_W("Algorithm Group"), QZR_W("Length"),      QZR_W("Block Length"),
    QZR_W("Lengths"),       QZR_W("Key Usage"),     QZR_W("Export Policy"),
    QZR_W("Key Type"),      QZR_W("UI Policy"),
};

}  // namespace

bool PrintKeyProperties(std::ostream& out, const CKspClientKey& key) {
  bool all = true;
  out << "Key \"" << key.NameText() << "\":\n";
  for (const WCHAR* name : kKeyProperties) {
    Bytes value;
    const SECURITY_STATUS status = key.GetProperty(name, &value);
    const std::string label = qzr_text::Utf16ToUtf8(name);
    // Values start 18 columns after the label's start: "Name" gets 14 spaces, "Algorithm Group" 3.
    // A label of 18 characters or more still gets one.
    out << "  " << label << std::string(label.size() < 18 ? 18 - label.size() : 1, ' ')
        << (status == 0 ? FormatKeyProperty(name, value)
                        : "(" + DescribeStatus(static_cast<uint32_t>(status)) + ")")
        << "\n";
    all &= status == 0;
  }
  return all;
}

DWORD ReadKeyUsage(const CKspClientKey& key) {
  Bytes value;
  CheckStatus("reading \"Key Usage\" of the key \"" + key.NameText() + "\"",
              key.GetProperty(QZR_W("Key Usage"), &value));
  DWORD usage = 0;
  // The exact size is required before the copy: fewer than 4 bytes would make memcpy read past the
  // end of the buffer.
  if (value.size() != sizeof usage) FailCheck("the provider answered \"Key Usage\" with " +
                                              std::to_string(value.size()) + " bytes, not 4");
  std::memcpy(&usage, value.data(), sizeof usage);
  return usage;
}
