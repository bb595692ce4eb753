// The fleet's tick: Tolm, windows, probes, ends and starts (see fleet.h).
#include "fleet.h"

#include <algorithm>
#include <cstdio>

#include "driver_window.h"
#include "driver_windows.h"
#include "event_log.h"
#include "messaging/messages.h"
#include "tolm_window.h"

namespace pellix::tools {
namespace {

constexpr DWORD LOCATE_WAIT_MS = 500;
constexpr ULONGLONG LOCATE_PERIOD_MS = 1000;
constexpr DWORD EXIT_TOLM_NOT_FOUND = 2;
constexpr DWORD EXIT_REGISTRATION_REFUSED = 3;
constexpr DWORD EXIT_DATA_FILE = 4;
// The code the watch ends a hung driver with.
constexpr UINT EXIT_ENDED_BY_WATCH = 0xDEAD;
// The tag holds the device in its low 10 bits (0 to 1023) and the probe generation above them.
// Generation 3 of device 5 gives 3 * 1024 + 5 = 3077.
constexpr ULONG_PTR TAG_DEVICE_BITS = 10;  // device numbers up to 999

std::string hexWindow(HWND window) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(window)));
  return text;
}

Fleet* g_fleet = nullptr;  // the one fleet, for the probe's callback

// Windows calls this on the thread that sent the probe, while that thread fetches messages. It
// therefore needs no lock against tick(), but no answer arrives unless that thread pumps messages.
void CALLBACK probeCallback(HWND, UINT, ULONG_PTR tag, LRESULT result) {
  if (g_fleet != nullptr) g_fleet->probeAnswered(tag, result);
}

void CALLBACK tolmProbeCallback(HWND, UINT, ULONG_PTR generation, LRESULT) {
  if (g_fleet != nullptr) g_fleet->tolmAnswered(generation);
}

// The memory priority is inherited apart from the priority class: a driver of a watch run
// at a low one gets the normal one (Windows 8 and later; elsewhere there is none to set).
void setNormalMemoryPriority(HANDLE process) {
  using SetInformation = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
  constexpr int PROCESS_MEMORY_PRIORITY = 0;  // PROCESS_INFORMATION_CLASS ProcessMemoryPriority
  // Looked up at run time, so that the program still loads where kernel32 has no such export; the
  // pointer is then null and the priority stays as it is.
  const auto set = reinterpret_cast<SetInformation>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetProcessInformation")));
  ULONG priority = 5;  // MEMORY_PRIORITY_NORMAL
  if (set != nullptr) set(process, PROCESS_MEMORY_PRIORITY, &priority, sizeof priority);
}

}  // namespace

// Codes from 0xC0000000 up are NTSTATUS errors, which an unhandled exception leaves as the exit
// code: 0xC0000005, an access violation, is a crash, while 3 is not.
bool isCrash(DWORD code) { return code >= 0xC0000000u && code != EXIT_ENDED_BY_WATCH; }

// The first match wins. 0xDEAD from a process that the watch did not end falls through to
// "failed", as it lies below the crash range. Codes above 0xFF are printed in hexadecimal, where
// NTSTATUS values are recognisable.
std::string describeExit(DWORD code, bool endedByWatch) {
  char text[96];
  const char* meaning = code == 0                                     ? "closed"
                        : code == EXIT_TOLM_NOT_FOUND                 ? "Tolm not found"
                        : code == EXIT_REGISTRATION_REFUSED           ? "registration refused"
                        : code == EXIT_DATA_FILE                      ? "data file unusable"
                        : code == EXIT_ENDED_BY_WATCH && endedByWatch ? "ended by the watch"
                        : isCrash(code)                               ? "crashed"
                                                                      : "failed";
  if (code > 0xFF)
    std::snprintf(text, sizeof text, "exit code=0x%08lX (%s)", static_cast<unsigned long>(code),
                  meaning);
  else
    std::snprintf(text, sizeof text, "exit code=%lu (%s)", static_cast<unsigned long>(code),
                  meaning);
  return text;
}

// The configuration and the log are kept by reference and must outlive the fleet. The device
// records have to exist before the adoption, which walks them, and the adoption comes before any
// tick could start a second driver.
Fleet::Fleet(const WatchConfig& config, WatchLog& log, std::string driverPath)
    : config_(config), log_(log), driverPath_(std::move(driverPath)) {
  g_fleet = this;
  for (int number : config.devices) devices_[number].number = number;
  adoptRunningDrivers();
}

