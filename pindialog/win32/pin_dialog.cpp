/*
 * Shows a modal PIN prompt from a template built in memory and leaves the PIN as UTF-8 in the
 * caller's buffer. Run blocks while DialogProc, which finds the object through DWLP_USER, passes
 * button commands to OnOk or OnCancel. OnOk converts and checks the text and stores its byte count
 * in m_length; Run hands that count out only when the dialog ended with IDOK, and otherwise wipes
 * the buffer.
 */
#include "pindialog/win32/pin_dialog.h"

#include "pindialog/prompt_text.h"
#include "pindialog/wipe.h"
#include "pindialog/win32/dialog_template.h"
#include "pindialog/win32/wide_text.h"

// Supplied by the linker at the base of this module; its address serves as the module's HINSTANCE,
// so no handle has to be saved at load time.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// Kept clear of IDOK (1) and IDCANCEL (2), which share the same id space in this dialog.
enum ControlId : WORD {
  kPromptText = 100,
  kWarningText = 101,
  kPinCaption = 102,
  kPinField = 103,
  kLengthText = 104,
};

const DWORD kDialogStyle =
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFOREGROUND;
// A token label may hold '&'; it is text, not a mnemonic.
const DWORD kTextStyle = SS_LEFT | SS_NOPREFIX;

void SetControlText(HWND dialog, ControlId id, const std::string& utf8) {
  SetDlgItemTextW(dialog, id, WideFromUtf8(utf8).c_str());
}

// The edit control keeps the typed text; it is emptied as soon as the dialog is done
// with it.
void ClearPinField(HWND dialog) { SetDlgItemTextW(dialog, kPinField, L""); }

}  // namespace

// The request is held by reference and the buffer by pointer, so both must outlive the object.
CPinDialog::CPinDialog(const DLG_PIN_REQUEST& request, char* pin, uint32_t capacity)
    : m_request(request),
      m_pin(pin),
      m_capacity(capacity),
      m_range(AcceptedPinLengths(request, capacity)) {}

uint32_t CPinDialog::Run(HWND owner, uint32_t* length) {
  *length = 0;
  const std::wstring title = WideFromUtf8(kPinDialogTitle);
  // The right edges meet at 223, a margin of 7 from the width 230: 7 + 216, 38 + 185 and 173 + 50.
  CDialogTemplate dialog(kDialogStyle, title.c_str(), 230, 110);
  dialog.AddControl(CDialogTemplate::kStatic, kPromptText, kTextStyle, 7, 7, 216, 18, L"");
  dialog.AddControl(CDialogTemplate::kStatic, kWarningText, kTextStyle, 7, 27, 216, 26, L"");
  dialog.AddControl(CDialogTemplate::kStatic, kPinCaption, kTextStyle, 7, 58, 28, 8, L"PIN:");
  dialog.AddControl(CDialogTemplate::kEdit, kPinField,
                    ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 38, 56, 185, 14,
                    L"");
  dialog.AddControl(CDialogTemplate::kStatic, kLengthText, kTextStyle, 38, 73, 185, 8, L"");
  dialog.AddControl(CDialogTemplate::kButton, IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 119, 88,
                    50, 14, L"OK");
  dialog.AddControl(CDialogTemplate::kButton, IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 173, 88,
                    50, 14, L"Cancel");

  // A stale owner handle would make the dialog fail to open; it is shown without an owner instead.
  if (owner && !IsWindow(owner)) owner = nullptr;
  const INT_PTR result =
      DialogBoxIndirectParamW(reinterpret_cast<HINSTANCE>(&__ImageBase), dialog.Get(), owner,
                              DialogProc, reinterpret_cast<LPARAM>(this));
  // Also taken when the dialog could not be created, since the call then returns 0 or -1.
  if (result != IDOK) {
    WipeBytes(m_pin, m_capacity);
    return DLG_STATUS_CANCELLED;
  }
  *length = m_length;
  return 0;
}

INT_PTR CALLBACK CPinDialog::DialogProc(HWND dialog, UINT message, WPARAM wParam,
                                        LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    reinterpret_cast<CPinDialog*>(lParam)->OnInitDialog(dialog);
    return FALSE;  // the focus is set
  }
  CPinDialog* self = reinterpret_cast<CPinDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
  // Messages such as WM_SETFONT arrive before WM_INITDIALOG has stored the pointer.
  if (!self || message != WM_COMMAND) return FALSE;
  switch (LOWORD(wParam)) {
    case IDOK:
      self->OnOk(dialog);
      return TRUE;
    case IDCANCEL:
      self->OnCancel(dialog);
      return TRUE;
    default:
      return FALSE;
  }
}

void CPinDialog::OnInitDialog(HWND dialog) {
  SetControlText(dialog, kPromptText, PinPromptText(m_request.label));
  SetControlText(dialog, kWarningText, PinWarningText(m_request));
  SetControlText(dialog, kLengthText, PinLengthText(m_range));
  // This limit counts UTF-16 units, while OnOk compares UTF-8 bytes: four 'é' are 4 units but 8
  // bytes.
  SendDlgItemMessageW(dialog, kPinField, EM_SETLIMITTEXT, m_range.maximum, 0);
  SetFocus(GetDlgItem(dialog, kPinField));
}

void CPinDialog::OnOk(HWND dialog) {
  wchar_t typed[DLG_PIN_BUFFER_SIZE + 1];
  const int units = GetDlgItemTextW(dialog, kPinField, typed, DLG_PIN_BUFFER_SIZE + 1);
  // The 8-bit form of the PIN is UTF-8, written into the caller's buffer and nowhere
  // else; a PIN whose UTF-8 does not fit gives 0 and is refused below.
  const int bytes = units > 0 ? WideCharToMultiByte(CP_UTF8, 0, typed, units, m_pin,
                                                    static_cast<int>(m_capacity), nullptr,
                                                    nullptr)
                              : 0;
  WipeBytes(typed, sizeof(typed));
  const uint32_t length = bytes > 0 ? static_cast<uint32_t>(bytes) : 0;
  if (length < m_range.minimum || length > m_range.maximum) {
    WipeBytes(m_pin, m_capacity);
    MessageBeep(MB_ICONWARNING);
    SendDlgItemMessageW(dialog, kPinField, EM_SETSEL, 0, -1);
    SetFocus(GetDlgItem(dialog, kPinField));
    return;
  }
  // Stored before EndDialog because Run reads it once the modal loop returns.
  m_length = length;
  ClearPinField(dialog);
  EndDialog(dialog, IDOK);
}

void CPinDialog::OnCancel(HWND dialog) {
  ClearPinField(dialog);
  EndDialog(dialog, IDCANCEL);
}
