#include "pindialog/win32/dialog_template.h"

namespace {

// Word offset of the item count in DLGTEMPLATE: after style and extended style.
const size_t kItemCountWord = 4;
const WORD kShellFontPoints = 8;

}  // namespace

CDialogTemplate::CDialogTemplate(DWORD style, const wchar_t* title, short width,
                                 short height) {
  AddDword(style | DS_SETFONT);
  AddDword(0);  // extended style
  m_words.push_back(0);  // item count, kept up to date by AddControl
  m_words.push_back(0);  // x and y: DS_CENTER places the dialog
  m_words.push_back(0);
  m_words.push_back(static_cast<WORD>(width));
  m_words.push_back(static_cast<WORD>(height));
  m_words.push_back(0);  // no menu
  m_words.push_back(0);  // the standard dialog class
  AddString(title);
  m_words.push_back(kShellFontPoints);
  AddString(L"MS Shell Dlg");
}

void CDialogTemplate::AddControl(ControlClass controlClass, WORD id, DWORD style, short x,
                                 short y, short width, short height, const wchar_t* text) {
  AlignToDword();
  AddDword(style | WS_CHILD | WS_VISIBLE);
  AddDword(0);  // extended style
  for (short value : {x, y, width, height}) m_words.push_back(static_cast<WORD>(value));
  m_words.push_back(id);
  m_words.push_back(0xFFFF);  // the class is given as an atom
  m_words.push_back(controlClass);
  AddString(text);
  m_words.push_back(0);  // no creation data
  m_words[kItemCountWord] = ++m_controls;
}

void CDialogTemplate::AddDword(DWORD value) {
  m_words.push_back(LOWORD(value));
  m_words.push_back(HIWORD(value));
}

void CDialogTemplate::AddString(const wchar_t* text) {
  for (; *text; ++text) m_words.push_back(static_cast<WORD>(*text));
  m_words.push_back(0);
}

void CDialogTemplate::AlignToDword() {
  if (m_words.size() % 2 != 0) m_words.push_back(0);
}
