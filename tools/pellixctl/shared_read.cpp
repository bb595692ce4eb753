// Reading a file shared in every mode (see shared_read.h).
#include "shared_read.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace pellix::tools {

// The system's text for an error code.
std::string reasonOf(unsigned long code) {
  char text[256] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  const std::string number = "error " + std::to_string(code);
  return length == 0 ? number : std::string(text, length) + " (" + number + ")";
}

std::optional<std::string> readShared(const std::string& path, std::uint64_t limit,
                                      std::uint64_t& size, std::string& error) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot open '" + path + "': " + reasonOf(GetLastError());
    return std::nullopt;
  }
  std::string bytes;
  size = 0;
  std::vector<char> chunk(64 * 1024);
  DWORD got = 0;
  bool failed = false;
  // The whole file is read to learn its size; at most `limit` bytes are kept.
  while (
      !(failed = !ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) &&
      got > 0) {
    size += got;
    const std::uint64_t room = limit - std::min<std::uint64_t>(limit, bytes.size());
    bytes.append(chunk.data(), static_cast<size_t>(std::min<std::uint64_t>(got, room)));
  }
  const DWORD cause = GetLastError();
  CloseHandle(file);
  if (failed) {
    error = "cannot read '" + path + "': " + reasonOf(cause);
    return std::nullopt;
  }
  return bytes;
}

bool writeWholeFile(const std::string& path, const std::string& bytes, std::string& error) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot create '" + path + "': " + reasonOf(GetLastError());
    return false;
  }
  DWORD written = 0;
  bool whole = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size() && FlushFileBuffers(file);
  DWORD cause = GetLastError();
  if (!CloseHandle(file) && whole) {
    whole = false;
    cause = GetLastError();
  }
  if (whole) return true;
  if (written != bytes.size() && cause == 0) cause = ERROR_DISK_FULL;
  error = "cannot write '" + path + "': " + reasonOf(cause);
  DeleteFileA(path.c_str());
  return false;
}

}  // namespace pellix::tools
