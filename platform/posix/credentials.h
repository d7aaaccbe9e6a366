// The credential protection stand-in's one setting for tests.
#pragma once

namespace qzr_posix {

// Whether CredUnprotectA counts a terminating zero in the clear size it reports (and
// writes that zero), the other reading of the documentation; off by default.
void SetClearCountTakesTerminator(bool takesTerminator);

}  // namespace qzr_posix
