/* The shared device table: opening it, its lock, and the entry operations (layout in
 * info_table.h). */
#include "info_table.h"

#include <string.h>

_Static_assert(sizeof(InfoTableEntry) == 16, "entry layout");
_Static_assert(sizeof(InfoTable) == 4096, "table layout");

BOOL infoTableOpen(InfoTableView *view) {
  memset(view, 0, sizeof *view);
  /* A new mapping starts zero-filled: its header fails the check and the first writer
   * initialises it under the lock. */
  view->mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0,
                                     (DWORD)sizeof(InfoTable), TRELMO_TABLE_NAME);
  if (view->mapping == NULL) return FALSE;
  view->table = (InfoTable *)MapViewOfFile(view->mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                                           sizeof(InfoTable));
  view->lock = CreateMutexA(NULL, FALSE, TRELMO_TABLE_LOCK_NAME);
  if (view->table == NULL || view->lock == NULL) {
    infoTableClose(view);
    return FALSE;
  }
  return TRUE;
}

void infoTableClose(InfoTableView *view) {
  if (view->table != NULL) UnmapViewOfFile(view->table);
  if (view->mapping != NULL) CloseHandle(view->mapping);
  if (view->lock != NULL) CloseHandle(view->lock);
  memset(view, 0, sizeof *view);
}

BOOL infoTableLock(const InfoTableView *view) {
  DWORD waited = WaitForSingleObject(view->lock, TRELMO_LOCK_WAIT_MS);
  return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

void infoTableUnlock(const InfoTableView *view) { ReleaseMutex(view->lock); }

static BOOL headerIsOurs(const InfoTable *table) {
  return table->magic == TRELMO_TABLE_MAGIC && table->version == TRELMO_TABLE_VERSION &&
         table->capacity == TRELMO_TABLE_CAPACITY && table->count <= TRELMO_TABLE_CAPACITY;
}

void infoTableRepair(InfoTable *table) {
  if (headerIsOurs(table)) return;
  memset(table, 0, sizeof *table);
  table->magic = TRELMO_TABLE_MAGIC;
  table->version = TRELMO_TABLE_VERSION;
  table->capacity = TRELMO_TABLE_CAPACITY;
}

uint64_t infoTablePackWindow(HWND window) {
  /* Sign-extend: a 32-bit process and a 64-bit one then store the same value. */
  return (uint64_t)(int64_t)(int32_t)(uintptr_t)window;
}

HWND infoTableUnpackWindow(uint64_t value) { return (HWND)(uintptr_t)value; }

/* Index of the entry of `device`, or count when there is none. */
static uint32_t indexOf(const InfoTable *table, uint32_t count, int device) {
  uint32_t i = 0;
  while (i < count && table->entries[i].device != device) ++i;
  return i;
}

static void removeAt(InfoTable *table, uint32_t index) {
  uint32_t last = table->count - 1;
  table->entries[index] = table->entries[last];
  memset(&table->entries[last], 0, sizeof table->entries[last]);
  table->count = last;
}

BOOL infoTableSet(InfoTable *table, int device, HWND window) {
  infoTableRepair(table);
  uint32_t index = indexOf(table, table->count, device);
  if (index == table->count) {
    if (table->count == TRELMO_TABLE_CAPACITY) infoTablePurge(table);
    if (table->count == TRELMO_TABLE_CAPACITY) return FALSE;
    index = table->count++;
  }
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  table->entries[index].device = device;
  table->entries[index].processId = processId;
  table->entries[index].window = infoTablePackWindow(window);
  return TRUE;
}

void infoTableClear(InfoTable *table, int device) {
  infoTableRepair(table);
  uint32_t index = indexOf(table, table->count, device);
  if (index < table->count) removeAt(table, index);
}

unsigned infoTablePurge(InfoTable *table) {
  infoTableRepair(table);
  unsigned removed = 0;
  uint32_t i = 0;
  while (i < table->count) {
    if (IsWindow(infoTableUnpackWindow(table->entries[i].window))) {
      ++i;
    } else {
      removeAt(table, i);
      ++removed;
    }
  }
  return removed;
}

HWND infoTableFind(const InfoTable *table, int device) {
  if (!headerIsOurs(table)) return NULL;
  uint32_t count = table->count;
  if (count > TRELMO_TABLE_CAPACITY) return NULL; /* changed under us */
  uint32_t index = indexOf(table, count, device);
  return index < count ? infoTableUnpackWindow(table->entries[index].window) : NULL;
}
