/* RARAZAD32.dll, the control system's interface library: it carries a message with a text
 * or a number into another process and brings back the receiver's result, and its answered
 * text when the caller offers a buffer for it.
 *
 * The DLL exports ordinals only (no names), both in the C calling convention:
 *   @1 rarazadReceive  called by the target's window procedure for MSG_LIBRARY_DELIVERY (2074)
 *   @2 rarazadSend     called by the sender
 * Link against the import library built with it: the import is then by ordinal. Programs
 * that load the DLL themselves use GetProcAddress(dll, MAKEINTRESOURCEA(1 or 2)).
 * How a delivery is packed is written out in rarazad_wire.h.
 */
#ifndef RARAZAD32_H
#define RARAZAD32_H

#include <windows.h>

#define RARAZAD_ORDINAL_RECEIVE 1
#define RARAZAD_ORDINAL_SEND 2

/* The send entry's text flags: a text that is only delivered, and a text in a buffer that
 * also takes the receiver's answer. Any other value sends lParam as a number. */
#define RARAZAD_TEXT 1
#define RARAZAD_TEXT_ANSWERED 2

#ifdef __cplusplus
extern "C" {
#endif

/* Ordinal 1. Unpacks the delivery that MSG_LIBRARY_DELIVERY (wParam, lParam as they arrived)
 * names, hands its message to `mainWindow` on the calling thread (a text as the address of a
 * local, zero-filled buffer of RARAZAD_TEXT_BYTES bytes that the handling may write into),
 * stores the result and the answered text for the sender and returns the result. 0 when the
 * delivery is missing or malformed. */
int __cdecl rarazadReceive(HWND mainWindow, WPARAM wParam, LPARAM lParam);

/* Ordinal 2. Delivers (message, wParam, lParam) to `target` in its own process and returns
 * the receiver's result. It waits for the handling as long as it takes, as SendMessageA
 * does; 0 when the target does not exist (or goes meanwhile), does not take deliveries, or
 * anything else fails.
 *   textFlag 1 (RARAZAD_TEXT): lParam is the address of a NUL-terminated text in a buffer of
 *               textLength bytes (the driver passes the text's length + 1). At most
 *               textLength - 1 characters of it (and at most 1023) are delivered. The buffer
 *               is only read: whatever the receiver does to its copy stays there.
 *   textFlag 2 (RARAZAD_TEXT_ANSWERED): the same, and the buffer takes the answer: when the
 *               receiver changed the text, at most textLength - 1 characters of its answer
 *               and a NUL are copied into the buffer.
 *   For both, textLength 0 or less delivers an empty text.
 *   otherwise:  lParam is a number, delivered as it is; textLength is not used. */
int __cdecl rarazadSend(HWND target, int message, int wParam, LPARAM lParam, int textFlag,
                        int textLength);

#ifdef __cplusplus
}
#endif

#endif
