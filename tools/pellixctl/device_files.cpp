// A device's files read by pellixctl (see device_files.h).
#include "device_files.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "driver_command.h"
#include "shared_read.h"
#include "slots.h"

namespace pellix::tools {
namespace {

// Slots compared through the driver: those with a text in the file, up to this many, and
// as many spread over 1-4096 (which catch a file that is empty where the driver's is not).
constexpr long CHECKED_WITH_TEXT = 24;
constexpr long CHECKED_SPREAD = 24;
// Handle values of the driver's process looked at (multiples of 4 up to this): a driver
// holds a few dozen handles, its data file among the first it opens.
constexpr std::uintptr_t HANDLE_VALUES_SEARCHED = 16384;

std::string systemFolder() {
  return std::string(std::getenv("CC_ROOT")) + "\\" + std::getenv("CC_SYSTEM") + "\\";
}

using FileIdentity = std::tuple<DWORD, DWORD, DWORD>;  // volume, index high, index low

std::optional<FileIdentity> identityOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// Whether the driver's own process holds the file open at `ours` open: each handle value of the
// process is copied into ours and, when it is a disk file, its identity compared. The
// driver keeps its data file open from its start to its end, so this names the very file it
// serves, wherever its CC_ROOT and working folder put it.
bool driverHoldsFile(HWND driver, HANDLE ours) {
  const auto wanted = identityOf(ours);
  DWORD processId = 0;
  GetWindowThreadProcessId(driver, &processId);
  const HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, processId);
  if (!wanted || process == nullptr) return false;
  bool held = false;
  for (std::uintptr_t value = 4; value <= HANDLE_VALUES_SEARCHED && !held; value += 4) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &copy, 0,
                         FALSE, DUPLICATE_SAME_ACCESS))
      continue;
    held = GetFileType(copy) == FILE_TYPE_DISK && identityOf(copy) == wanted;
    CloseHandle(copy);
  }
  CloseHandle(process);
  return held;
}

std::vector<long> slotsToCheck(const SlotFile& file) {
  std::vector<long> slots;
  for (long slot = SLOT_FIRST; slot <= SLOT_LAST; ++slot)
    if (!slotTextOf(file, slot).empty()) slots.push_back(slot);
  // Spread the texted ones too: the first N would miss a file that differs further on.
  if (static_cast<long>(slots.size()) > CHECKED_WITH_TEXT) {
    std::vector<long> picked;
    for (long i = 0; i < CHECKED_WITH_TEXT; ++i)
      picked.push_back(slots[static_cast<size_t>(i) * slots.size() / CHECKED_WITH_TEXT]);
    slots = picked;
  }
  for (long i = 0; i < CHECKED_SPREAD; ++i)
    slots.push_back(SLOT_FIRST + i * (SLOT_LAST - SLOT_FIRST) / (CHECKED_SPREAD - 1));
  return slots;
}

}  // namespace

std::optional<std::string> deviceFilePath(int device, DeviceFile kind) {
  const char* root = std::getenv("CC_ROOT");
  const char* system = std::getenv("CC_SYSTEM");
  if (root == nullptr || system == nullptr || *root == '\0' || *system == '\0') return std::nullopt;
  char name[32];
  switch (kind) {
    case DeviceFile::Data:
      std::snprintf(name, sizeof name, "data\\DEV_%03d.DAT", device);
      break;
    case DeviceFile::Locks:
      std::snprintf(name, sizeof name, "data\\DEV_%03d.LCK", device);
      break;
    case DeviceFile::Settings:
      std::snprintf(name, sizeof name, "config\\system\\dev_%03d.ini", device);
      break;
  }
  return systemFolder() + name;
}

ServedDataFile::~ServedDataFile() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

bool ServedDataFile::reread(const std::string& path, std::string& why) {
  auto head = readOpenFile(handle_, path, SLOT_FILE_BYTES, file.size, why);
  if (!head) return false;
  file.head = std::move(*head);
  return true;
}

std::optional<ServedDataFile> loadServedDataFile(DriverLink& link, long dev, std::string& why) {
  const auto path = deviceFilePath(static_cast<int>(dev), DeviceFile::Data);
  if (!path) {
    why = "CC_ROOT and CC_SYSTEM are not both set here";
    return std::nullopt;
  }
  // Shared in every mode: the driver that keeps the file open may write it while we read.
  const HANDLE opened =
      CreateFileA(path->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    why = "cannot open '" + *path + "': " + reasonOf(GetLastError());
    return std::nullopt;
  }
  ServedDataFile served(opened);
  if (!driverHoldsFile(link.driverWindow(), opened)) {
    why = "the driver of device " + std::to_string(dev) + " does not hold '" + *path + "' open";
    return std::nullopt;
  }
  if (!served.reread(*path, why)) return std::nullopt;
  const SlotFile* file = &served.file;
  for (long slot : slotsToCheck(*file)) {
    std::string text;
    if (!readSlot(link, dev, slot, text)) {
      why = "the driver did not answer a slot read";
      return std::nullopt;
    }
    if (text != slotTextOf(*file, slot)) {
      why = "slot " + std::to_string(slot) + " of '" + *path +
            "' differs from what the driver serves";
      return std::nullopt;
    }
  }
  return std::optional<ServedDataFile>(std::move(served));
}

}  // namespace pellix::tools
