// The driver's own file calls: the slot data files and the lock file, through the Win32 file
// API. A handle is the HANDLE itself, and INVALID_HANDLE_VALUE is FILE_ERROR.
#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace pellix::platform {

namespace {
FileError g_lastError;

HANDLE handleOf(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// Records the cause of the call that just failed, in the system's words.
void noteFailure() {
  const DWORD code = GetLastError();
  char text[256] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == ' ' || text[length - 1] == '.'))
    text[--length] = '\0';
  g_lastError.missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  g_lastError.reason =
      length > 0 ? std::string(text, length) : "system error " + std::to_string(code);
}

FileHandle openHandle(const std::string& path, DWORD access, DWORD sharing, DWORD disposition) {
  HANDLE file = CreateFileA(path.c_str(), access, sharing, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    noteFailure();
    return FILE_ERROR;
  }
  return reinterpret_cast<FileHandle>(file);
}

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;
}  // namespace

FileError lastFileError() { return g_lastError; }

FileHandle openFileReadWrite(const std::string& path) {
  return openHandle(path, kReadWrite, kShareReadWrite, OPEN_EXISTING);
}

FileHandle openFileRead(const std::string& path) {
  return openHandle(path, GENERIC_READ, kShareReadWrite | FILE_SHARE_DELETE, OPEN_EXISTING);
}

FileHandle createNewFile(const std::string& path) {
  return openHandle(path, kReadWrite, kShareReadWrite, CREATE_NEW);
}

bool closeFile(FileHandle file) {
  if (CloseHandle(handleOf(file))) return true;
  noteFailure();
  return false;
}

bool seekFile(FileHandle file, std::int32_t offset) {
  if (SetFilePointer(handleOf(file), offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER)
    return true;
  noteFailure();
  return false;
}

int readFile(FileHandle file, void* buffer, int count) {
  DWORD read = 0;
  if (ReadFile(handleOf(file), buffer, static_cast<DWORD>(count), &read, nullptr))
    return static_cast<int>(read);
  noteFailure();
  return -1;
}

int writeFile(FileHandle file, const void* buffer, int count) {
  DWORD written = 0;
  if (WriteFile(handleOf(file), buffer, static_cast<DWORD>(count), &written, nullptr))
    return static_cast<int>(written);
  noteFailure();
  return -1;
}

bool flushFile(FileHandle file) {
  if (FlushFileBuffers(handleOf(file))) return true;
  noteFailure();
  return false;
}

bool deleteFile(const std::string& path) {
  if (DeleteFileA(path.c_str())) return true;
  noteFailure();
  return false;
}

namespace {
// Clears what an earlier save cut short, or another program, left at a temporary name: a
// file (a link goes, never the file it names), a read-only file, an empty folder.
void clearTemporaryName(const std::string& path) {
  if (DeleteFileA(path.c_str()) || RemoveDirectoryA(path.c_str())) return;
  if (SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL)) DeleteFileA(path.c_str());
}

bool writeWhole(HANDLE file, const void* bytes, std::size_t size) {
  DWORD written = 0;
  if (!WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr)) return false;
  if (written != size) {
    SetLastError(ERROR_DISK_FULL);
    return false;
  }
  return FlushFileBuffers(file);
}

// Writes the contents to `fresh`, made afresh (CREATE_NEW: never an existing file or link
// that another program put there), and moves it over `path`.
bool replaceThrough(const std::string& fresh, const std::string& path, const void* bytes,
                    std::size_t size) {
  clearTemporaryName(fresh);
  HANDLE file = CreateFileA(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool whole = writeWhole(file, bytes, size);
  whole = CloseHandle(file) && whole;
  if (whole &&
      MoveFileExA(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  const DWORD cause = GetLastError();
  DeleteFileA(fresh.c_str());
  SetLastError(cause);
  return false;
}
}  // namespace

// Never written in place: a save that stops half way, however, leaves the old file whole.
// A second temporary name serves when another program holds the first.
bool replaceFileContents(const std::string& path, const void* bytes, std::size_t size) {
  if (replaceThrough(path + ".new", path, bytes, size) ||
      replaceThrough(path + ".ne2", path, bytes, size))
    return true;
  noteFailure();
  return false;
}

}  // namespace pellix::platform