// Changes the handle, the id and the id map together, so that deviceOfProcess never sees them out
// of step. A null process with id 0 records the end of the run. The old handle is not closed here;
// onExit does that.
void Fleet::setProcess(Device& device, HANDLE process, DWORD processId) {
  constexpr size_t ENDED_KEPT = 64;
  std::lock_guard<std::mutex> hold(processesMutex_);
  if (device.processId != 0) {
    processes_.erase(device.processId);
    ended_.push_back({device.processId, device.number, GetTickCount64()});
    if (ended_.size() > ENDED_KEPT) ended_.pop_front();
  }
  device.process = process;
  device.processId = processId;
  if (processId != 0) processes_[processId] = device.number;
}

// Running drivers are looked up first, then the ended ones from the newest back, so a reused id is
// judged by its latest end. With an end seen at 5000, a line of 4990 belongs to the device and one
// of 5010 to none.
std::optional<int> Fleet::deviceOfProcess(DWORD processId, ULONGLONG at) const {
  std::lock_guard<std::mutex> hold(processesMutex_);
  auto found = processes_.find(processId);
  if (found != processes_.end()) return found->second;
  // The watch held the process's handle until it saw the end, so the id was not reused.
  for (auto ended = ended_.rbegin(); ended != ended_.rend(); ++ended)
    if (ended->processId == processId)
      return at <= ended->at ? std::optional<int>(ended->device) : std::nullopt;
  return std::nullopt;
}

// Drivers that run already (started by hand, or by a watch before this one) are watched as
// they are rather than started a second time, which Tolm would refuse.
void Fleet::adoptRunningDrivers() {
  for (auto& [number, device] : devices_) {
    HWND window = findDriverWindowByTitle(number);
    DWORD processId = 0;
    if (window == nullptr || GetWindowThreadProcessId(window, &processId) == 0) continue;
    // Waiting for the end needs SYNCHRONIZE, reading the exit code needs the query right, and
    // ending a hung driver needs PROCESS_TERMINATE. A process that refuses them is not adopted.
    HANDLE process =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, processId);
    if (process == nullptr) continue;
    setProcess(device, process, processId);
    // Starting, although it runs already: its first non-zero mode answer moves it to Serving, as
    // with a driver the watch launched.
    device.state = DeviceState::Starting;
    device.window = window;
    // The silence is counted from the adoption. Left at 0, it would span the whole uptime of the
    // system and the driver would look hung at once.
    device.startedAt = device.lastAnswerAt = GetTickCount64();
    log_.event(number, processId, "adopted the running driver");
  }
}

// The order matters: Tolm's state is settled first because startDue depends on it, and ends are
// handled before starts, so that a device due at `now` can start again within the same tick.
void Fleet::tick() {
  const ULONGLONG now = GetTickCount64();
  followTolm(now);
  const DesktopWindows windows = scanDesktop();
  for (auto& [number, device] : devices_) {
    if (device.process == nullptr) continue;
    // A zero timeout only polls. The end is checked before anything else, so a driver that is gone
    // is neither probed nor taken for a hung one.
    if (WaitForSingleObject(device.process, 0) == WAIT_OBJECT_0)
      onExit(device, now);
    else
      watchRunning(device, now, windows.drivers, windows.boxes);
  }
  startDue(now);
}

// While Tolm's window exists, this only probes it. Otherwise it notes the loss once, then searches
// at most once per LOCATE_PERIOD_MS, since a search may hold the tick for LOCATE_WAIT_MS.
void Fleet::followTolm(ULONGLONG now) {
  if (tolm_ != nullptr && IsWindow(tolm_)) {
    probeTolm(now);
    return;
  }
  if (tolm_ != nullptr) {
    log_.event(0, GetCurrentProcessId(),
               "Tolm gone (window " + hexWindow(tolm_) + "); no driver starts until it is back");
    tolm_ = nullptr;
    // Set at a loss, not at the first find. It tells "found" from "back" below, and only "back"
    // closes drivers or retries the given-up ones.
    hadTolm_ = true;
  }
  if (now < nextLocateAt_) return;
  nextLocateAt_ = now + LOCATE_PERIOD_MS;
  tolm_ = locateTolm(LOCATE_WAIT_MS);
  ++tolmGeneration_;  // an answer of an earlier Tolm's window does not count
  tolmProbing_ = tolmHung_ = false;
  // The new window's silence starts now, and its first probe is due on the next tick.
  tolmAnswerAt_ = tolmNextProbeAt_ = now;
  if (tolm_ == nullptr) {
    // Logged once, and not after a loss, whose own line already says that no driver starts.
    if (!toldWaiting_ && !hadTolm_)
      log_.event(0, GetCurrentProcessId(), "waiting for Tolm; no driver starts until it is here");
    toldWaiting_ = true;
    return;
  }
  if (!hadTolm_) {
    log_.event(0, GetCurrentProcessId(), "Tolm found (window " + hexWindow(tolm_) + ")");
    return;
  }
  log_.event(0, GetCurrentProcessId(), "Tolm back (window " + hexWindow(tolm_) + ")");
  if (config_.restartOnTolmChange) closeForNewTolm();
  retryGivenUp();
}

