// The software token's call log as text, one line per call, the same on every target:
// values of CK_ULONG attributes are written as numbers, not as bytes of the platform's
// CK_ULONG, and what the token itself chose (the values it wrote back, the PIN's
// storage) is left out, so that the text shows what the provider asked and nothing else.
#pragma once

#include <string>
#include <vector>

#include "softtoken/control.h"

// The slot monitor's polls come whenever its clock says, so they are left out; of the
// mechanism table only its reading shows, since the token's list grows with the token.
std::string CallLogText(const std::vector<QZR_LOG_ENTRY>& entries);
