/* trelmolib.dll: the two exported calls on the shared device table (info_table.h). The
 * process opens the table when it loads the library and holds it until it unloads it. */
#include "trelmolib.h"

#include "info_table.h"

static InfoTableView g_view;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  if (reason == DLL_PROCESS_ATTACH) {
    /* Creating or opening named objects never waits, so this is safe under the loader lock.
     * A failure leaves the view empty: the calls then do nothing. */
    infoTableOpen(&g_view);
  } else if (reason == DLL_PROCESS_DETACH && reserved == NULL) {
    /* FreeLibrary; at process exit the system closes the handles itself. */
    infoTableClose(&g_view);
  }
  return TRUE;
}

void __cdecl setInfoHwnd(int device, HWND window) {
  if (g_view.table == NULL || !infoTableLock(&g_view)) return;
  if (window != NULL)
    infoTableSet(g_view.table, device, window);
  else
    infoTableClear(g_view.table, device);
  infoTableUnlock(&g_view);
}

HWND __cdecl getInfoHwnd(int device) {
  if (g_view.table == NULL) return NULL;
  /* A busy table is read without the lock; infoTableFind copes with a table in change. */
  BOOL locked = infoTableLock(&g_view);
  HWND window = infoTableFind(g_view.table, device);
  if (locked) infoTableUnlock(&g_view);
  return window != NULL && IsWindow(window) ? window : NULL;
}
