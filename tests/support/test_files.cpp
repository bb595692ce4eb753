// The host implementation of the file calls, over POSIX files, with the fault injector:
// each call asks injectFault first, which counts it and tells whether it is to fail.
#include <fcntl.h>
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

bool deleteFile(const std::string& path) {
  if (injectFault(testing::FileCall::Delete)) return false;
  if (::unlink(testing::hostPath(path).c_str()) == 0) return true;
  noteErrno();
  return false;
}

std::FILE* openStream(const std::string& path, const char* mode) {
  if (injectFault(testing::FileCall::Stream)) return nullptr;
  return std::fopen(testing::hostPath(path).c_str(), mode);
}

// As on Windows: the bytes go to a temporary name and are moved over the file; a second
// temporary name serves when the first cannot be had. Either the file is replaced whole or
// it is left as it was.
bool replaceFileContents(const std::string& path, const void* bytes, std::size_t size) {
  if (testing::world().replaceFileFails) {
    g_lastError = {false, "replacement refused"};
    return false;
  }
  if (injectFault(testing::FileCall::Replace)) return false;
  const std::string target = testing::hostPath(path);
  for (const char* suffix : {".new", ".ne2"}) {
    const std::string fresh = target + suffix;
    std::FILE* file = std::fopen(fresh.c_str(), "wb");
    if (!file) continue;
    const bool whole = std::fwrite(bytes, 1, size, file) == size;
    if (std::fclose(file) == 0 && whole && std::rename(fresh.c_str(), target.c_str()) == 0)
      return true;
    noteErrno();
    std::remove(fresh.c_str());
  }
  noteErrno();
  return false;
}

}  // namespace pellix::platform
