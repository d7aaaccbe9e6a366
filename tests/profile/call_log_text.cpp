/*
 * Turns the token's recorded calls into lines of text that can be compared with a pinned file.
 * CallLogText drops or shortens the entries that vary between runs or tokens and passes the rest
 * to EntryText, which writes the fields in a fixed order and hands templates to AttributesText.
 * Since the comparison is exact, a change of order, spacing or number base here changes the
 * expected file too.
 */
#include "call_log_text.h"

#include <cstdio>
#include <cstring>

namespace {

// These attributes hold a CK_ULONG, whose size differs between platforms, so their bytes and
// length can't be printed as they are.
bool IsNumberAttribute(CK_ATTRIBUTE_TYPE type) {
  return type == CKA_CLASS || type == CKA_KEY_TYPE || type == CKA_CERTIFICATE_TYPE ||
         type == CKA_MODULUS_BITS;
}

std::string Hex(const CK_BYTE* bytes, CK_ULONG length) {
  std::string text;
  char pair[3];
  for (CK_ULONG i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

std::string Number(unsigned long long value) {
  // A 64-bit value needs at most 16 hex digits and the terminator.
  char text[24];
  std::snprintf(text, sizeof text, "%llx", value);
  return text;
}

std::string Length(CK_ULONG length, CK_ATTRIBUTE_TYPE type) {
  // Tested first because this marker is a CK_ULONG with all bits set, and would otherwise print as
  // a number that depends on the platform's width.
  if (length == CK_UNAVAILABLE_INFORMATION) return "unavailable";
  if (IsNumberAttribute(type) && length == sizeof(CK_ULONG)) return "ulong";
  // Decimal, unlike Number: a length of 16 prints as "16", not "10".
  return std::to_string(length);
}

// A template as the caller filled it; of C_GetAttributeValue only what was asked.
std::string AttributesText(const QZR_LOG_ATTRIBUTE* attributes, CK_ULONG count,
                           bool valuesFromCaller) {
  std::string text = "[";
  for (CK_ULONG i = 0; i < count; ++i) {
    const QZR_LOG_ATTRIBUTE& attribute = attributes[i];
    if (i != 0) text += " ";
    // The length is the one passed in, not the one after the call. A CKA_CLASS of 3 comes out as
    // "0(ulong=#3)", and a three-byte CKA_LABEL "key" as "3(3=6b6579)".
    text += Number(attribute.type) + "(" + Length(attribute.valueLenIn, attribute.type);
    if (!attribute.valueGiven) text += ",null";
    if (valuesFromCaller && attribute.valueGiven && attribute.value != nullptr) {
      // A numeric attribute of another size falls through to hex, so the copy below never reads
      // beyond the value.
      if (IsNumberAttribute(attribute.type) && attribute.valueLen == sizeof(CK_ULONG)) {
        CK_ULONG value = 0;
        std::memcpy(&value, attribute.value, sizeof value);
        text += "=#" + Number(value);
      } else {
        text += "=" + Hex(attribute.value, attribute.valueLen);
      }
    }
    text += ")";
  }
  return text + "]";
}

std::string EntryText(const QZR_LOG_ENTRY& entry) {
  // For this call the values are the token's answer, so its templates show types and lengths
  // without contents.
  const bool valuesFromCaller = std::strcmp(entry.function, "C_GetAttributeValue") != 0;
  std::string line = std::string(entry.function) + " rv=" + Number(entry.result) +
                     " slot=" + Number(entry.slotID) + " session=" + Number(entry.session) +
                     " object=" + Number(entry.object) + " object2=" + Number(entry.object2) +
                     " flags=" + Number(entry.flags) + " null=" + Number(entry.nullArguments) +
                     " mutexes=" + Number(entry.mutexCallbacks);
  if (entry.hasMechanism) {
    line += " mechanism=" + Number(entry.mechanism) + ":" +
            Hex(entry.mechanismParameter, entry.mechanismParameterLen);
  }
  if (entry.attributeCount != 0) {
    line += " template=" + AttributesText(entry.attributes, entry.attributeCount, valuesFromCaller);
  }
  if (entry.attribute2Count != 0) {
    line += " template2=" +
            AttributesText(entry.attributes2, entry.attribute2Count, valuesFromCaller);
  }
  line += " user=" + Number(entry.userType) + " pinLength=" + Number(entry.pinLen) +
          " present=" + Number(entry.tokenPresent) + " count=" + Number(entry.countIn) + "/" +
          Number(entry.countOut) + " data=" + Hex(entry.data, entry.dataLen) +
          " output=" + Number(entry.outputLenIn) + "/" + Number(entry.outputLenOut);
  return line;
}

}  // namespace

std::string CallLogText(const std::vector<QZR_LOG_ENTRY>& entries) {
  std::string text;
  for (const QZR_LOG_ENTRY& entry : entries) {
    if (std::strcmp(entry.function, "C_WaitForSlotEvent") == 0) continue;
    // The mechanisms are the token's own, and grow with it: only that they were read.
    if (std::strcmp(entry.function, "C_GetMechanismInfo") == 0) continue;
    // Result and counts are left out as well, because they would change with the token's list.
    if (std::strcmp(entry.function, "C_GetMechanismList") == 0) {
      text += std::string(entry.function) + " slot=" + Number(entry.slotID) + "\n";
      continue;
    }
    text += EntryText(entry) + "\n";
  }
  return text;
}
