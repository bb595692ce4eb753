// pellixctl trace: a passive monitor of the drivers' debug trace. It listens to the debug
// output as DebugView does (the DBWIN_BUFFER shared memory with its two events: a writer
// waits for DBWIN_BUFFER_READY, writes its process id and text, and sets DBWIN_DATA_READY)
// and prints each driver's lines as
//   2024-05-06 14:03:27.118 dev=5 pid=288 <ID>-Trying to attach to Tolm
// The driver's own lines carry no device number: it is learnt from the process id, through
// the drivers' windows and the device table. A line of a process that has no driver window
// yet (a driver's first lines come before its window) waits up to LOOKUP_GRACE_MS for it,
// then goes out with dev=?; lines of other programs that do not look like trace lines are
// left out. A line that no Pellix driver wrote (its process has no driver window and does
// not run pellix.exe) is marked "[not a Pellix driver]", and every text is printed with its
// control characters escaped (\xHH), so that no text can forge a line. Writers wait for us,
// so each text is copied out and the buffer given back at once. While pellixwatch runs it
// holds the debug output, and the trace follows its log instead (followWatchLog).
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "checked_file.h"
#include "commands.h"
#include "debug_listener.h"
#include "driver_census.h"
#include "driver_command.h"
#include "output.h"
#include "watch_link.h"

namespace pellix::tools {
namespace {

constexpr DWORD LOOKUP_GRACE_MS = 2000;
constexpr DWORD POLL_MS = 100;
constexpr unsigned long long DEFAULT_MAX_SIZE = 10000000;
constexpr char TRACE_PREFIX[] = "<ID>-";

volatile LONG g_stop = 0;

BOOL WINAPI onConsoleEvent(DWORD) {
  InterlockedExchange(&g_stop, 1);
  return TRUE;
}

using Caught = CaughtText;

// The devices of driver processes, refreshed from the windows when a process is unknown.
class ProcessDevices {
 public:
  std::optional<int> deviceOf(DWORD processId) {
    auto found = known_.find(processId);
    if (found != known_.end()) return found->second;
    const ULONGLONG now = GetTickCount64();
    if (now - refreshedAt_ >= POLL_MS) {
      refreshedAt_ = now;
      for (const DriverSeen& seen : findAllDrivers())
        if (seen.alive && seen.device >= 0) known_[seen.processId] = seen.device;
    }
    found = known_.find(processId);
    return found != known_.end() ? std::optional<int>(found->second) : std::nullopt;
  }

 private:
  std::map<DWORD, int> known_;
  ULONGLONG refreshedAt_ = 0;
};

// Where the lines go: stdout, or a file that is rolled over at a size.
class Sink {
 public:
  Sink(std::string path, unsigned long long maxSize) : path_(std::move(path)), maxSize_(maxSize) {}
  ~Sink() {
    if (file_ != nullptr) std::fclose(file_);
  }
  // The close of the file, checked: what the system could not write out shows here.
  bool close(std::string& error) {
    if (file_ == nullptr) return true;
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) == 0) return true;
    error = "cannot write the trace file '" + path_ + "': " + std::strerror(errno);
    return false;
  }
  bool open(std::string& error) {
    if (path_.empty()) return true;
    std::string why;
    file_ = openOutputFile(path_, false, why);
    if (file_ == nullptr) {
      error = "cannot write the trace file '" + path_ + "' (" + why + ")";
      return false;
    }
    std::fseek(file_, 0, SEEK_END);
    size_ = static_cast<unsigned long long>(std::ftell(file_));
    return true;
  }
  // False, with `error` set, when the line could not go into the file.
  bool write(const std::string& line, std::string& error) {
    if (file_ == nullptr) {
      // Once stdout fails the trace has nowhere to go: it ends, and main says why.
      if (writeOutput(line)) return true;
      error = "the trace's output cannot be written";
      return false;
    }
    // Lines written to a file that was deleted under us, or whose folder was removed, are
    // lost: the file is made again, or the trace fails.
    if (GetFileAttributesA(path_.c_str()) == INVALID_FILE_ATTRIBUTES && !reopen(false, error))
      return false;
    if (size_ > 0 && size_ + line.size() > maxSize_ && !rollOver(error)) return false;
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) {
      error = "cannot write the trace file '" + path_ + "': " + std::strerror(errno);
      return false;
    }
    size_ += line.size();
    return true;
  }

 private:
  // The file opened again, checked on its handle (checked_file.h): cut afresh (`fresh`) or
  // appended to.
  bool reopen(bool fresh, std::string& error) {
    if (file_ != nullptr) std::fclose(file_);
    std::string why;
    file_ = openOutputFile(path_, fresh, why);
    size_ = 0;
    if (file_ == nullptr) error = "cannot write the trace file '" + path_ + "' any more (" + why + ")";
    return file_ != nullptr;
  }
  bool rollOver(std::string& error) {
    std::fclose(file_);
    file_ = nullptr;  // closed before the rename, which an open file would stop
    const std::string older = path_ + ".1";
    // Opening F afresh while it was not moved aside (another program holds F.1 open, say)
    // would empty it of the lines it holds.
    // Moved by its own handle, once checked to be the plain file of that name: a link that
    // another program put at the name is never moved, nor the file it leads to.
    std::string why;
    if (!renameOutputFile(path_, older, why)) {
      error = "cannot roll the trace file '" + path_ + "' over to '" + older + "' (" + why + ")";
      return false;
    }
    return reopen(true, error);
  }

  std::string path_;
  unsigned long long maxSize_;
  std::FILE* file_ = nullptr;
  unsigned long long size_ = 0;
};