void Fleet::probeTolm(ULONGLONG now) {
  // HangMs 0 turns the check off. Silence runs from the last answer, not from the last probe, so
  // the probe period has to be shorter than HangMs. The `>` guards the unsigned subtraction, which
  // would wrap to a huge value if the answer were later than `now`.
  if (config_.hangMs > 0 && !tolmHung_ && now > tolmAnswerAt_ &&
      now - tolmAnswerAt_ >= config_.hangMs) {
    tolmHung_ = true;
    log_.event(0, GetCurrentProcessId(),
               "Tolm not responding (window " + hexWindow(tolm_) + "): no answer for " +
                   std::to_string(now - tolmAnswerAt_) + " ms; no driver starts until it answers");
  }
  // Only one probe is outstanding at a time, so a hung Tolm does not collect a queue of them; its
  // late answer to that one ends the hang. A send that fails leaves both fields alone and is tried
  // again on the next tick.
  if (tolmProbing_ || now < tolmNextProbeAt_) return;
  if (SendMessageCallbackA(tolm_, WM_NULL, 0, 0, tolmProbeCallback, tolmGeneration_)) {
    tolmProbing_ = true;
    tolmNextProbeAt_ = now + config_.probePeriodMs;
  }
}

void Fleet::tolmAnswered(ULONG_PTR generation) {
  if (generation != tolmGeneration_) return;
  tolmProbing_ = false;
  // The clock is read afresh, as the answer comes between ticks and has no `now` of its own.
  tolmAnswerAt_ = GetTickCount64();
  if (!tolmHung_) return;
  tolmHung_ = false;
  log_.event(0, GetCurrentProcessId(), "Tolm answers again (window " + hexWindow(tolm_) + ")");
}

// A device given up on may have failed for the old Tolm's sake (a refusal, no Tolm): the new
// one gets a fresh count of tries.
void Fleet::retryGivenUp() {
  for (auto& [number, device] : devices_) {
    if (device.state != DeviceState::GivenUp) continue;
    // Kept, the old failures that are still within the window could make the very next failure a
    // give-up again.
    device.failures.clear();
    device.consecutiveFailures = 0;
    device.state = DeviceState::Waiting;
    // Due at once: followTolm runs before startDue, so the start can come in this same tick if a
    // slot is free.
    device.dueAt = 0;
    log_.event(number, 0, "given up before; trying again with the new Tolm");
  }
}

// A driver registers only at its start: closed and started again, it registers with the new
// Tolm. MSG_CLOSE_DRIVER is posted, as the close must not wait on a driver that is busy.
void Fleet::closeForNewTolm() {
  for (auto& [number, device] : devices_) {
    // A driver that is already being stopped, restarted or ended keeps that cause; overwriting a
    // StopRequest would bring a stopped device back.
    if (device.process == nullptr || device.cause != WatchCause::None) continue;
    device.cause = WatchCause::TolmChange;
    log_.event(number, device.processId, "closing the driver to register it with the new Tolm");
    // Without a window, or when the post fails, the process is terminated. Its exit code is then
    // not 0, so onExit counts a failed run and applies the back-off.
    if (device.window == nullptr || !PostMessageA(device.window, MSG_CLOSE_DRIVER, 0, 0))
      endProcess(device);
  }
}

