// What marks a device's driver window: class "Pellix" and a title that begins with "ID_%03d"
// not followed by another digit (device 5: "ID_005 - TXRX - V1.0.0.1", but not "ID_0051").
// Plain text checks, shared by the tools' lookups (driver_window.h) and their tests.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstring>

namespace pellix::tools {

constexpr char DRIVER_WINDOW_CLASS[] = "Pellix";

inline bool namesDriverOf(const char* className, const char* title, int device) {
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "ID_%03d", device);
  const std::size_t length = std::strlen(prefix);
  return std::strcmp(className, DRIVER_WINDOW_CLASS) == 0 &&
         std::strncmp(title, prefix, length) == 0 &&
         !std::isdigit(static_cast<unsigned char>(title[length]));
}

}  // namespace pellix::tools
