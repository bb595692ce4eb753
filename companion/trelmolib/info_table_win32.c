/* The device table on Windows: opening it and the system calls of its operations (see
 * info_table_win32.h). */
#include "info_table_win32.h"

#include <string.h>

#include "writable_view.h"

HWND infoTableUnpackWindow(uint64_t value) { return (HWND)(uintptr_t)value; }

static int lockTable(void *context) {
  DWORD waited = WaitForSingleObject(((InfoTableView *)context)->lock, TRELMO_LOCK_WAIT_MS);
  return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

static void unlockTable(void *context) { ReleaseMutex(((InfoTableView *)context)->lock); }

static uint32_t windowOwner(void *context, uint64_t value) {
  (void)context;
  HWND window = infoTableUnpackWindow(value);
  DWORD processId = 0;
  if (window == NULL || !IsWindow(window) || GetWindowThreadProcessId(window, &processId) == 0)
    return 0;
  return processId;
}

static int processRuns(void *context, uint32_t processId) {
  (void)context;
  if (processId == GetCurrentProcessId()) return 1;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
  /* No such process is an invalid parameter; any other failure cannot tell. */
  if (process == NULL) return GetLastError() != ERROR_INVALID_PARAMETER;
  int runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return runs;
}

static void traceLine(void *context, const char *line) {
  (void)context;
  OutputDebugStringA(line);
}

BOOL infoTableOpen(InfoTableView *view) {
  memset(view, 0, sizeof *view);
  /* A new mapping starts zero-filled: the first writer sets up its header. The name may be
   * an object that someone else made: it is used only when its page is committed, writable
   * memory, so that no access to it can fault. */
  view->mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0,
                                     TRELMO_TABLE_BYTES, TRELMO_TABLE_NAME);
  if (view->mapping != NULL)
    view->table =
        MapViewOfFile(view->mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, TRELMO_TABLE_BYTES);
  view->lock = CreateMutexA(NULL, FALSE, TRELMO_TABLE_LOCK_NAME);
  if (view->table == NULL || view->lock == NULL ||
      !companionViewWritable(view->table, TRELMO_TABLE_BYTES)) {
    infoTableClose(view);
    return FALSE;
  }
  view->system.context = view;
  view->system.lock = lockTable;
  view->system.unlock = unlockTable;
  view->system.windowOwner = windowOwner;
  view->system.processRuns = processRuns;
  view->system.trace = traceLine;
  return TRUE;
}

void infoTableClose(InfoTableView *view) {
  if (view->table != NULL) UnmapViewOfFile((LPCVOID)view->table);
  if (view->mapping != NULL) CloseHandle(view->mapping);
  if (view->lock != NULL) CloseHandle(view->lock);
  memset(view, 0, sizeof *view);
}
