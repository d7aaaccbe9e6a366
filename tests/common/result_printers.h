// How GoogleTest shows the status classes of the token layer and the PIN dialog in a
// failed check: by what they hold, not as bytes.
#pragma once

#include <ostream>

#include "auth/pin_dialog_result.h"
#include "cryptoki/token_result.h"

inline void PrintTo(const CTokenResult& result, std::ostream* out) {
  *out << "CK_RV 0x" << std::hex << result.GetRv() << ", finding "
       << static_cast<unsigned>(result.GetFinding()) << std::dec;
}

inline void PrintTo(const CPinDialogResult& result, std::ostream* out) {
  *out << "outcome " << static_cast<unsigned>(result.GetOutcome()) << ", code 0x" << std::hex
       << result.GetCode() << std::dec;
}
