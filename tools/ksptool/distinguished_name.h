// X.501 names from and to the text form "CN=Demo key,O=Korvane,C=CZ".
#pragma once

#include <string>

#include "tools/ksptool/bytes.h"

// Attributes CN, C, L, ST, O, OU, serialNumber, emailAddress and DC, encoded in the order
// written, one per RDN; "\," is a comma inside a value. Bad text ends the command with a
// usage error.
Bytes EncodeDistinguishedName(const std::string& text);

// The text form of a DER Name, attributes of unknown type shown by their identifier;
// empty when the DER is not a Name.
std::string DescribeDistinguishedName(const Bytes& der);
