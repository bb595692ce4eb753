/* RARAZAD32.dll: the send entry (ordinal 2) packs a message into a named mapping and sends
 * MSG_LIBRARY_DELIVERY (2074) to the target; the receive entry (ordinal 1), called by the
 * target's window procedure, unpacks it and hands it to that window. The wire layout and an
 * example are in rarazad_wire.h.
 */
#include "rarazad32.h"

/* After windows.h (through rarazad32.h): RtlGenRandom (advapi32's SystemFunction036). */
#include <ntsecapi.h>
#include <stdio.h>
#include <string.h>

#include "messaging/messages.h"
#include "rarazad_wire.h"
#include "writable_view.h"

_Static_assert(sizeof(RarazadHeader) == 64, "header layout");

static void mappingName(char *name, DWORD key, DWORD sequence) {
  snprintf(name, RARAZAD_NAME_BYTES, RARAZAD_NAME_FORMAT, (unsigned long)key,
           (unsigned long)sequence);
}

/* A new delivery's two numbers, 62 bits from the system's random source: no other program
 * can tell the name of a delivery before it exists. FALSE when the source failed. */
static BOOL newDeliveryName(DWORD *key, DWORD *sequence) {
  DWORD numbers[2];
  if (!RtlGenRandom(numbers, sizeof numbers)) return FALSE;
  *key = numbers[0];
  *sequence = numbers[1] & LIBRARY_DELIVERY_SEQUENCE_MASK;
  return TRUE;
}

static int64_t packWindow(HWND window) { return (int64_t)(int32_t)(uintptr_t)window; }

/* The size that the creator of `mapping` gave it (not rounded to pages), or 0 when it cannot
 * be had. Windows tells it only through the native section query. */
typedef struct SectionBasics {
  PVOID base;
  ULONG attributes;
  LARGE_INTEGER size;
} SectionBasics;
typedef LONG(NTAPI *QuerySection)(HANDLE section, int infoClass, PVOID info, SIZE_T bytes,
                                  PSIZE_T returned);

static ULONGLONG mappingBytes(HANDLE mapping) {
  static QuerySection query;
  if (query == NULL) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    /* Through the generic function type, which the compiler accepts without a warning. */
    if (ntdll != NULL)
      query = (QuerySection)(void (*)(void))GetProcAddress(ntdll, "NtQuerySection");
    if (query == NULL) return 0;
  }
  SectionBasics basics;
  memset(&basics, 0, sizeof basics);
  if (query(mapping, 0 /* SectionBasicInformation */, &basics, sizeof basics, NULL) != 0) return 0;
  return basics.size.QuadPart > 0 ? (ULONGLONG)basics.size.QuadPart : 0;
}

/* A view of RARAZAD_MAPPING_BYTES of `mapping`, or null when the mapping is smaller or those
 * bytes are not committed, writable memory (pages only reserved fault at any access). */
static unsigned char *mapDelivery(HANDLE mapping) {
  if (mappingBytes(mapping) < RARAZAD_MAPPING_BYTES) return NULL;
  unsigned char *view = (unsigned char *)MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0,
                                                       0, RARAZAD_MAPPING_BYTES);
  if (view != NULL && !companionViewWritable(view, RARAZAD_MAPPING_BYTES)) {
    UnmapViewOfFile(view);
    return NULL;
  }
  return view;
}

static size_t boundedLength(const char *text, size_t room) {
  const char *end = (const char *)memchr(text, '\0', room);
  return end != NULL ? (size_t)(end - text) : room;
}

/* --- Receive entry ------------------------------------------------------------------------ */

static BOOL deliverable(const RarazadHeader *header, HWND mainWindow) {
  if (header->magic != RARAZAD_MAGIC || header->headerBytes != sizeof(RarazadHeader) ||
      header->textBytes != RARAZAD_TEXT_BYTES || header->mappingBytes != RARAZAD_MAPPING_BYTES ||
      header->state != RARAZAD_STATE_WAITING || header->target != packWindow(mainWindow))
    return FALSE;
  if (header->message < WM_USER || header->message > 0xFFFF ||
      header->message == (int32_t)MSG_LIBRARY_DELIVERY)
    return FALSE;
  return header->textFlag != 1 ||
         (header->textLength >= 0 && header->textLength < RARAZAD_TEXT_BYTES);
}

/* The 2074 message says whether its delivery is a text: the receiving window trusts its
 * lParam as an address only then, so the two must agree. */
static BOOL formAgrees(const RarazadHeader *header, LPARAM lParam) {
  BOOL saysText = ((DWORD)lParam & LIBRARY_DELIVERY_TEXT) != 0;
  return saysText == (header->textFlag == 1);
}

static LRESULT handOn(HWND mainWindow, const RarazadHeader *header, char *buffer) {
  LPARAM lParam = header->textFlag == 1 ? (LPARAM)buffer : (LPARAM)(intptr_t)header->number;
  return SendMessageA(mainWindow, (UINT)header->message, (WPARAM)(uint32_t)header->wParam, lParam);
}

