// CcRoot and the file helpers of the system tests.
#include "cc_root.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace pellix::systest {

namespace {

// Gives the folder without its final backslash, because joinPath puts one in front of each name it
// adds.
std::string windowsTempFolder() {
  char buffer[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathA(sizeof buffer, buffer);
  // A result above MAX_PATH is the size the call would have needed, not a count of characters
  // written, so it must be refused before the string is built from it.
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPathA failed");
  std::string path(buffer, length);
  if (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

// `pattern` is a printf format that takes exactly one int. With "dev_%03d.ini", device 7 gives
// "dev_007.ini"; the result is cut at 31 characters.
std::string deviceFileName(const char* pattern, int device) {
  char name[32];
  std::snprintf(name, sizeof name, pattern, device);
  return name;
}

}  // namespace

// CreateDirectoryA fails on a name that exists, so success proves that the folder is new and this
// object's own. The process id keeps test programs that run side by side apart, the counter the
// objects within one program. Only the last level is created, so `parent` must exist.
CcRoot::CcRoot(std::string system, const std::string& parent) : system_(std::move(system)) {
  static std::atomic<int> counter{0};
  const std::string temp = parent.empty() ? windowsTempFolder() : parent;
  // A name left behind by an earlier process with the same id costs one attempt, and the next
  // takes the following number. Other failures are retried in the same way until the 100 attempts
  // are used up.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "pellix-systest-%lu-%d",
                  static_cast<unsigned long>(GetCurrentProcessId()), counter++);
    root_ = joinPath(temp, name);
    if (CreateDirectoryA(root_.c_str(), nullptr)) return;
  }
  throw std::runtime_error("cannot create a temporary CC_ROOT under " + temp);
}

CcRoot::~CcRoot() {
  // The error goes into a code that nobody reads, so a file that cannot be deleted leaves remains
  // on disk instead of throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(root_), ignored);
}

std::string CcRoot::configDir() const {
  return joinPath(joinPath(joinPath(root_, system_), "config"), "system");
}

std::string CcRoot::dataDir() const { return joinPath(joinPath(root_, system_), "data"); }

std::string CcRoot::iniPath(int device) const {
  return joinPath(configDir(), deviceFileName("dev_%03d.ini", device));
}

std::string CcRoot::datPath(int device) const {
  return joinPath(dataDir(), deviceFileName("DEV_%03d.DAT", device));
}

std::string CcRoot::lckPath(int device) const {
  return joinPath(dataDir(), deviceFileName("DEV_%03d.LCK", device));
}

// Parents come first, since createFolder makes one level at a time. It accepts folders that exist,
// so this may be called again.
void CcRoot::createStandardFolders() const {
  createFolder(joinPath(root_, system_));
  createFolder(joinPath(joinPath(root_, system_), "config"));
  createFolder(configDir());
  createFolder(dataDir());
}

std::string joinPath(const std::string& folder, const std::string& name) {
  return folder + "\\" + name;
}

void createFolder(const std::string& path) {
  if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    throw std::runtime_error("cannot create folder " + path);
}

std::optional<Bytes> readFileBytes(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  Bytes bytes;
  std::uint8_t chunk[65536];
  DWORD got = 0;
  // A successful read of 0 bytes marks the end of the file. An empty file therefore gives an empty
  // vector, not nullopt.
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  CloseHandle(file);
  return bytes;
}

std::optional<std::string> readFileText(const std::string& path) {
  auto bytes = readFileBytes(path);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::vector<std::string> readFileLines(const std::string& path) {
  std::vector<std::string> lines;
  const std::string text = readFileText(path).value_or("");
  std::size_t start = 0;
  // A line counts once its LF is there: "a\r\nb" gives only "a".
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void writeFileBytes(const std::string& path, const Bytes& bytes) {
  // Share mode 0 makes the call fail while another handle to the file is open. CREATE_ALWAYS drops
  // any earlier content.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
  DWORD written = 0;
  const BOOL ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  // Closed before the check, so that the throw does not leak the handle.
  CloseHandle(file);
  if (!ok || written != bytes.size()) throw std::runtime_error("cannot write " + path);
}

std::string contentSummary(const std::string& path) {
  const auto bytes = readFileBytes(path);
  if (!bytes) return "missing";
  // On an empty file the search also stops at end(), which gives "0 zero bytes".
  const auto nonZero = std::find_if(bytes->begin(), bytes->end(), [](std::uint8_t b) { return b; });
  const std::string size = std::to_string(bytes->size());
  if (nonZero == bytes->end()) return size + " zero bytes";
  return size + " bytes, the first non-zero at " + std::to_string(nonZero - bytes->begin());
}

std::vector<std::string> folderEntries(const std::string& path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(joinPath(path, "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  // The order of the search depends on the file system. This one compares bytes, so capitals come
  // first: "DEV_007.DAT" stands before "dev_007.ini".
  std::sort(names.begin(), names.end());
  return names;
}

void writeProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value) {
  // `path` must be a full path, as Windows looks for a bare file name in its own folder.
  if (!WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path.c_str()))
    throw std::runtime_error("cannot write the profile " + path);
}

std::vector<std::string> iniLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    // A last line without CRLF is kept. "[a]\r\n\r\nb=1" has 10 characters: "[a]" ends at 3, the
    // empty line at 5 is skipped, "b=1" runs from 7 to 10, and start = 12 ends the loop.
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace pellix::systest
