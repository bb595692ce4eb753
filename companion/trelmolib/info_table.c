/* The device table's operations (layout and rules in info_table.h): each copies the shared
 * table out once, works on the checked copy, and a writer puts the whole copy back. */
#include "info_table.h"

#include <stdio.h>
#include <string.h>

_Static_assert(sizeof(InfoTableEntry) == 16, "entry layout");
_Static_assert(sizeof(InfoTable) == TRELMO_TABLE_BYTES, "table layout");

typedef enum TableState { TABLE_OURS, TABLE_NEW, TABLE_DAMAGED } TableState;

uint64_t infoTablePackWindow(uintptr_t window) {
  return (uint64_t)(int64_t)(int32_t)(uint32_t)window;
}

static void trace(const InfoTableSystem *system, const char *format, unsigned long a,
                  unsigned long b, unsigned long c) {
  char line[160];
  snprintf(line, sizeof line, format, a, b, c);
  system->trace(system->context, line);
}

static void makeEmpty(InfoTable *table) {
  memset(table, 0, sizeof *table);
  table->magic = TRELMO_TABLE_MAGIC;
  table->version = TRELMO_TABLE_VERSION;
  table->capacity = TRELMO_TABLE_CAPACITY;
}

/* The one read of the shared memory: the whole table into `copy`, which is then checked.
 * A copy that is not ours comes back empty; the entries past `count` come back zero. */
static TableState copyIn(InfoTable *copy, const volatile void *shared) {
  memcpy(copy, (const void *)shared, sizeof *copy);
  if (copy->magic == TRELMO_TABLE_MAGIC && copy->version == TRELMO_TABLE_VERSION &&
      copy->capacity == TRELMO_TABLE_CAPACITY && copy->count <= TRELMO_TABLE_CAPACITY) {
    memset(&copy->entries[copy->count], 0,
           (TRELMO_TABLE_CAPACITY - copy->count) * sizeof copy->entries[0]);
    return TABLE_OURS;
  }
  int fresh = copy->magic == 0 && copy->version == 0 && copy->count == 0 && copy->capacity == 0;
  makeEmpty(copy);
  return fresh ? TABLE_NEW : TABLE_DAMAGED;
}

/* A writer's start: the lock, then the checked copy. A table that is not ours is emptied,
 * and said so unless it is a new mapping. */
static int beginWrite(const InfoTableSystem *system, const volatile void *shared, InfoTable *copy) {
  if (!system->lock(system->context)) return 0;
  if (copyIn(copy, shared) == TABLE_DAMAGED)
    trace(system, "trelmolib: the device table was not in order; it starts again empty\n", 0, 0, 0);
  return 1;
}

/* A writer's end: the whole checked copy back, then the lock free. */
static void endWrite(const InfoTableSystem *system, volatile void *shared, const InfoTable *copy) {
  memcpy((void *)shared, copy, sizeof *copy);
  system->unlock(system->context);
}

/* The owner of an entry's window, or 0 when the value is not a window in the table's form
 * or names no window. */
static uint32_t ownerOf(const InfoTableSystem *system, uint64_t window) {
  if (window == 0 || window != infoTablePackWindow((uintptr_t)(uint32_t)window)) return 0;
  return system->windowOwner(system->context, window);
}

/* The entry's window exists and belongs to the process the entry records. */
static int isHeld(const InfoTableSystem *system, const InfoTableEntry *entry) {
  return entry->processId != 0 && ownerOf(system, entry->window) == entry->processId;
}

static void removeAt(InfoTable *copy, uint32_t index) {
  uint32_t last = copy->count - 1;
  copy->entries[index] = copy->entries[last];
  memset(&copy->entries[last], 0, sizeof copy->entries[last]);
  copy->count = last;
}

static unsigned purgeCopy(const InfoTableSystem *system, InfoTable *copy) {
  unsigned removed = 0;
  uint32_t i = 0;
  while (i < copy->count) {
    const InfoTableEntry *entry = &copy->entries[i];
    if (isHeld(system, entry) || system->processRuns(system->context, entry->processId)) {
      ++i;
    } else {
      removeAt(copy, i);
      ++removed;
    }
  }
  return removed;
}

static InfoTableOutcome setInCopy(const InfoTableSystem *system, InfoTable *copy, int32_t device,
                                  uint64_t window, uint32_t owner) {
  for (uint32_t i = 0; i < copy->count; ++i) {
    const InfoTableEntry *entry = &copy->entries[i];
    if (entry->device == device && entry->processId != owner && isHeld(system, entry)) {
      trace(system,
            "trelmolib: device %lu is served by window 0x%lx of process %lu; not recorded\n",
            (unsigned long)(uint32_t)device, (unsigned long)entry->window,
            (unsigned long)entry->processId);
      return INFO_TABLE_HELD;
    }
  }
  uint32_t i = 0;
  while (i < copy->count) {
    if (copy->entries[i].device == device)
      removeAt(copy, i);
    else
      ++i;
  }
  if (copy->count == TRELMO_TABLE_CAPACITY) purgeCopy(system, copy);
  if (copy->count == TRELMO_TABLE_CAPACITY) {
    trace(system, "trelmolib: the device table is full; device %lu is not recorded\n",
          (unsigned long)(uint32_t)device, 0, 0);
    return INFO_TABLE_FULL;
  }
  InfoTableEntry *entry = &copy->entries[copy->count++];
  entry->device = device;
  entry->processId = owner;
  entry->window = window;
  return INFO_TABLE_DONE;
}

InfoTableOutcome infoTableSet(const InfoTableSystem *system, volatile void *shared, int32_t device,
                              uint64_t window) {
  uint32_t owner = ownerOf(system, window);
  if (owner == 0) return INFO_TABLE_NO_WINDOW;
  InfoTable copy;
  if (!beginWrite(system, shared, &copy)) return INFO_TABLE_BUSY;
  InfoTableOutcome outcome = setInCopy(system, &copy, device, window, owner);
  endWrite(system, shared, &copy);
  return outcome;
}

InfoTableOutcome infoTableClear(const InfoTableSystem *system, volatile void *shared,
                                int32_t device, uint32_t caller) {
  InfoTable copy;
  if (!beginWrite(system, shared, &copy)) return INFO_TABLE_BUSY;
  uint32_t i = 0;
  while (i < copy.count) {
    const InfoTableEntry *entry = &copy.entries[i];
    if (entry->device == device &&
        (entry->processId == caller || ownerOf(system, entry->window) == caller))
      removeAt(&copy, i);
    else
      ++i;
  }
  endWrite(system, shared, &copy);
  return INFO_TABLE_DONE;
}

int infoTablePurge(const InfoTableSystem *system, volatile void *shared) {
  InfoTable copy;
  if (!beginWrite(system, shared, &copy)) return -1;
  unsigned removed = purgeCopy(system, &copy);
  endWrite(system, shared, &copy);
  return (int)removed;
}

uint64_t infoTableFind(const InfoTableSystem *system, const volatile void *shared, int32_t device,
                       uint32_t *processId) {
  InfoTable copy;
  /* The lock only makes the copy consistent; a busy table is copied without it. */
  int locked = system->lock(system->context);
  TableState state = copyIn(&copy, shared);
  if (locked) system->unlock(system->context);
  if (state != TABLE_OURS) return 0;
  for (uint32_t i = 0; i < copy.count; ++i) {
    if (copy.entries[i].device == device && isHeld(system, &copy.entries[i])) {
      if (processId != NULL) *processId = copy.entries[i].processId;
      return copy.entries[i].window;
    }
  }
  return 0;
}