void Fleet::watchRunning(Device& device, ULONGLONG now, const std::map<DWORD, HWND>& windows,
                         const std::map<DWORD, HWND>& boxes) {
  auto window = windows.find(device.processId);
  // A scan that misses the window leaves the last known handle in place.
  if (window != windows.end()) device.window = window->second;
  auto box = boxes.find(device.processId);
  if (box != boxes.end())
    handleBox(device, box->second, now);
  else if (device.state == DeviceState::BoxShown)
    device.state = device.mode != 0 ? DeviceState::Serving : DeviceState::Starting;
  if (device.state == DeviceState::NotResponding) return;
  // The probe's answer can come after this tick began, so the last answer may be later than
  // `now`.
  if (config_.hangMs > 0 && now > device.lastAnswerAt &&
      now - device.lastAnswerAt >= config_.hangMs) {
    device.state = DeviceState::NotResponding;
    // A driver being stopped that hangs is ended all the same, and stays stopped.
    if (device.cause != WatchCause::StopRequest && device.cause != WatchCause::StartRequest)
      device.cause = WatchCause::NotResponding;
    log_.event(device.number, device.processId,
               "not responding: no answer for " + std::to_string(now - device.lastAnswerAt) +
                   " ms; ending it");
    // The process handle stays open; a later tick sees the end and lets onExit read the cause set
    // above.
    endProcess(device);
    return;
  }
  probe(device, now);
}

void Fleet::handleBox(Device& device, HWND box, ULONGLONG now) {
  // A different handle is a new box: it is logged once and gets its own full delay, even if an
  // earlier box was already closed.
  if (device.box != box) {
    device.box = box;
    device.boxSeenAt = now;
    device.boxClosed = false;
    device.state = DeviceState::BoxShown;
    log_.event(device.number, device.processId,
               "error box \"" + boxText(box) + "\"" +
                   (config_.boxCloseMs > 0
                        ? "; closing it in " + std::to_string(config_.boxCloseMs) + " ms"
                        : "; left to a person (BoxCloseMs=0)"));
  }
  device.state = DeviceState::BoxShown;
  // With BoxCloseMs 5000, a box first seen at 10000 gets its click on the first tick at or after
  // 15000. A click that was posted is not repeated, while a failed post is tried again on the next
  // tick.
  if (config_.boxCloseMs == 0 || device.boxClosed || now - device.boxSeenAt < config_.boxCloseMs)
    return;
  // OK, as an operator's click gives: WM_CLOSE would answer IDCANCEL.
  device.boxClosed = PostMessageA(box, WM_COMMAND, IDOK, 0) != 0;
  log_.event(device.number, device.processId,
             device.boxClosed ? "error box closed (OK)" : "error box could not be closed");
}

void Fleet::probe(Device& device, ULONGLONG now) {
  // The driver must have answered the previous probe before it gets another, so a busy one has at
  // most one waiting.
  if (device.window == nullptr || device.probing || now < device.nextProbeAt) return;
  const ULONG_PTR tag = (static_cast<ULONG_PTR>(device.probeGeneration) << TAG_DEVICE_BITS) |
                        static_cast<ULONG_PTR>(device.number);
  if (SendMessageCallbackA(device.window, MSG_GET_MODE, 0, 0, probeCallback, tag)) {
    device.probing = true;
    device.nextProbeAt = now + config_.probePeriodMs;
  }
}

void Fleet::probeAnswered(ULONG_PTR tag, LRESULT mode) {
  // Undoes the packing in probe(): 3077 & 1023 gives device 5, and 3077 >> 10 gives generation 3.
  auto found = devices_.find(static_cast<int>(tag & ((1u << TAG_DEVICE_BITS) - 1)));
  if (found == devices_.end()) return;
  Device& device = found->second;
  // An answer meant for an earlier run must not refresh the silence of the present one. onExit
  // raises the generation for this.
  if ((tag >> TAG_DEVICE_BITS) != device.probeGeneration || device.process == nullptr) return;
  device.probing = false;
  device.lastAnswerAt = GetTickCount64();
  device.mode = mode;
  // A mode of 0 proves the driver alive but not registered, so it stays Starting and keeps its
  // start slot.
  if (device.state == DeviceState::Starting && mode != 0) {
    device.state = DeviceState::Serving;
    // Only the back-off starts over. The times in `failures` stay, so a driver that serves briefly
    // and fails again and again is still given up on.
    device.consecutiveFailures = 0;
    log_.event(device.number, device.processId, "serving (mode " + std::to_string(mode) + ")");
  }
}