static int receiveFromView(HWND mainWindow, unsigned char *view, LPARAM lParam) {
  RarazadHeader header;
  memcpy(&header, view, sizeof header); /* the sender may change the mapping meanwhile */
  if (!deliverable(&header, mainWindow) || !formAgrees(&header, lParam)) return 0;
  RarazadHeader *shared = (RarazadHeader *)view;
  /* Taken once: a second 2074 naming the same delivery finds it taken. */
  if (InterlockedCompareExchange((volatile LONG *)&shared->state, RARAZAD_STATE_TAKEN,
                                 RARAZAD_STATE_WAITING) != RARAZAD_STATE_WAITING)
    return 0;
  char *text = (char *)view + sizeof header;
  /* One byte more than the text area, so that the handling always finds a NUL. */
  char buffer[RARAZAD_TEXT_BYTES + 1];
  memset(buffer, 0, sizeof buffer);
  if (header.textFlag == 1) memcpy(buffer, text, (size_t)header.textLength);
  LRESULT result = handOn(mainWindow, &header, buffer);
  if (header.textFlag == 1) {
    buffer[RARAZAD_TEXT_BYTES - 1] = '\0';
    memcpy(text, buffer, RARAZAD_TEXT_BYTES);
    shared->textLength = (int32_t)strlen(buffer);
  }
  shared->result = (int64_t)result;
  MemoryBarrier();
  shared->state = RARAZAD_STATE_HANDLED;
  return (int)result;
}

int __cdecl rarazadReceive(HWND mainWindow, WPARAM wParam, LPARAM lParam) {
  char name[RARAZAD_NAME_BYTES];
  mappingName(name, (DWORD)wParam, (DWORD)lParam & LIBRARY_DELIVERY_SEQUENCE_MASK);
  HANDLE mapping = OpenFileMappingA(SECTION_QUERY | FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
  if (mapping == NULL) return 0;
  int result = 0;
  unsigned char *view = mapDelivery(mapping);
  if (view != NULL) {
    result = receiveFromView(mainWindow, view, lParam);
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  return result;
}

/* --- Send entry --------------------------------------------------------------------------- */

static BOOL isText(int textFlag) {
  return textFlag == RARAZAD_TEXT || textFlag == RARAZAD_TEXT_ANSWERED;
}

/* Fills the header and the text area; returns the length of the text delivered. */
static size_t packDelivery(unsigned char *view, HWND target, int message, int wParam, LPARAM lParam,
                           int textFlag, int textLength) {
  RarazadHeader *header = (RarazadHeader *)view;
  header->magic = RARAZAD_MAGIC;
  header->headerBytes = sizeof(RarazadHeader);
  header->textBytes = RARAZAD_TEXT_BYTES;
  header->message = message;
  header->wParam = wParam;
  header->textFlag = isText(textFlag) ? 1 : textFlag;
  header->state = RARAZAD_STATE_WAITING;
  header->target = packWindow(target);
  header->mappingBytes = RARAZAD_MAPPING_BYTES;
  if (!isText(textFlag)) {
    header->number = (int64_t)lParam;
    return 0;
  }
  if (lParam == 0 || textLength <= 1) return 0;
  /* The caller's buffer holds the text and its NUL; the text area keeps room for a NUL. */
  size_t room = (size_t)textLength - 1;
  if (room > RARAZAD_TEXT_BYTES - 1) room = RARAZAD_TEXT_BYTES - 1;
  size_t length = boundedLength((const char *)lParam, room);
  memcpy(view + sizeof *header, (const char *)lParam, length);
  header->textLength = (int32_t)length;
  return length;
}

/* Copies the answered text into the caller's buffer (textLength bytes) when the receiver
 * changed the `sentLength` characters that were delivered. */
static void takeAnswer(const unsigned char *view, char *callerText, int textLength,
                       size_t sentLength) {
  char answer[RARAZAD_TEXT_BYTES];
  memcpy(answer, view + sizeof(RarazadHeader), sizeof answer);
  answer[sizeof answer - 1] = '\0'; /* the receiver's side is not trusted either */
  size_t length = strlen(answer);
  if (length == sentLength && memcmp(answer, callerText, length) == 0) return;
  if (length > (size_t)textLength - 1) length = (size_t)textLength - 1;
  memcpy(callerText, answer, length);
  callerText[length] = '\0';
}

/* Sends the 2074 and waits for its handling as long as it takes, as a plain SendMessageA
 * does: a slow receiver is not a refusing one. TRUE when the receiver handled it. */
static BOOL deliver(HWND target, unsigned char *view, DWORD key, DWORD sequence, int textFlag) {
  DWORD form = isText(textFlag) ? LIBRARY_DELIVERY_TEXT : 0;
  SendMessageA(target, MSG_LIBRARY_DELIVERY, (WPARAM)key, (LPARAM)(sequence | form));
  MemoryBarrier();
  return ((const volatile RarazadHeader *)view)->state == RARAZAD_STATE_HANDLED;
}

int __cdecl rarazadSend(HWND target, int message, int wParam, LPARAM lParam, int textFlag,
                        int textLength) {
  if (target == NULL || !IsWindow(target)) return 0;
  DWORD key = 0, sequence = 0;
  HANDLE mapping = NULL;
  /* A name that exists already was made by someone else, not ours to fill: another one is
   * drawn (two draws of the same 62 bits are next to impossible). */
  for (int attempt = 0; attempt < 4 && mapping == NULL; ++attempt) {
    if (!newDeliveryName(&key, &sequence)) return 0;
    char name[RARAZAD_NAME_BYTES];
    mappingName(name, key, sequence);
    mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0,
                                 (DWORD)RARAZAD_MAPPING_BYTES, name);
    if (mapping != NULL && GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(mapping);
      mapping = NULL;
    }
  }
  if (mapping == NULL) return 0;
  int result = 0;
  unsigned char *view = mapDelivery(mapping);
  if (view != NULL) {
    size_t sentLength = packDelivery(view, target, message, wParam, lParam, textFlag, textLength);
    if (deliver(target, view, key, sequence, textFlag)) {
      result = (int)((const volatile RarazadHeader *)view)->result;
      if (textFlag == RARAZAD_TEXT_ANSWERED && lParam != 0 && textLength > 0)
        takeAnswer(view, (char *)lParam, textLength, sentLength);
    }
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  return result;
}
