// The host implementation of the file calls, over POSIX files, with the fault injector:
// each call asks injectFault first, which counts it and tells whether it is to fail.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "test_platform.h"

namespace pellix::platform {

namespace {
FileError g_lastError;

void noteErrno() {
  g_lastError.missing = errno == ENOENT;
  g_lastError.reason = std::strerror(errno);
}

void noteInjected() {
  g_lastError.missing = false;
  g_lastError.reason = "injected fault";
}

// Counts the call; true when the injector makes it fail.
bool injectFault(testing::FileCall call) {
  testing::FileFaults& faults = testing::world().fileFaults;
  faults.log.push_back(call);
  const int number = ++faults.calls;
  const bool numbered =
      faults.failingCall != 0 &&
      (number == faults.failingCall || (faults.failFromThere && number > faults.failingCall));
  const bool fails = numbered || faults.failingKinds.count(call) != 0;
  if (!fails) return false;
  faults.fired = true;
  noteInjected();
  return true;
}

int fd(FileHandle file) { return static_cast<int>(file); }

FileHandle openHost(const std::string& path, int flags, testing::FileCall call) {
  if (injectFault(call)) return FILE_ERROR;
  const int file = ::open(testing::hostPath(path).c_str(), flags, 0644);
  if (file < 0) noteErrno();
  return file < 0 ? FILE_ERROR : file;
}
}  // namespace

FileError lastFileError() { return g_lastError; }

FileHandle openFileReadWrite(const std::string& path) {
  return openHost(path, O_RDWR, testing::FileCall::Open);
}

FileHandle openFileRead(const std::string& path) {
  return openHost(path, O_RDONLY, testing::FileCall::Open);
}

FileHandle createNewFile(const std::string& path) {
  return openHost(path, O_RDWR | O_CREAT | O_EXCL, testing::FileCall::Create);
}

// A failed close still releases the descriptor, as CloseHandle does.
bool closeFile(FileHandle file) {
  const bool injected = injectFault(testing::FileCall::Close);
  if (::close(fd(file)) != 0) {
    noteErrno();
    return false;
  }
  return !injected;
}

bool seekFile(FileHandle file, std::int32_t offset) {
  if (injectFault(testing::FileCall::Seek)) return false;
  if (::lseek(fd(file), offset, SEEK_SET) >= 0) return true;
  noteErrno();
  return false;
}

int readFile(FileHandle file, void* buffer, int count) {
  if (injectFault(testing::FileCall::Read)) return -1;
  const auto read = ::read(fd(file), buffer, static_cast<std::size_t>(count));
  if (read < 0) noteErrno();
  return static_cast<int>(read);
}

int writeFile(FileHandle file, const void* buffer, int count) {
  if (injectFault(testing::FileCall::Write)) {
    if (!testing::world().fileFaults.shortWrite) return -1;
    count /= 2;
    const auto written = ::write(fd(file), buffer, static_cast<std::size_t>(count));
    return static_cast<int>(written < 0 ? 0 : written);
  }
  const auto written = ::write(fd(file), buffer, static_cast<std::size_t>(count));
  if (written < 0) noteErrno();
  return static_cast<int>(written);
}

bool flushFile(FileHandle file) {
  if (injectFault(testing::FileCall::Flush)) return false;
  if (::fsync(fd(file)) == 0) return true;
  noteErrno();
  return false;
}

bool deletePlainFile(const std::string& path, const std::string& identity) {
  if (injectFault(testing::FileCall::Delete)) return false;
  const std::string host = testing::hostPath(path);
  struct stat status {};
  if (::lstat(host.c_str(), &status) == 0 &&
      (!S_ISREG(status.st_mode) || status.st_nlink != 1 ||
       (!identity.empty() &&
        identity != std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino)))) {
    g_lastError = {false, "not a plain file of one name"};
    return false;
  }
  if (::unlink(host.c_str()) == 0) return true;
  noteErrno();
  return false;
}

// A start's looks at a file that is gone take no time here; the tests count them.
void pause(unsigned) {
  ++testing::world().pauses;
  if (testing::world().onPause) testing::world().onPause();
}

