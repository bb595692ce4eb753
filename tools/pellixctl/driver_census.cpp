// Finding every driver of this desktop (see driver_census.h).
#include "driver_census.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "info_table.h"

namespace pellix::tools {
namespace {

// Builds one list of drivers from two sources: the top-level windows of class Pellix, gathered
// through EnumWindows, and the shared device table, copied once per search. A window takes its
// device from its title, and from the table only when the title gives none; the table then tells
// whether it names this window or another. Table entries whose window was not gathered join the
// list as stale, and the sort by device comes last.
BOOL CALLBACK collect(HWND window, LPARAM lParam) {
  // A longer class name is cut to 15 characters, which still cannot equal the six of "Pellix".
  char className[16] = {};
  if (GetClassNameA(window, className, sizeof className) == 0 ||
      std::strcmp(className, "Pellix") != 0)
    return TRUE;
  reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(window);
  return TRUE;
}

}  // namespace

std::vector<TableEntry> readDeviceTable() {
  std::vector<TableEntry> entries;
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, TRELMO_TABLE_NAME);
  if (mapping == nullptr) return entries;
  const auto* table =
      static_cast<const InfoTable*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(InfoTable)));
  if (table != nullptr) {
    // A snapshot without the lock: a torn entry shows as a window that is not a driver's.
    InfoTable copy;
    std::memcpy(&copy, table, sizeof copy);
    if (copy.magic == TRELMO_TABLE_MAGIC && copy.version == TRELMO_TABLE_VERSION) {
      // The count comes from shared memory, so it is capped before it bounds the loop.
      const uint32_t count = std::min(copy.count, TRELMO_TABLE_CAPACITY);
      for (uint32_t i = 0; i < count; ++i)
        entries.push_back({copy.entries[i].device, copy.entries[i].processId,
                           reinterpret_cast<HWND>(static_cast<uintptr_t>(copy.entries[i].window))});
    }
    UnmapViewOfFile(table);
  }
  CloseHandle(mapping);
  return entries;
}

std::optional<int> deviceOfTitle(const char* title) {
  if (std::strncmp(title, "ID_", 3) != 0) return std::nullopt;
  char* end = nullptr;
  long device = std::strtol(title + 3, &end, 10);
  // "ID_005 - x" gives 5, as the digits end at a blank; "ID_" and "ID_5x" give nothing.
  if (end == title + 3 || (*end != '\0' && *end != ' ')) return std::nullopt;
  return static_cast<int>(device);
}

std::vector<DriverSeen> findAllDrivers() {
  std::vector<HWND> windows;
  EnumWindows(collect, reinterpret_cast<LPARAM>(&windows));
  const std::vector<TableEntry> table = readDeviceTable();
  std::vector<DriverSeen> drivers;
  for (HWND window : windows) {
    DriverSeen seen;
    seen.window = window;
    GetWindowThreadProcessId(window, &seen.processId);
    char title[64] = {};
    GetWindowTextA(window, title, sizeof title);
    if (auto device = deviceOfTitle(title)) seen.device = *device;
    for (const TableEntry& entry : table) {
      // Must precede the next test, which needs the device: an untitled window that the table
      // lists under 5 becomes device 5 here and "ok" there.
      if (entry.window == window && seen.device < 0) seen.device = entry.device;
      if (entry.device == seen.device) seen.table = entry.window == window ? "ok" : "other";
    }
    drivers.push_back(seen);
  }
  for (const TableEntry& entry : table) {
    // IsWindow alone is not enough, because Windows can reuse a handle for an unrelated window.
    if (IsWindow(entry.window) &&
        std::find(windows.begin(), windows.end(), entry.window) != windows.end())
      continue;
    DriverSeen gone;
    gone.device = entry.device;
    gone.window = entry.window;
    gone.processId = entry.processId;
    gone.alive = false;
    gone.table = "stale";
    drivers.push_back(gone);
  }
  // Stable, so a live driver stays ahead of a stale entry of the same device.
  std::stable_sort(drivers.begin(), drivers.end(),
                   [](const DriverSeen& a, const DriverSeen& b) { return a.device < b.device; });
  return drivers;
}

}  // namespace pellix::tools
