// Hooks for tests of the code above the platform seam: registry values set and cleared
// through the ordinary Reg* functions (so they work on both targets, on Windows in the
// machine's registry, under Wine in its prefix), and, on Linux only, the whole
// registry stand-in reset and the message box scripted. Tests call
// MessageBoxCanBeScripted() and skip at run time where it is false.
//
// Key paths are below HKEY_LOCAL_MACHINE. Writes reach the QZR_REGISTRY file when one
// is named, so a provider library loaded later (or by another process) reads them.
#pragma once

#include <vector>

#include "platform/win32.h"

namespace qzr_testing {

// Each makes the key (and its parents) when missing.
LSTATUS SetRegistryValue(const WString& keyPath, const WString& name, DWORD type,
                         const std::vector<BYTE>& data);
// Stored with its terminating zero, as Windows tools store text.
LSTATUS SetRegistryString(const WString& keyPath, const WString& name, const WString& text,
                          DWORD type = REG_SZ);
LSTATUS SetRegistryDword(const WString& keyPath, const WString& name, DWORD value);
LSTATUS SetRegistryBinary(const WString& keyPath, const WString& name, const std::vector<BYTE>& data);
LSTATUS ClearRegistryValue(const WString& keyPath, const WString& name);
// The key and everything below it; ERROR_SUCCESS also when it was not there.
LSTATUS DeleteRegistryTree(const WString& keyPath);
LSTATUS GetRegistryValue(const WString& keyPath, const WString& name, DWORD& type,
                         std::vector<BYTE>& data);

// The registry stand-in only (false where the registry is the system's): an empty
// registry, or the one in the QZR_REGISTRY file as it is now.
bool ResetRegistry();
bool ReloadRegistry();

struct ShownMessageBox {
  HWND owner = nullptr;
  WString text;
  WString caption;
  UINT type = 0;
};

bool MessageBoxCanBeScripted();
// From now on each box takes the next answer (IDOK, IDCANCEL or 0 for a box that could
// not be shown) without reaching the terminal; once the answers are used up, 0. The
// record of shown boxes starts empty.
void ScriptMessageBox(const std::vector<int>& answers);
// Every box shown since the script was set, in order.
std::vector<ShownMessageBox> ShownMessageBoxes();
// Back to the terminal; the record is cleared.
void ResetMessageBox();

// The credential protection stand-in only (false where the functions are the system's):
// whether CredUnprotectA's clear count takes in a terminating zero, as the documentation
// also allows. Tests set it back to false.
bool CountTerminatorInClearCredentials(bool counted);

// The number the system gives this process, for names that runs beside each other must
// not share and for telling this process's lines in a shared file.
unsigned long CurrentProcessNumber();

}  // namespace qzr_testing
