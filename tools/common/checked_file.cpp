// Files written through checked handles (see checked_file.h).
#include "checked_file.h"

#include <fcntl.h>
#include <io.h>

#include <vector>

namespace pellix::tools {

namespace {
// Opens, renames and deletes files through their handles, so that a check and the step after it
// concern the same file even if its name changes hands in between. openOutputFile opens without
// cutting, checks with isPlainFileNamed, and only then cuts or moves to the end and wraps the
// handle in a C stream. renameOutputFile makes the same check before it calls renameOpenFile.
// These two report failure in error, with the Windows code turned into text, or into its bare
// number when the system has no text for it.
std::string reason(DWORD code) {
  char text[256] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  return length == 0 ? "error " + std::to_string(code) : std::string(text, length);
}

std::string lastName(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
}  // namespace

bool isPlainFileNamed(HANDLE file, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  // The reparse attribute shows only because the callers here open with
  // FILE_FLAG_OPEN_REPARSE_POINT; otherwise the handle would be the link's target.
  if (!GetFileInformationByHandle(file, &info) || info.nNumberOfLinks != 1 ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    return false;
  char final[MAX_PATH * 4] = {};
  const DWORD length = GetFinalPathNameByHandleA(file, final, sizeof final, FILE_NAME_NORMALIZED);
  if (length == 0 || length >= sizeof final) return false;
  // Only the last names are compared, ignoring case, because the final path carries a prefix and
  // resolved directories. A path ending in an 8.3 short name fails, as the normalized name is the
  // long one.
  return lstrcmpiA(lastName(std::string(final, length)).c_str(), lastName(path).c_str()) == 0;
}

bool renameOpenFile(HANDLE file, const std::string& path) {
  char full[MAX_PATH * 4] = {};
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) return false;
  const std::string target = std::string("\\??\\") + full;
  const int characters = MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, nullptr, 0);
  if (characters <= 1) return false;
  const std::size_t nameBytes = static_cast<std::size_t>(characters - 1) * sizeof(WCHAR);
  // The structure ends in a name of variable length, so it is built in a larger block; zero
  // filling leaves its root directory null.
  std::vector<unsigned char> block(sizeof(FILE_RENAME_INFO) + nameBytes + sizeof(WCHAR), 0);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(block.data());
  rename->ReplaceIfExists = TRUE;
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, rename->FileName, characters);
  return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(block.size()));
}

bool deleteOpenFile(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

std::FILE* openOutputFile(const std::string& path, bool fresh, std::string& error) {
  const auto open = [&](DWORD access) {
    // Deletion is not shared, so the stream must be closed before renameOutputFile can open the
    // same file.
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  HANDLE file = open(GENERIC_WRITE | DELETE);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    file = open(GENERIC_WRITE);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot open '" + path + "': " + reason(GetLastError());
    return nullptr;
  }
  // OPEN_ALWAYS reports through the last error whether the file existed, so this must be read
  // before another call changes it.
  const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
  // A device (NUL, a console, Wine's /dev/full) has no links and no second names.
  if (GetFileType(file) == FILE_TYPE_DISK && !isPlainFileNamed(file, path)) {
    if (created) deleteOpenFile(file);
    CloseHandle(file);
    error = "'" + path + "' is a link or has another name: it is not written through";
    return nullptr;
  }
  LARGE_INTEGER none{};
  // The pointer is still at 0 after opening, so setting the end there empties the file.
  const bool placed = fresh ? SetEndOfFile(file) != 0
                            : SetFilePointerEx(file, none, nullptr, FILE_END) != 0;
  const int descriptor =
      placed ? _open_osfhandle(reinterpret_cast<intptr_t>(file), fresh ? _O_BINARY : _O_APPEND | _O_BINARY)
             : -1;
  if (descriptor < 0) {
    error = "cannot open '" + path + "': " + reason(GetLastError());
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(descriptor, fresh ? "wb" : "ab");
  if (stream == nullptr) {
    error = "cannot open '" + path + "'";
    // The descriptor owns the handle by now, so closing it closes both; CloseHandle is right only
    // before that.
    _close(descriptor);
  }
  return stream;
}

bool renameOutputFile(const std::string& from, const std::string& to, std::string& error) {
  HANDLE file = CreateFileA(from.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot open '" + from + "': " + reason(GetLastError());
    return false;
  }
  bool renamed = isPlainFileNamed(file, from);
  if (!renamed)
    error = "'" + from + "' is a link or has another name: it is not moved";
  else if (!(renamed = renameOpenFile(file, to)))
    error = "cannot rename '" + from + "' to '" + to + "': " + reason(GetLastError());
  CloseHandle(file);
  return renamed;
}

}  // namespace pellix::tools
