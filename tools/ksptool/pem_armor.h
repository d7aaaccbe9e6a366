// PEM armour: base64 between "-----BEGIN LABEL-----" and "-----END LABEL-----" lines.
#pragma once

#include <string>

#include "tools/ksptool/bytes.h"

std::string EncodePem(const std::string& label, const Bytes& der);

// True when the text starts (after white space) with a BEGIN line.
bool LooksLikePem(const Bytes& file);

// The contents of the first block with that label; false when there is none or its
// base64 is damaged.
bool DecodePem(const Bytes& file, const std::string& label, Bytes* der);