void Fleet::endProcess(Device& device) {
  // Recorded only if the call succeeded, as describeExit uses it to tell the watch's own 0xDEAD
  // from another program's. The process handle must not be null.
  device.endedByWatch = TerminateProcess(device.process, EXIT_ENDED_BY_WATCH) != 0;
}

// Settles one ended run: it takes what it needs from the record, clears it for the next run, then
// picks the next state from the cause and the exit code.
void Fleet::onExit(Device& device, ULONGLONG now) {
  DWORD code = 0;
  // The exit code has to be read before the handle is closed, and the id saved before setProcess
  // clears it, as the log lines below still name it.
  GetExitCodeProcess(device.process, &code);
  const DWORD processId = device.processId;
  CloseHandle(device.process);
  setProcess(device, nullptr, 0);
  device.window = device.box = nullptr;
  device.probing = false;
  // Makes a late answer to this run's probe fail the check in probeAnswered.
  ++device.probeGeneration;
  device.mode = 0;
  const WatchCause cause = device.cause;
  device.cause = WatchCause::None;
  const std::string exit = describeExit(code, device.endedByWatch);
  device.endedByWatch = false;
  device.last = exit;
  // A requested stop outranks the exit code: even a driver that crashed or was terminated on its
  // way down stays stopped and counts no failure.
  if (cause == WatchCause::StopRequest) {
    log_.event(device.number, processId, exit + "; stopped on request");
    device.state = DeviceState::Stopped;
  } else if (cause == WatchCause::StartRequest) {
    log_.event(device.number, processId, exit + "; starting again on request");
    device.state = DeviceState::Waiting;
    device.dueAt = now;
  } else if (cause == WatchCause::TolmChange && code == 0) {
    // Only a close with code 0 restarts without delay. A driver that failed while closing for the
    // new Tolm goes through the failure branch.
    log_.event(device.number, processId, exit + "; restarting for the new Tolm");
    device.state = DeviceState::Waiting;
    device.dueAt = now;
  } else if (code == 0) {
    log_.event(
        device.number, processId,
        exit + "; stays closed until 'pellixwatch start " + std::to_string(device.number) + "'");
    device.state = DeviceState::Stopped;
  } else {
    const std::string why = cause == WatchCause::NotResponding ? exit + ", not responding" : exit;
    log_.event(device.number, processId, why);
    // A hung driver that the watch ended is no crash (0xDEAD is below the range), so it reaches
    // the event log only through a give-up.
    if (isCrash(code) || code == EXIT_TOLM_NOT_FOUND || code == EXIT_REGISTRATION_REFUSED ||
        code == EXIT_DATA_FILE)
      reportToEventLog(log_, device.number, processId,
                       (isCrash(code) ? "driver crashed, " : "driver start failed, ") + exit);
    onFailure(device, now, why);
  }
}

// Decides between a later restart and giving up. It counts failed runs within a sliding window:
// GiveUpMinutes 10 makes it 600000 ms, and older times drop off the front.
void Fleet::onFailure(Device& device, ULONGLONG now, const std::string& cause) {
  const ULONGLONG window = static_cast<ULONGLONG>(config_.giveUpMinutes) * 60000;
  device.failures.push_back(now);
  while (!device.failures.empty() && now - device.failures.front() > window)
    device.failures.pop_front();
  if (device.failures.size() >= config_.giveUpFailures) {
    device.state = DeviceState::GivenUp;
    device.last = "given up after " + std::to_string(device.failures.size()) + " failed runs in " +
                  std::to_string(config_.giveUpMinutes) + " minutes, the last " + cause;
    log_.event(
        device.number, 0,
        device.last + "; 'pellixwatch start " + std::to_string(device.number) + "' tries again");
    reportToEventLog(log_, device.number, 0, device.last);
    return;
  }
  ULONGLONG wait = config_.backoffFirstMs;
  // The wait doubles per failure in a row: with a first wait of 1000 and a maximum of 60000, it
  // goes 1000, 2000, 4000 and so on. The loop ends once the maximum is reached, which also
  // prevents overflow, and the min below cuts 64000 to 60000.
  for (unsigned i = 0; i < device.consecutiveFailures && wait < config_.backoffMaxMs; ++i)
    wait *= 2;
  wait = std::min<ULONGLONG>(wait, config_.backoffMaxMs);
  ++device.consecutiveFailures;
  device.state = DeviceState::Waiting;
  device.dueAt = now + wait;
  log_.event(device.number, 0, "restart in " + std::to_string(wait) + " ms");
}

