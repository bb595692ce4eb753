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
 * Any process of the same user can open the name and write the memory, with or without the
 * lock. So every operation below copies the whole table out once, checks the copy (the
 * header ours, count within the capacity) and works on the copy only; a writer then puts
 * the whole checked copy back. Nothing read from the shared memory is read twice, and no
 * index into it comes from it. A writer that finds a table that is not ours empties it and
 * says so on the debug output (a new, zero-filled mapping is set up silently).
 *
 * The rules that keep one process from taking another's entry:
 * - an entry is "held" while its window exists and belongs to the process it records;
 * - a set never replaces an entry of the same device that another process holds;
 * - a clear removes only entries of the calling process;
 * - an entry goes in a purge only when its window is gone and its process has ended;
 * - a lookup returns a window only when it exists and belongs to the recorded process.
 *
 * The operations are plain C over a pointer to the shared bytes and the few calls of the
 * system they need (InfoTableSystem), so that the tests can run them on any bytes.
 */
#ifndef TRELMO_INFO_TABLE_H
#define TRELMO_INFO_TABLE_H

#include <stdint.h>

#define TRELMO_TABLE_NAME "TrelmoDeviceTable"
#define TRELMO_TABLE_LOCK_NAME "TrelmoDeviceTableLock"
#define TRELMO_TABLE_MAGIC 0x4D4C5254u
#define TRELMO_TABLE_VERSION 1u
#define TRELMO_TABLE_CAPACITY 255u
#define TRELMO_TABLE_BYTES 4096u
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

/* What the operations need of the system: Windows in trelmolib.dll and trelmo.exe
 * (info_table_win32.c), a scripted stand-in in the tests. */
typedef struct InfoTableSystem {
  void *context;
  /* Takes the table's lock, waiting a bounded time; nonzero when taken. */
  int (*lock)(void *context);
  void (*unlock)(void *context);
  /* The process that owns `window`, or 0 when there is no such window. */
  uint32_t (*windowOwner)(void *context, uint64_t window);
  /* Nonzero while process `processId` runs, and when that cannot be told. */
  int (*processRuns)(void *context, uint32_t processId);
  /* One line (with its newline) for the debug output. */
  void (*trace)(void *context, const char *line);
} InfoTableSystem;

typedef enum InfoTableOutcome {
  INFO_TABLE_DONE = 0,
  INFO_TABLE_BUSY,      /* the lock was not had in time: nothing changed */
  INFO_TABLE_HELD,      /* another process's window holds the device: not recorded */
  INFO_TABLE_FULL,      /* no room, even after the purge: not recorded */
  INFO_TABLE_NO_WINDOW, /* the window to record does not exist: not recorded */
} InfoTableOutcome;

#ifdef __cplusplus
extern "C" {
#endif

/* Records `window` for `device`, for the process that owns the window. An entry of the same
 * device is replaced when it belongs to that process or is no longer held; a full table is
 * purged first. `shared` is the table's TRELMO_TABLE_BYTES bytes. */
InfoTableOutcome infoTableSet(const InfoTableSystem *system, volatile void *shared, int32_t device,
                              uint64_t window);
/* Removes the entries of `device` that belong to process `caller` (the entry records it, or
 * its window is the caller's). */
InfoTableOutcome infoTableClear(const InfoTableSystem *system, volatile void *shared,
                                int32_t device, uint32_t caller);
/* Removes the entries whose window is gone and whose process has ended; how many went, or
 * -1 when the lock was not had. */
int infoTablePurge(const InfoTableSystem *system, volatile void *shared);
/* The window recorded for `device` that exists and belongs to the process the entry
 * records (stored in `processId` when not null), or 0. Reads without the lock when the lock
 * is busy. */
uint64_t infoTableFind(const InfoTableSystem *system, const volatile void *shared, int32_t device,
                       uint32_t *processId);

/* The 64-bit form of a window handle in the table: sign-extended from 32 bits, so that a
 * 32-bit process and a 64-bit one store the same value. */
uint64_t infoTablePackWindow(uintptr_t window);

#ifdef __cplusplus
}
#endif

#endif
