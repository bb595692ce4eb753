/* A check shared by the companions on views of mappings that another program may have made
 * under the names they use. */
#ifndef COMPANION_WRITABLE_VIEW_H
#define COMPANION_WRITABLE_VIEW_H

#include <windows.h>

/* Whether the first `bytes` bytes at `view` (the start of a mapped view) are committed memory
 * that may be read and written. A mapping made by someone else may hold pages that are only
 * reserved (SEC_RESERVE) or closed to access, and any access to those faults. */
static inline BOOL companionViewWritable(const volatile void *view, SIZE_T bytes) {
  MEMORY_BASIC_INFORMATION region;
  return VirtualQuery((LPCVOID)view, &region, sizeof region) == sizeof region &&
         region.State == MEM_COMMIT && region.RegionSize >= bytes &&
         (region.Protect & (PAGE_READWRITE | PAGE_EXECUTE_READWRITE)) != 0 &&
         (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

#endif
