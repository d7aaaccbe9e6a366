// The interface of the PIN-dialog library qzrdlgs1 as its callers see it: the function
// list that DLG_GetFunctionList hands out, and the two records its PIN prompt takes.
//
// The list and the records are natural C structures: on 32-bit Windows a word is 4 bytes
// (the request is 16 bytes, the buffer descriptor 8); on 64-bit Windows and 64-bit Linux
// every pointer and every list word is 8 bytes (the request 24, the descriptor 16).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

#if defined(_WIN32)
#define QZR_DLG_CALL __cdecl
#else
#define QZR_DLG_CALL
#endif

// One word of the function list: the version number, or a function's address, or 0.
typedef uintptr_t DLG_WORD;

// Slot 42 exists from this version on; the list holds this version.
#define DLG_LIST_VERSION 11u

// Slots of the function list, counted in words from 0.
#define DLG_SLOT_VERSION 0u
#define DLG_SLOT_PROMPT_PIN 1u
#define DLG_SLOT_SHOW_PIN_LOCKED 2u
#define DLG_SLOT_SET_PARENT_WINDOW 42u
// The list ends with the parent-window slot; every slot not named above holds 0.
#define DLG_LIST_LENGTH 43u

// Size of the PIN buffer the caller provides, and the most the prompt ever writes.
#define DLG_PIN_BUFFER_SIZE 32u

// The prompt's status when the user cancelled or nobody could be asked (the Win32
// ERROR_CANCELLED value); 0 means a PIN is in the buffer.
#define DLG_STATUS_CANCELLED 1223u

// What the prompt reads. Byte 12 is inverted on purpose: it is 1 while the token still
// has plenty of tries left.
typedef struct DLG_PIN_REQUEST {
  const char* label;      // token label, UTF-8, zero-terminated
  uint32_t minPinLength;  // the token's ulMinPinLen
  uint32_t maxPinLength;  // the token's ulMaxPinLen
  uint8_t triesNotLow;    // 0 when the token reports a low retry count, else 1
  uint8_t finalTry;       // 1 when a wrong PIN now locks the token
  uint8_t firstPrompt;    // 1 on the first prompt of a login, 0 after a rejected PIN
  uint8_t padding;        // never written
} DLG_PIN_REQUEST;

// Where the prompt puts the PIN. `length` is the buffer's size on entry and the number of
// PIN characters written on return (0 when the prompt failed).
typedef struct DLG_PIN_BUFFER {
  char* pin;
  uint32_t length;
} DLG_PIN_BUFFER;

// Slot 1: 0 when a PIN was entered and is in the buffer; anything else means no PIN.
typedef uint32_t(QZR_DLG_CALL* DLG_PROMPT_PIN)(const DLG_PIN_REQUEST* request,
                                               DLG_PIN_BUFFER* buffer);
// Slot 2: tells the user that the token's PIN is locked.
typedef void(QZR_DLG_CALL* DLG_SHOW_PIN_LOCKED)(const char* label);
// Slot 42: the window that the next prompt on this thread belongs to. The callers pass
// 0 and 4 around the window.
typedef void(QZR_DLG_CALL* DLG_SET_PARENT_WINDOW)(uint32_t reserved, HWND window,
                                                  uint32_t kind);
// The export "DLG_GetFunctionList": the list, owned by the library while it is loaded.
typedef const DLG_WORD*(QZR_DLG_CALL* DLG_GET_FUNCTION_LIST)(void);

static_assert(sizeof(DLG_WORD) == sizeof(void*), "a list word holds a function address");
static_assert(offsetof(DLG_PIN_REQUEST, triesNotLow) == sizeof(void*) + 8,
              "the flag bytes follow the label pointer and the two lengths");
// Where pointers are 8 (64-bit Windows and Linux) the records keep their natural layout.
static_assert(sizeof(void*) != 8 || (sizeof(DLG_PIN_REQUEST) == 24 &&
                                     sizeof(DLG_PIN_BUFFER) == 16 &&
                                     offsetof(DLG_PIN_BUFFER, length) == 8),
              "the 64-bit request and buffer descriptor");
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(DLG_WORD) == 4, "the list is made of 32-bit words");
static_assert(sizeof(DLG_PIN_REQUEST) == 16, "the PIN request is 16 bytes");
static_assert(offsetof(DLG_PIN_REQUEST, triesNotLow) == 12 &&
                  offsetof(DLG_PIN_REQUEST, finalTry) == 13 &&
                  offsetof(DLG_PIN_REQUEST, firstPrompt) == 14,
              "the flag bytes sit at offsets 12 to 14");
static_assert(sizeof(DLG_PIN_BUFFER) == 8 && offsetof(DLG_PIN_BUFFER, length) == 4,
              "the buffer descriptor is a pointer and a length, 8 bytes");
#endif
