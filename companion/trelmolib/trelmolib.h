/* trelmolib.dll: which window serves which device.
 *
 * The driver calls setInfoHwnd(device, its main window) when the window is created and
 * setInfoHwnd(device, NULL) when it is destroyed; tools call getInfoHwnd(device) to find the
 * driver of a device. Both are C functions in the C calling convention, exported by name.
 * Neither blocks for long: when the table is busy for more than 200 ms, a set is skipped and
 * a lookup reads the table without the lock. trelmo.exe keeps the table alive between driver
 * runs and answers TRELMO_LOOKUP for programs that do not load this library.
 *
 * The table is shared memory that any process of the user can write, so both calls take
 * what they read as a claim to check (info_table.h has the rules): an entry held by another
 * process's live window is never replaced or cleared, and a lookup names only a window that
 * exists and belongs to the process its entry records. What does not fit, or cannot be had,
 * is said on the debug output; the caller goes on either way.
 */
#ifndef TRELMOLIB_H
#define TRELMOLIB_H

#include <windows.h>

/* trelmo.exe's hidden window: class and title. */
#define TRELMO_WINDOW_CLASS "Trelmo"
#define TRELMO_WINDOW_TITLE "trelmo"
/* Held by the one trelmo.exe that serves, for its whole life: a driver that finds it
 * starts no other. */
#define TRELMO_INSTANCE_MUTEX "TrelmoSingleInstance"
/* Sent to trelmo.exe's window: wParam device; the result is the device's window, or 0. */
#define TRELMO_LOOKUP (WM_APP + 1)

#ifdef __cplusplus
extern "C" {
#endif

/* Records `window` for `device`, unless another process's live window holds the device or
 * the table is full; a null window clears the device's entry if it is this process's. */
void __cdecl setInfoHwnd(int device, HWND window);
/* The window recorded for `device`, or NULL when there is none, it no longer exists, or it
 * does not belong to the process that the entry records. */
HWND __cdecl getInfoHwnd(int device);

#ifdef __cplusplus
}
#endif

#endif
