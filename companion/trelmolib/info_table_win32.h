/* The device table on Windows (info_table.h): the named mapping and mutex, and the system
 * calls that the table's operations use. Shared by trelmolib.dll and trelmo.exe. */
#ifndef TRELMO_INFO_TABLE_WIN32_H
#define TRELMO_INFO_TABLE_WIN32_H

#include <windows.h>

#include "info_table.h"

/* One process's handles on the table. All null when it could not be opened. */
typedef struct InfoTableView {
  HANDLE mapping;
  HANDLE lock;
  volatile void *table; /* TRELMO_TABLE_BYTES of committed, writable memory */
  InfoTableSystem system;
} InfoTableView;

/* Creates or opens the mapping and the mutex. Never waits. FALSE when either failed, or when
 * the mapping that the name gives is not a whole table of writable memory. */
BOOL infoTableOpen(InfoTableView *view);
void infoTableClose(InfoTableView *view);

HWND infoTableUnpackWindow(uint64_t value);

#endif
