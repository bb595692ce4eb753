// The driver's own file calls: the slot data files, the lock file, the log files and the INI's
// write-back, through the Win32 file API. A handle is the HANDLE itself, and
// INVALID_HANDLE_VALUE is FILE_ERROR. Every guard on a file is made on its open handle.
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "driver/ini_text.h"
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

namespace {

std::string identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  char text[40];
  wsprintfA(text, "%08lx:%08lx%08lx", info.dwVolumeSerialNumber, info.nFileIndexHigh,
            info.nFileIndexLow);
  return text;
}

// The path the system gives the open file, as a plain drive or UNC path; "" when unknown.
std::string finalPathOf(HANDLE file) {
  char buffer[MAX_PATH * 4] = {};
  const DWORD length =
      GetFinalPathNameByHandleA(file, buffer, sizeof buffer, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= sizeof buffer) return {};
  std::string final(buffer, length);
  if (final.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + final.substr(8);
  if (final.rfind("\\\\?\\", 0) == 0) return final.substr(4);
  return final;
}

bool factsOf(HANDLE file, OpenFileFacts& facts) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  facts.identity = identityOf(info);
  facts.finalPath = finalPathOf(file);
  facts.links = info.nNumberOfLinks;
  facts.link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  facts.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

std::pair<std::string, std::string> splitLastName(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return {".", path};
  return {path.substr(0, cut == 0 || path[cut - 1] == ':' ? cut + 1 : cut), path.substr(cut + 1)};
}

// Whether the open file's final name is `path` itself: the same last name in the same folder.
// A link at that name, which the system follows (as Wine does), leads to another final name.
bool namedItself(const OpenFileFacts& facts, const std::string& path) {
  const auto [finalFolder, finalName] = splitLastName(facts.finalPath);
  const auto [folder, name] = splitLastName(path);
  if (finalName.empty() || lstrcmpiA(finalName.c_str(), name.c_str()) != 0) return false;
  const std::string a = fileIdentity(finalFolder), b = fileIdentity(folder);
  return !a.empty() && a == b;
}

// Whether the open file is a plain file of one name that `path` names itself: no link at that
// name (opened as itself, or followed to another name) and no second name.
bool isPlainFileNamed(HANDLE file, const std::string& path) {
  OpenFileFacts facts;
  return factsOf(file, facts) && !facts.link && !facts.folder && facts.links == 1 &&
         namedItself(facts, path);
}

bool dispose(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// Gives the open file (opened with DELETE access) the name `path`, replacing what is there:
// the file of this handle is moved, whatever has become of the name it was made at.
bool renameOpenFile(HANDLE file, const std::string& path) {
  char full[MAX_PATH * 4] = {};
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) return false;
  const std::string target = std::string("\\??\\") + full;
  const int characters = MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, nullptr, 0);
  if (characters <= 1) return false;
  const std::size_t nameBytes = static_cast<std::size_t>(characters - 1) * sizeof(WCHAR);
  std::vector<unsigned char> block(sizeof(FILE_RENAME_INFO) + nameBytes + sizeof(WCHAR), 0);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(block.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, rename->FileName, characters);
  return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(block.size()));
}

// Deletes, by its own handle, what is at `path` when it is a plain file with that one name
// (read-only too) or, with `folders`, an empty folder; anything else (a link, a file with
// another name, a folder with files, something held) stays as it is. Whether it went; `missing`
// tells that nothing was there.
bool removeOwnEntry(const std::string& path, bool folders, bool& missing,
                    const std::string& identity = "") {
  missing = false;
  HANDLE left = CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr);
  if (left == INVALID_HANDLE_VALUE) {
    missing = GetLastError() == ERROR_FILE_NOT_FOUND;
    return false;
  }
  OpenFileFacts facts;
  const bool ours = factsOf(left, facts) && !facts.link &&
                    (facts.folder ? folders : facts.links == 1) && namedItself(facts, path) &&
                    (identity.empty() || identity == facts.identity);
  bool freed = false;
  if (ours) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = facts.folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    freed = dispose(left) ||
            (SetFileInformationByHandle(left, FileBasicInfo, &basic, sizeof basic) && dispose(left));
  }
  const DWORD cause = GetLastError();
  CloseHandle(left);
  if (!freed && !ours) SetLastError(ERROR_FILE_EXISTS);
  if (!freed && ours) SetLastError(cause);
  return freed;
}