// As on Windows under Wine: a symbolic link at the name is followed, and the file's final
// path (every link followed) tells where the write would go.
bool openFileFacts(FileHandle file, OpenFileFacts& facts) {
  if (injectFault(testing::FileCall::Facts)) return false;
  struct stat status {};
  if (::fstat(fd(file), &status) != 0) {
    noteErrno();
    return false;
  }
  facts.identity = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  char final[4096] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd(file));
  const auto length = ::readlink(link.c_str(), final, sizeof final - 1);
  facts.finalPath = length > 0 ? std::string(final, static_cast<std::size_t>(length)) : "";
  facts.links = static_cast<unsigned>(status.st_nlink);
  facts.link = false;
  facts.folder = S_ISDIR(status.st_mode);
  return true;
}

std::string fileIdentity(const std::string& path) {
  struct stat status {};
  if (::stat(testing::hostPath(path).c_str(), &status) != 0) return {};
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

FileHandle openFileForWriting(const std::string& path, bool& created) {
  created = false;
  if (injectFault(testing::FileCall::Stream)) return FILE_ERROR;
  const std::string host = testing::hostPath(path);
  int file = ::open(host.c_str(), O_WRONLY);
  if (file < 0 && errno == ENOENT) {
    file = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    created = file >= 0;
  }
  if (file < 0) noteErrno();
  return file < 0 ? FILE_ERROR : file;
}

bool truncateFile(FileHandle file) {
  if (injectFault(testing::FileCall::Write)) return false;
  if (::ftruncate(fd(file), 0) == 0 && ::lseek(fd(file), 0, SEEK_SET) == 0) return true;
  noteErrno();
  return false;
}

bool seekFileEnd(FileHandle file) {
  if (injectFault(testing::FileCall::Seek)) return false;
  if (::lseek(fd(file), 0, SEEK_END) >= 0) return true;
  noteErrno();
  return false;
}

bool deleteOpenFile(FileHandle file) {
  if (injectFault(testing::FileCall::Delete)) return false;
  OpenFileFacts facts;
  if (openFileFacts(file, facts) && ::unlink(facts.finalPath.c_str()) == 0) return true;
  noteErrno();
  return false;
}

const char* textLineEnd() { return "\n"; }

// All the keys or none, as the whole replacement of the file on Windows.
bool writeProfileKeys(const std::string& path, const std::vector<ProfileKey>& written) {
  if (testing::world().profileWriteFails) {
    g_lastError = {false, "There is not enough space on the disk"};
    return false;
  }
  for (const ProfileKey& entry : written) {
    testing::world().profileWrites.push_back({path, entry.section, entry.key, entry.value});
    auto& keys = testing::world().profiles[path][entry.section];
    bool found = false;
    for (auto& [k, v] : keys)
      if (k == entry.key) {
        v = entry.value;
        found = true;
      }
    if (!found) keys.emplace_back(entry.key, entry.value);
  }
  return true;
}

// As on Windows: the bytes go to a file made afresh at a temporary name and are moved over the
// file; a second temporary name serves when the first cannot be had. What sits at a temporary
// name is removed only when it is a plain file of one name. Either the file is replaced whole
// or it is left as it was.
bool replaceFileContents(const std::string& path, const void* bytes, std::size_t size) {
  if (testing::world().replaceFileFails) {
    g_lastError = {false, "replacement refused"};
    return false;
  }
  if (injectFault(testing::FileCall::Replace)) return false;
  const std::string target = testing::hostPath(path);
  for (const char* suffix : {".new", ".ne2"}) {
    const std::string fresh = target + suffix;
    struct stat left {};
    if (::lstat(fresh.c_str(), &left) == 0 &&
        (!S_ISREG(left.st_mode) || left.st_nlink != 1 || ::unlink(fresh.c_str()) != 0))
      continue;
    const int file = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (file < 0) continue;
    const bool whole = ::write(file, bytes, size) == static_cast<ssize_t>(size);
    if (::close(file) == 0 && whole && std::rename(fresh.c_str(), target.c_str()) == 0)
      return true;
    noteErrno();
    ::unlink(fresh.c_str());
  }
  noteErrno();
  return false;
}

}  // namespace pellix::platform