void Fleet::startDue(ULONGLONG now) {
  if (tolm_ == nullptr || tolmHung_) return;
  // Adopted drivers that have not yet answered count as well. A slot is freed when a driver
  // serves, shows a box or ends.
  unsigned starting = 0;
  for (const auto& [number, device] : devices_)
    if (device.state == DeviceState::Starting) ++starting;
  for (auto& [number, device] : devices_) {
    // With StartAtOnce 2 and one driver starting, one more may start in this tick. The map is
    // ordered, so lower device numbers go first.
    if (starting >= config_.startAtOnce) return;
    if (device.state != DeviceState::Waiting || device.process != nullptr || now < device.dueAt)
      continue;
    // A failed launch takes no slot; onFailure has already set its next time or given it up.
    if (launch(device, now)) ++starting;
  }
}

bool Fleet::launch(Device& device, ULONGLONG now) {
  // The driver runs in its own folder. The path must contain a backslash for this cut to yield
  // one.
  const std::string folder = driverPath_.substr(0, driverPath_.find_last_of('\\'));
  // The quotes keep a path with spaces in one piece as the first argument; the device number is
  // the second.
  std::string commandLine = "\"" + driverPath_ + "\" " + std::to_string(device.number);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  // Suspended until its process id is known to the capture thread, so that its first trace
  // lines already carry its device. At normal priority whatever the watch's own: a child of a
  // process below normal (a scheduled task's default) would otherwise inherit it.
  if (!CreateProcessA(driverPath_.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_SUSPENDED | NORMAL_PRIORITY_CLASS, nullptr, folder.c_str(), &startup,
                      &created)) {
    log_.event(device.number, 0,
               "cannot start " + driverPath_ + " (error " + std::to_string(GetLastError()) + ")");
    onFailure(device, now, "start failed");
    return false;
  }
  // Must come before ResumeThread, or the capture thread could meet an id that it cannot assign to
  // a device.
  setProcess(device, created.hProcess, created.dwProcessId);
  setNormalMemoryPriority(created.hProcess);
  ResumeThread(created.hThread);
  // Only the thread handle is closed. The process handle stays with the device until onExit.
  CloseHandle(created.hThread);
  ++device.starts;
  device.state = DeviceState::Starting;
  device.startedAt = device.lastAnswerAt = now;
  device.nextProbeAt = now;
  log_.event(
      device.number, created.dwProcessId,
      device.starts == 1 ? "start" : "restart (start " + std::to_string(device.starts) + ")");
  return true;
}

std::string Fleet::startDevice(int number) {
  // Creates the record if the number is new, so a device outside the configured list joins the
  // fleet here.
  Device& device = devices_[number];
  device.number = number;
  device.failures.clear();
  device.consecutiveFailures = 0;
  if (device.process != nullptr) {
    // A stop under way: the driver closes, and is started again when it has.
    if (device.cause == WatchCause::StopRequest) {
      device.cause = WatchCause::StartRequest;
      log_.event(number, device.processId, "start asked for; starting once the stop is done");
      return "device " + std::to_string(number) + ": starting once its driver has closed";
    }
    return "device " + std::to_string(number) + ": runs already (" + stateName(device) + ")";
  }
  // Reached from Stopped, GivenUp or a back-off alike: the wait is dropped, and the next tick with
  // Tolm answering and a free slot starts it.
  device.state = DeviceState::Waiting;
  device.dueAt = 0;
  log_.event(number, 0, "start asked for");
  return "device " + std::to_string(number) + ": starting";
}

std::string Fleet::stopDevice(int number) {
  // Throws std::out_of_range for a number the fleet does not have, so callers check keeps() first.
  Device& device = devices_.at(number);
  log_.event(number, device.processId, "stop asked for");
  if (device.process == nullptr) {
    // Also cancels a pending restart, as startDue only takes devices that are Waiting.
    device.state = DeviceState::Stopped;
    return "device " + std::to_string(number) + ": stopped";
  }
  // Replaces any earlier cause, such as a close for a new Tolm, so that onExit leaves the device
  // stopped whatever the exit code.
  device.cause = WatchCause::StopRequest;
  if (device.window == nullptr || !PostMessageA(device.window, MSG_CLOSE_DRIVER, 0, 0))
    endProcess(device);
  return "device " + std::to_string(number) + ": stopping";
}

}  // namespace pellix::tools
