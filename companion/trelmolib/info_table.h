/* The device table shared by trelmolib.dll and trelmo.exe: which window serves which device.
 *
 * It lives in a named, page-file-backed file mapping (TRELMO_TABLE_NAME, 4096 bytes), guarded
 * by a named mutex (TRELMO_TABLE_LOCK_NAME) that nobody waits on for more than
 * TRELMO_LOCK_WAIT_MS. A mapping lives as long as one process holds it: every process that
 * loaded trelmolib.dll holds it, and trelmo.exe holds it in between, so that entries survive
 * from one driver run to the next.
 *
 * Layout (little-endian, the same for 32- and 64-bit processes):
 *
 *   offset size  field
 *        0    4  magic     0x4D4C5254 ("TRLM")
 *        4    4  version   1
 *        8    4  count     entries in use; they are entries[0 .. count-1], in no order
 *       12    4  capacity  255
 *       16   16  entries[0]: int32 device, uint32 process id of the window's owner,
 *                            uint64 window (the HWND sign-extended to 64 bits)
 *       ...
 *     4080   16  entries[254]
 *
 * Example: device 5 served by window 0x000200A4 of process 0x0120, as the only entry:
 *   54 52 4C 4D  01 00 00 00  01 00 00 00  FF 00 00 00
 *   05 00 00 00  20 01 00 00  A4 00 02 00 00 00 00 00
 *
 * The memory is shared with any process that opens the name, so every reader checks the
 * header and clamps `count`; a table that fails the check is re-initialised (emptied) by the
 * next writer.
 */
#ifndef TRELMO_INFO_TABLE_H
#define TRELMO_INFO_TABLE_H

#include <stdint.h>
#include <windows.h>

#define TRELMO_TABLE_NAME "TrelmoDeviceTable"
#define TRELMO_TABLE_LOCK_NAME "TrelmoDeviceTableLock"
#define TRELMO_TABLE_MAGIC 0x4D4C5254u
#define TRELMO_TABLE_VERSION 1u
#define TRELMO_TABLE_CAPACITY 255u
#define TRELMO_LOCK_WAIT_MS 200u

typedef struct InfoTableEntry {
  int32_t device;
  uint32_t processId;
  uint64_t window;
} InfoTableEntry;

typedef struct InfoTable {
  uint32_t magic;
  uint32_t version;
  uint32_t count;
  uint32_t capacity;
  InfoTableEntry entries[TRELMO_TABLE_CAPACITY];
} InfoTable;

/* One process's handles on the table. All null when it could not be opened. */
typedef struct InfoTableView {
  HANDLE mapping;
  HANDLE lock;
  InfoTable *table;
} InfoTableView;

#ifdef __cplusplus
extern "C" {
#endif

/* Creates or opens the mapping and the mutex. Never waits. FALSE when either failed. */
BOOL infoTableOpen(InfoTableView *view);
void infoTableClose(InfoTableView *view);

/* Takes the mutex, waiting at most TRELMO_LOCK_WAIT_MS; TRUE when taken (also when its
 * previous owner died holding it). */
BOOL infoTableLock(const InfoTableView *view);
void infoTableUnlock(const InfoTableView *view);

/* The operations below are for a holder of the lock. */
/* Empties a table whose header is not ours (new, or overwritten by someone else). */
void infoTableRepair(InfoTable *table);
/* Records `window` for `device`, replacing its earlier entry. When the table is full, entries
 * of windows that no longer exist make room; FALSE when there is still none. */
BOOL infoTableSet(InfoTable *table, int device, HWND window);
void infoTableClear(InfoTable *table, int device);
/* Removes the entries whose window no longer exists; returns how many went. */
unsigned infoTablePurge(InfoTable *table);

/* The window recorded for `device`, or null. Safe on a table that fails the header check. */
HWND infoTableFind(const InfoTable *table, int device);

/* The 64-bit form of a window handle in the table, and back. */
uint64_t infoTablePackWindow(HWND window);
HWND infoTableUnpackWindow(uint64_t value);

#ifdef __cplusplus
}
#endif

#endif
