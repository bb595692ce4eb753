// Reading a file shared in every mode (see shared_read.h).
#include "shared_read.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "checked_file.h"

namespace pellix::tools {

// The system's text for an error code.
std::string reasonOf(unsigned long code) {
  char text[256] = {};
  // No arguments are passed for placeholders such as %1, so they must stay in the text as they
  // are. A length of 0 means no text was obtained, and the number alone is returned.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  const std::string number = "error " + std::to_string(code);
  return length == 0 ? number : std::string(text, length) + " (" + number + ")";
}

std::optional<std::string> readShared(const std::string& path, std::uint64_t limit,
                                      std::uint64_t& size, std::string& error) {
  // An open fails with a sharing violation when another handle holds write or delete access that
  // these flags do not allow, so dropping one would shut out files in use.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot open '" + path + "': " + reasonOf(GetLastError());
    return std::nullopt;
  }
  // A read error is put into words in there, before CloseHandle can change the last error code.
  auto bytes = readOpenFile(file, path, limit, size, error);
  CloseHandle(file);
  return bytes;
}

std::optional<std::string> readOpenFile(void* handle, const std::string& path,
                                        std::uint64_t limit, std::uint64_t& size,
                                        std::string& error) {
  const HANDLE file = handle;
  std::string bytes;
  size = 0;
  std::vector<char> chunk(64 * 1024);
  DWORD got = 0;
  LARGE_INTEGER start{};
  // The handle may have been read from already, so its file pointer is moved back first.
  bool failed = !SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
  // The whole file is read to learn its size; at most `limit` bytes are kept.
  while (!failed &&
         !(failed = !ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) &&
         got > 0) {
    size += got;
    // With a limit of 100,000, the first chunk of 65,536 bytes is kept whole, the second finds
    // room for 34,464, and later ones add only to size.
    const std::uint64_t room = limit - std::min<std::uint64_t>(limit, bytes.size());
    bytes.append(chunk.data(), static_cast<size_t>(std::min<std::uint64_t>(got, room)));
  }
  if (failed) {
    error = "cannot read '" + path + "': " + reasonOf(GetLastError());
    return std::nullopt;
  }
  return bytes;
}

NewFile::~NewFile() { discard(); }

// Deleting works through the handle, so it comes before the close. The null left behind makes a
// second call do nothing.
void NewFile::discard() {
  if (handle_ == nullptr) return;
  deleteOpenFile(handle_);
  CloseHandle(handle_);
  handle_ = nullptr;
}

bool NewFile::write(const std::string& path, const std::string& bytes, std::string& error) {
  discard();
  path_ = path;
  // CREATE_NEW fails if the name exists, DELETE access lets the handle delete or rename the file,
  // and share mode 0 keeps others from opening it meanwhile.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, 0,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot create '" + path + "': " + reasonOf(GetLastError());
    return false;
  }
  // Stored before the check, so that discard can reach the file if the check fails.
  handle_ = file;
  if (!isPlainFileNamed(file, path)) {
    error = "cannot create '" + path + "': another file took its name";
    discard();
    return false;
  }
  DWORD written = 0;
  const bool whole =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size() && FlushFileBuffers(file);
  if (whole) return true;
  // Taken before discard, whose own calls may replace the code.
  DWORD cause = GetLastError();
  if (written != bytes.size() && cause == 0) cause = ERROR_DISK_FULL;
  error = "cannot write '" + path + "': " + reasonOf(cause);
  discard();
  return false;
}

bool NewFile::nameAs(const std::string& final, std::string& error) {
  if (handle_ == nullptr || !renameOpenFile(handle_, final)) {
    error = "cannot name '" + final + "': " + reasonOf(GetLastError());
    return false;
  }
  const bool closed = CloseHandle(handle_);
  // Cleared even when the close failed: the file has its final name now, and the destructor must
  // not delete it. After a failed rename the handle stays, so the file is still deleted unless a
  // later call names it.
  handle_ = nullptr;
  if (!closed) error = "cannot close '" + final + "': " + reasonOf(GetLastError());
  return closed;
}

}  // namespace pellix::tools
