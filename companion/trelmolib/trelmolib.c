/* trelmolib.dll: the two exported calls on the shared device table (info_table.h). The
 * process opens the table when it loads the library and holds it until it unloads it. */
#include "trelmolib.h"

#include "info_table_win32.h"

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
  if (g_view.table == NULL) return;
  if (window != NULL)
    infoTableSet(&g_view.system, g_view.table, device, infoTablePackWindow((uintptr_t)window));
  else
    infoTableClear(&g_view.system, g_view.table, device, GetCurrentProcessId());
}

HWND __cdecl getInfoHwnd(int device) {
  if (g_view.table == NULL) return NULL;
  return infoTableUnpackWindow(infoTableFind(&g_view.system, g_view.table, device, NULL));
}
