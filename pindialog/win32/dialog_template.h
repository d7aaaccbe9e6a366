// A dialog template built in memory, so the library needs no resource script.
#pragma once

#include <windows.h>

#include <vector>

class CDialogTemplate {
 public:
  // Window classes of the controls, by their predefined atoms.
  enum ControlClass : WORD { kButton = 0x0080, kEdit = 0x0081, kStatic = 0x0082 };

  // Sizes are dialog units; the dialog uses the shell's dialog font.
  CDialogTemplate(DWORD style, const wchar_t* title, short width, short height);

  void AddControl(ControlClass controlClass, WORD id, DWORD style, short x, short y,
                  short width, short height, const wchar_t* text);

  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(m_words.data()); }

 private:
  void AddDword(DWORD value);
  void AddString(const wchar_t* text);
  void AlignToDword();

  // A template is a run of 16-bit words, DWORD-aligned at its start and before each item.
  std::vector<WORD> m_words;
  WORD m_controls = 0;
};