// Makes the temporary name `fresh` free: what an earlier save cut short left there goes (see
// removeOwnEntry), anything else stays and the name is not used. Whether the name is free.
bool freeTemporaryName(const std::string& fresh) {
  bool missing = false;
  return removeOwnEntry(fresh, true, missing) || missing;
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

// Writes the contents into a file made afresh at `fresh` (CREATE_NEW: never an existing file
// or a link that another program put there) and held unshared, then moves that file, by its
// handle, over `path`. On failure the file made is deleted by its handle.
bool replaceThrough(const std::string& fresh, const std::string& path, const void* bytes,
                    std::size_t size) {
  if (!freeTemporaryName(fresh)) return false;
  HANDLE file = CreateFileA(fresh.c_str(), GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, 0,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool done = isPlainFileNamed(file, fresh) && writeWhole(file, bytes, size) &&
              renameOpenFile(file, path);
  DWORD cause = GetLastError();
  OpenFileFacts written;
  if (done) done = factsOf(file, written);
  if (!done) dispose(file);
  CloseHandle(file);
  // The file now at `path` must be the one written: a name swapped under the move fails it.
  if (done && fileIdentity(path) != written.identity) {
    done = false;
    cause = ERROR_FILE_INVALID;
  }
  SetLastError(cause);
  return done;
}
}  // namespace

// Never written in place: a save that stops half way, however, leaves the old file whole.
// A second temporary name serves when the first cannot be had.
bool replaceFileContents(const std::string& path, const void* bytes, std::size_t size) {
  if (replaceThrough(path + ".new", path, bytes, size) ||
      replaceThrough(path + ".ne2", path, bytes, size))
    return true;
  noteFailure();
  return false;
}

bool openFileFacts(FileHandle file, OpenFileFacts& facts) {
  if (factsOf(handleOf(file), facts)) return true;
  noteFailure();
  return false;
}

std::string fileIdentity(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  return known ? identityOf(info) : std::string();
}

FileHandle openFileForWriting(const std::string& path, bool& created) {
  created = false;
  const auto open = [&](DWORD access) {
    return CreateFileA(path.c_str(), access, kShareReadWrite, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  // DELETE, so that a file made here and then refused can be removed by this handle; a
  // folder that refuses deletion still takes the write.
  HANDLE file = open(GENERIC_WRITE | DELETE);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    file = open(GENERIC_WRITE);
  if (file == INVALID_HANDLE_VALUE) {
    noteFailure();
    return FILE_ERROR;
  }
  created = GetLastError() != ERROR_ALREADY_EXISTS;
  return reinterpret_cast<FileHandle>(file);
}

bool truncateFile(FileHandle file) {
  if (SetFilePointer(handleOf(file), 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
      SetEndOfFile(handleOf(file)))
    return true;
  noteFailure();
  return false;
}

bool seekFileEnd(FileHandle file) {
  LARGE_INTEGER none{};
  if (SetFilePointerEx(handleOf(file), none, nullptr, FILE_END)) return true;
  noteFailure();
  return false;
}

bool deleteOpenFile(FileHandle file) {
  if (dispose(handleOf(file))) return true;
  noteFailure();
  return false;
}

const char* textLineEnd() { return "\r\n"; }

bool deletePlainFile(const std::string& path, const std::string& identity) {
  bool missing = false;
  if (removeOwnEntry(path, false, missing, identity)) return true;
  noteFailure();
  return false;
}

void pause(unsigned milliseconds) { Sleep(milliseconds); }

// The INI's text is read whole (shared in every mode), the keys are set in it, and the new text
// replaces the file whole.
bool writeProfileKeys(const std::string& path, const std::vector<ProfileKey>& keys) {
  std::string text;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, kShareReadWrite | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) {
    noteFailure();
    return false;
  }
  if (file != INVALID_HANDLE_VALUE) {
    char chunk[16 * 1024];
    DWORD got = 0;
    bool read = true;
    while ((read = ReadFile(file, chunk, sizeof chunk, &got, nullptr)) && got > 0)
      text.append(chunk, got);
    if (!read) noteFailure();
    CloseHandle(file);
    if (!read) return false;
  }
  const auto rewritten = iniTextWithKeys(text, keys);
  if (!rewritten) {
    g_lastError = {false, "its text is not one the driver can write back whole (UTF-16 or a zero byte)"};
    return false;
  }
  if (file != INVALID_HANDLE_VALUE && *rewritten == text) return true;  // nothing changes
  return replaceFileContents(path, rewritten->data(), rewritten->size());
}

}  // namespace pellix::platform