// Whether the process runs pellix.exe: a driver's first lines come before its window, and
// one whose start failed may have none.
bool runsDriver(DWORD processId) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process == nullptr) return false;
  char path[MAX_PATH * 2] = {};
  DWORD length = sizeof path;
  const bool named = QueryFullProcessImageNameA(process, 0, path, &length) != 0;
  CloseHandle(process);
  if (!named) return false;
  const char* name = std::strrchr(path, '\\');
  return _stricmp(name != nullptr ? name + 1 : path, "pellix.exe") == 0;
}

// The text as one printable line: control characters (below 0x20, 0x7F, and 0x80-0x9F,
// which some terminals take as controls too) as \xHH, so that no text can end its line and
// forge another, or move a terminal's cursor.
std::string escapedText(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string formatLine(const Caught& line, std::optional<int> device, bool fromDriver) {
  char head[96];
  const SYSTEMTIME& t = line.localTime;
  std::snprintf(head, sizeof head, "%04u-%02u-%02u %02u:%02u:%02u.%03u dev=%s pid=%lu ", t.wYear,
                t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds,
                device ? std::to_string(*device).c_str() : "?",
                static_cast<unsigned long>(line.processId));
  std::string text = line.text;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // A line of a process that is no Pellix driver is marked, however much it looks like one.
  return head + std::string(fromDriver ? "" : "[not a Pellix driver] ") + escapedText(text) + "\n";
}

// While pellixwatch holds the debug output its log has every driver's lines, so the trace
// follows that file from its end, as `tail -f` does, and passes on the lines of the devices
// asked for (the log's own line form: "... dev=005 pid=288 <ID>-..."). The file is held open
// from before it is rolled over until the trace has read it to its end and opened the next:
// the watch does not roll its log over again while pellixwatch.log.1 is open in another
// program, so the next file cannot be moved aside and replaced before the trace opened it,
// however fast the lines come. Each roll-over seen: the rest of the moved file is read, then
// the new file from its start.
class LogFollower {
 public:
  explicit LogFollower(std::string path) : path_(std::move(path)) {}
  ~LogFollower() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  bool openAtEnd() {
    file_ = openPath();
    if (file_ == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    GetFileSizeEx(file_, &size);
    SetFilePointerEx(file_, size, nullptr, FILE_BEGIN);
    return true;
  }
  // The whole lines that came since the last call.
  std::vector<std::string> lines() {
    std::vector<std::string> whole;
    readInto(whole);
    while (moveToNext(whole)) readInto(whole);
    return whole;
  }

 private:
  HANDLE openPath() const {
    return CreateFileA(path_.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  void readInto(std::vector<std::string>& whole) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      partial_.append(buffer, got);
      for (size_t end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
        whole.push_back(partial_.substr(0, end + 1));
        partial_.erase(0, end + 1);
      }
    }
  }
  // When the path names another file than the one open (the log was rolled over): the open
  // one is read to its end, which it has (the watch wrote its last line before moving it),
  // and the new one is read from then on. The old one is let go only once the new one is open.
  bool moveToNext(std::vector<std::string>& whole) {
    HANDLE next = openPath();
    if (next == INVALID_HANDLE_VALUE) return false;  // between the move and the new file
    // The file index alone: both are in one folder, and Wine's volume serial number is not
    // always the same from one call to the next.
    BY_HANDLE_FILE_INFORMATION ours{}, theirs{};
    const bool differ = GetFileInformationByHandle(file_, &ours) &&
                        GetFileInformationByHandle(next, &theirs) &&
                        (ours.nFileIndexLow != theirs.nFileIndexLow ||
                         ours.nFileIndexHigh != theirs.nFileIndexHigh);
    if (!differ) {
      CloseHandle(next);
      return false;
    }
    readInto(whole);
    if (!partial_.empty()) whole.push_back(partial_ + "\n");  // never glued to the next file's
    partial_.clear();
    CloseHandle(file_);
    file_ = next;
    return true;
  }

  std::string path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::string partial_;
};

// The device of a line of the watch's log ("dev=005"), if it names one.
std::optional<int> logLineDevice(const std::string& line) {
  const size_t at = line.find(" dev=");
  int device = 0;
  if (at == std::string::npos || std::sscanf(line.c_str() + at, " dev=%d", &device) != 1)
    return std::nullopt;
  return device;
}

int followWatchLog(const std::string& path, const std::set<int>& devices, Sink& sink) {
  LogFollower follower(path);
  if (!follower.openAtEnd()) return failure("cannot read the fleet watch's log '" + path + "'");
  std::fprintf(stderr,
               "pellixctl: pellixwatch holds the debug output; following its log %s; Ctrl-C "
               "ends\n",
               path.c_str());
  std::string error;
  while (InterlockedCompareExchange(&g_stop, 0, 0) == 0) {
    for (const std::string& line : follower.lines()) {
      const auto device = logLineDevice(line);
      const bool wanted = devices.empty() || (device && devices.count(*device) != 0);
      if (wanted && !sink.write(line, error)) return failure(error + "; the trace ends");
    }
    Sleep(POLL_MS);
  }
  return EXIT_OK;
}

}  // namespace

int runTrace(const Invocation& in) {
  std::set<int> devices;
  for (size_t i = 0; i < in.words.size(); ++i) {
    auto dev = number("trace", in.words, i, "DEV", 0, INT_MAX);
    if (!dev) return EXIT_USAGE;
    devices.insert(static_cast<int>(*dev));
  }
  unsigned long long maxSize = DEFAULT_MAX_SIZE;
  if (in.has("--max-size")) {
    auto size = parseNumber(in.options.at("--max-size"), 1000, LONG_MAX);
    if (!size)
      return usageError("trace", "--max-size must be a number of bytes from 1000 up, not '" +
                                     in.options.at("--max-size") + "'");
    maxSize = static_cast<unsigned long long>(*size);
  }
  const std::string path = in.has("--file") ? in.options.at("--file") : "";
  Sink sink(path, maxSize);
  DebugListener listener;
  std::string error;
  bool taken = false;
  if (!sink.open(error)) return failure(error);
  if (path.empty() && outputAbsent())
    return failure("there is no standard output and no --file: the trace would go nowhere");
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  if (!listener.open(error, &taken)) {
    auto watchLog = taken ? askWatch(WATCH_LOG_PATH, "", 5000) : std::nullopt;
    return watchLog ? followWatchLog(watchLog->text, devices, sink) : failure(error);
  }
  std::fprintf(stderr, "pellixctl: tracing %s; Ctrl-C ends\n",
               devices.empty() ? "every device" : "the devices given");
  listener.start();

  ProcessDevices processes;
  std::deque<Caught> waiting;
  while (InterlockedCompareExchange(&g_stop, 0, 0) == 0) {
    if (auto caught = listener.next(POLL_MS)) waiting.push_back(std::move(*caught));
    // In arrival order: a line waits only while its process's device may still show up.
    while (!waiting.empty()) {
      const Caught& head = waiting.front();
      auto device = processes.deviceOf(head.processId);
      const bool traceLine = head.text.rfind(TRACE_PREFIX, 0) == 0;
      if (!device && traceLine && GetTickCount64() - head.at < LOOKUP_GRACE_MS) break;
      const bool wanted =
          devices.empty() ? (device || traceLine) : (device && devices.count(*device) != 0);
      const bool fromDriver = device.has_value() || runsDriver(head.processId);
      if (wanted && !sink.write(formatLine(head, device, fromDriver), error))
        return failure(error + "; the trace ends");
      waiting.pop_front();
    }
  }
  if (!sink.close(error)) return failure(error);
  return EXIT_OK;
}

}  // namespace pellix::tools
