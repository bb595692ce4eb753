// Where the test printer's port sends a finished job: Wine's spooler reads the Unix file
// for the port LPT1: from HKCU\Software\Wine\Printing\Spooler. Shared by the printer set-up
// program and the printing tests, which point the port at a file of their own. Header only.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace pellix::printer_setup {

inline constexpr char SPOOLER_KEY[] = "Software\\Wine\\Printing\\Spooler";
inline constexpr char PORT_NAME[] = "LPT1:";

// The Unix file the port writes to; nothing when none is set.
inline std::optional<std::string> readSpoolTarget() {
  char value[1024] = {};
  DWORD size = sizeof value - 1;
  if (RegGetValueA(HKEY_CURRENT_USER, SPOOLER_KEY, PORT_NAME, RRF_RT_REG_SZ, nullptr, value,
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::string(value);
}

// Points the port at the Unix file `file`; whether the setting was written.
inline bool writeSpoolTarget(const std::string& file) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, SPOOLER_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  const LONG result =
      RegSetValueExA(key, PORT_NAME, 0, REG_SZ, reinterpret_cast<const BYTE*>(file.c_str()),
                     static_cast<DWORD>(file.size() + 1));
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

}  // namespace pellix::printer_setup
