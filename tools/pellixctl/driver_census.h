// Every Pellix driver of this desktop, for list and trace: found through trelmolib's device
// table (read directly from its shared memory) and by window title, so that a driver whose
// table entry was taken by another is found too.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

namespace pellix::tools {

struct DriverSeen {
  int device = -1;  // from the title "ID_005 ..." (or the table entry)
  HWND window = nullptr;
  DWORD processId = 0;
  bool alive = true;  // false: only a table entry whose window is gone
  // What the table says for this device: ok (this window), other (another window), none.
  const char* table = "none";
};

// One line of trelmolib's table.
struct TableEntry {
  int device;
  DWORD processId;
  HWND window;
};

// The entries of the table; empty when it does not exist (no driver ran since the last
// one of them ended).
std::vector<TableEntry> readDeviceTable();
// The device in a driver's title "ID_005 - ...", or nothing.
std::optional<int> deviceOfTitle(const char* title);
// Every live driver window, in device order, and the table entries whose window is gone.
std::vector<DriverSeen> findAllDrivers();

}  // namespace pellix::tools
