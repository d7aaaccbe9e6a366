// Files and folders of the persistent mode that only the current user may open: the state
// holds the user's keys. On Linux the owner's mode bits; on Windows a protected DACL that
// grants the current user full access and nobody else anything (the read-only attribute,
// all that std::filesystem::permissions changes there, keeps no one out).
#pragma once

#include <string>

namespace qzr::softtoken {

// False when the system refused; the caller then says why it cannot keep the state.
bool MakeOwnerOnly(const std::string& path, bool isFolder);

}  // namespace qzr::softtoken
