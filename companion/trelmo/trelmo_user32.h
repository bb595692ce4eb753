/* USER32.dll for trelmo.exe, loaded by the one instance that serves (see trelmo_user32.c). */
#ifndef TRELMO_USER32_H
#define TRELMO_USER32_H

#include <windows.h>

/* Loads USER32.dll and binds every USER32 function that trelmo.exe and the table code call.
 * FALSE when the DLL cannot be loaded or lacks one of them; then no window call may be made. */
BOOL trelmoLoadUser32(void);

#endif
