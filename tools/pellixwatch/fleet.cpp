// The fleet's tick: Tolm, windows, probes, ends and starts (see fleet.h).
#include "fleet.h"

#include <algorithm>
#include <cstdio>

#include "driver_proof.h"
#include "driver_windows.h"
#include "event_log.h"
#include "messaging/messages.h"

namespace pellix::tools {
namespace {

constexpr ULONGLONG LOCATE_PERIOD_MS = 1000;
constexpr DWORD EXIT_TOLM_NOT_FOUND = 2;
constexpr DWORD EXIT_REGISTRATION_REFUSED = 3;
constexpr DWORD EXIT_DATA_FILE = 4;
constexpr DWORD EXIT_USAGE = 64;
// How long of the watch's time a driver that ended with 0 is given for its "Closing" line,
// which the capture thread may take just after the end is seen.
constexpr ULONGLONG CLOSING_LINE_WAIT_MS = 1000;
constexpr char CLOSING_LINE[] = "<ID>-Closing (exit code ";
// A driver that answers but has not registered after HangMs, and at least this long, of Tolm
// answering is a start stuck for good; a start on a loaded machine can take seconds.
constexpr ULONGLONG REGISTER_LIMIT_MS = 60000;
// The code the watch ends a hung driver with.
constexpr UINT EXIT_ENDED_BY_WATCH = 0xDEAD;
constexpr ULONG_PTR TAG_DEVICE_BITS = 10;  // device numbers up to 999

std::string hexWindow(HWND window) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(window)));
  return text;
}

Fleet* g_fleet = nullptr;  // the one fleet, for the probe's callback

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
  const auto set = reinterpret_cast<SetInformation>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetProcessInformation")));
  ULONG priority = 5;  // MEMORY_PRIORITY_NORMAL
  if (set != nullptr) set(process, PROCESS_MEMORY_PRIORITY, &priority, sizeof priority);
}

}  // namespace

bool isCrash(DWORD code) { return code >= 0xC0000000u && code != EXIT_ENDED_BY_WATCH; }

std::string describeExit(DWORD code, bool endedByWatch) {
  char text[96];
  const char* meaning = code == 0                                     ? "closed"
                        : code == EXIT_USAGE                          ? "usage error"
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

Fleet::Fleet(const WatchConfig& config, WatchLog& log, std::string driverPath)
    : config_(config), log_(log), driverPath_(std::move(driverPath)) {
  g_fleet = this;
  for (int number : config.devices) devices_[number].number = number;
  adoptRunningDrivers();
}

void Fleet::setProcess(Device& device, HANDLE process, DWORD processId) {
  constexpr size_t ENDED_KEPT = 64;
  std::lock_guard<std::mutex> hold(processesMutex_);
  if (device.processId != 0) {
    processes_.erase(device.processId);
    closing_.erase(device.processId);
    ended_.push_back({device.processId, device.number, GetTickCount64()});
    if (ended_.size() > ENDED_KEPT) ended_.pop_front();
  }
  device.process = process;
  device.processId = processId;
  if (processId != 0) processes_[processId] = device.number;
}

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

void Fleet::noteTrace(DWORD processId, const std::string& text) {
  if (text.rfind(CLOSING_LINE, 0) != 0) return;
  std::lock_guard<std::mutex> hold(processesMutex_);
  if (processes_.count(processId) != 0) closing_.insert(processId);
}

bool Fleet::sawClosing(DWORD processId) const {
  std::lock_guard<std::mutex> hold(processesMutex_);
  return closing_.count(processId) != 0;
}

// Drivers that run already (started by hand, or by a watch before this one) are watched as
// they are rather than started a second time, which Tolm would refuse. Only a window whose
// process runs this watch's pellix.exe is adopted: any program can make a window of the
// driver's class and title, and the watch ends the drivers it keeps.
void Fleet::adoptRunningDrivers() {
  const std::wstring image = ownDriverImage();
  for (const auto& [processId, window] : scanDesktop().drivers) {
    const std::optional<int> number = deviceOfWindow(window);
    if (!number || devices_.count(*number) == 0) continue;
    Device& device = devices_[*number];
    if (device.process != nullptr) continue;
    HANDLE process = OpenProcess(
        SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, processId);
    std::wstring seen;
    if (process == nullptr || !runsImage(process, image, seen)) {
      if (process != nullptr) CloseHandle(process);
      // Built by append: GCC 12 warns (-Wrestrict) on a literal + string here.
      std::string program = "a program the watch cannot name";
      if (!seen.empty()) program.assign(1, '\'').append(utf8(seen)).append(1, '\'');
      log_.event(*number, processId,
                 "window " + hexWindow(window) + " poses as the driver, but its process runs " +
                     program + ", not this watch's pellix.exe: left alone");
      continue;
    }
    setProcess(device, process, processId);
    device.state = DeviceState::Starting;
    device.window = window;
    device.startedAt = GetTickCount64();
    device.answered = true;  // it ran before this watch: past its start, as a rule
    log_.event(*number, processId, "adopted the running driver");
  }
}

void Fleet::tick() {
  const ULONGLONG now = GetTickCount64();
  const ULONGLONG gap = lastTick_ == 0 ? 0 : now - lastTick_;
  lastTick_ = now;
  counted_ = std::min(gap, MAX_COUNTED_GAP_MS);
  steady_ = gap <= MAX_COUNTED_GAP_MS;
  followTolm(now);
  const DesktopWindows windows = scanDesktop();
  for (auto& [number, device] : devices_) {
    if (device.process == nullptr) continue;
    if (WaitForSingleObject(device.process, 0) == WAIT_OBJECT_0)
      onExit(device, now);
    else
      watchRunning(device, now, windows.drivers, windows.boxes);
  }
  startDue(now);
}

void Fleet::followTolm(ULONGLONG now) {
  if (tolm_ != nullptr && IsWindow(tolm_)) {
    probeTolm(now);
    return;
  }
  if (tolm_ != nullptr) {
    log_.event(0, GetCurrentProcessId(),
               "Tolm gone (window " + hexWindow(tolm_) + "); no driver starts until it is back");
    tolm_ = nullptr;
    hadTolm_ = true;
  }
  if (std::optional<HWND> found = locator_.result()) {
    foundTolm(*found, now);
    return;
  }
  if (now >= nextLocateAt_ && locator_.ask()) nextLocateAt_ = now + LOCATE_PERIOD_MS;
}

void Fleet::foundTolm(HWND window, ULONGLONG now) {
  tolm_ = window;
  ++tolmGeneration_;  // an answer of an earlier Tolm's window does not count
  tolmProbing_ = tolmHung_ = tolmOwes_ = false;
  tolmSilentMs_ = 0;
  tolmNextProbeAt_ = now;
  if (tolm_ == nullptr) {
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
  retryGivenUp(false);
}

void Fleet::probeTolm(ULONGLONG now) {
  if (tolmOwes_) tolmSilentMs_ += counted_;
  if (config_.hangMs > 0 && steady_ && !tolmHung_ && tolmOwes_ && tolmSilentMs_ >= config_.hangMs) {
    tolmHung_ = true;
    log_.event(0, GetCurrentProcessId(),
               "Tolm not responding (window " + hexWindow(tolm_) + "): no answer for " +
                   std::to_string(tolmSilentMs_) +
                   " ms of asking; no driver starts until it answers");
  }
  if (tolmProbing_ || now < tolmNextProbeAt_) return;
  tolmOwes_ = true;
  tolmNextProbeAt_ = now + config_.probePeriodMs;
  if (SendMessageCallbackA(tolm_, WM_NULL, 0, 0, tolmProbeCallback, tolmGeneration_))
    tolmProbing_ = true;
}

bool Fleet::tolmAnswering() const {
  return tolm_ != nullptr && !tolmHung_ && !(tolmOwes_ && tolmSilentMs_ >= config_.probePeriodMs);
}

void Fleet::tolmAnswered(ULONG_PTR generation) {
  if (generation != tolmGeneration_) return;
  const bool wasAnswering = tolmAnswering();
  tolmProbing_ = tolmOwes_ = false;
  tolmSilentMs_ = 0;
  if (tolmHung_) {
    tolmHung_ = false;
    log_.event(0, GetCurrentProcessId(), "Tolm answers again (window " + hexWindow(tolm_) + ")");
  }
  if (!wasAnswering) retryGivenUp(true);
}

// A device given up on may have failed for the old Tolm's sake (a refusal, no Tolm): the new
// one gets a fresh count of tries, and so does a device given up while Tolm did not answer,
// once it answers again.
void Fleet::retryGivenUp(bool onlyTolmTrouble) {
  for (auto& [number, device] : devices_) {
    if (device.state != DeviceState::GivenUp) continue;
    if (onlyTolmTrouble && !device.givenUpInTolmTrouble) continue;
    device.failures.clear();
    device.givenUpInTolmTrouble = false;
    device.state = DeviceState::Waiting;
    device.dueAt = 0;
    log_.event(number, 0,
               onlyTolmTrouble ? "given up while Tolm did not answer; trying again now it answers"
                               : "given up before; trying again with the new Tolm");
  }
}

// A driver registers only at its start: closed and started again, it registers with the new
// Tolm. MSG_CLOSE_DRIVER is posted, as the close must not wait on a driver that is busy.
void Fleet::closeForNewTolm() {
  for (auto& [number, device] : devices_) {
    if (device.process == nullptr || device.cause != WatchCause::None) continue;
    device.cause = WatchCause::TolmChange;
    log_.event(number, device.processId, "closing the driver to register it with the new Tolm");
    if (device.window == nullptr || !PostMessageA(device.window, MSG_CLOSE_DRIVER, 0, 0))
      endProcess(device);
  }
}

void Fleet::watchRunning(Device& device, ULONGLONG now, const std::map<DWORD, HWND>& windows,
                         const std::map<DWORD, HWND>& boxes) {
  auto window = windows.find(device.processId);
  if (window != windows.end()) device.window = window->second;
  auto box = boxes.find(device.processId);
  if (box != boxes.end())
    handleBox(device, box->second, now);
  else if (device.state == DeviceState::BoxShown)
    device.state = device.mode != 0 ? DeviceState::Serving : DeviceState::Starting;
  if (device.state == DeviceState::NotResponding) return;
  if (device.state == DeviceState::Starting && !tolmAnswering()) device.tolmTrouble = true;
  if (device.owesAnswer) device.silentMs += counted_;
  if (device.state == DeviceState::Starting && tolmAnswering()) device.unregisteredMs += counted_;
  // A watch that did not run for a while judges no one until it has taken the answers that
  // came meanwhile.
  const bool judge = config_.hangMs > 0 && steady_;
  // A driver being stopped that hangs is ended all the same, and stays stopped.
  const bool requested =
      device.cause == WatchCause::StopRequest || device.cause == WatchCause::StartRequest;
  if (judge && device.owesAnswer && device.silentMs >= config_.hangMs) {
    device.state = DeviceState::NotResponding;
    if (!requested) device.cause = WatchCause::NotResponding;
    log_.event(device.number, device.processId,
               "not responding: no answer for " + std::to_string(device.silentMs) +
                   " ms of asking; ending it");
    endProcess(device);
    return;
  }
  // Not registered (no window yet, or answering 0) for long while Tolm answered: a start
  // that hangs would otherwise keep the device "starting" for ever.
  if (judge && !requested && device.state == DeviceState::Starting &&
      device.unregisteredMs >= std::max<ULONGLONG>(config_.hangMs, REGISTER_LIMIT_MS)) {
    device.state = DeviceState::NotResponding;
    device.cause = WatchCause::NotRegistered;
    log_.event(device.number, device.processId,
               "not registered: its start has not registered with Tolm in " +
                   std::to_string(device.unregisteredMs) + " ms of Tolm answering; ending it");
    endProcess(device);
    return;
  }
  probe(device, now);
}

void Fleet::handleBox(Device& device, HWND box, ULONGLONG now) {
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
  if (config_.boxCloseMs == 0 || device.boxClosed || now - device.boxSeenAt < config_.boxCloseMs)
    return;
  // OK, as an operator's click gives: WM_CLOSE would answer IDCANCEL.
  device.boxClosed = PostMessageA(box, WM_COMMAND, IDOK, 0) != 0;
  log_.event(device.number, device.processId,
             device.boxClosed ? "error box closed (OK)" : "error box could not be closed");
}

// A driver owes an answer for each probe once it has answered one: until then it is in its
// start, which does not read messages between its steps, and which the registration limit
// bounds. A probe that is due counts as asked even when it cannot be sent (its window is
// gone).
void Fleet::probe(Device& device, ULONGLONG now) {
  if (device.probing || now < device.nextProbeAt || device.window == nullptr) return;
  if (device.answered) device.owesAnswer = true;
  device.nextProbeAt = now + config_.probePeriodMs;
  const ULONG_PTR tag = (static_cast<ULONG_PTR>(device.probeGeneration) << TAG_DEVICE_BITS) |
                        static_cast<ULONG_PTR>(device.number);
  if (SendMessageCallbackA(device.window, MSG_GET_MODE, 0, 0, probeCallback, tag))
    device.probing = true;
}

void Fleet::probeAnswered(ULONG_PTR tag, LRESULT mode) {
  auto found = devices_.find(static_cast<int>(tag & ((1u << TAG_DEVICE_BITS) - 1)));
  if (found == devices_.end()) return;
  Device& device = found->second;
  if ((tag >> TAG_DEVICE_BITS) != device.probeGeneration || device.process == nullptr) return;
  device.probing = device.owesAnswer = false;
  device.answered = true;
  device.silentMs = 0;
  device.mode = mode;
  if (device.state == DeviceState::Starting && mode != 0) {
    device.state = DeviceState::Serving;
    log_.event(device.number, device.processId, "serving (mode " + std::to_string(mode) + ")");
  }
}

void Fleet::endProcess(Device& device) {
  device.endedByWatch = TerminateProcess(device.process, EXIT_ENDED_BY_WATCH) != 0;
}

void Fleet::onExit(Device& device, ULONGLONG now) {
  DWORD code = 0;
  GetExitCodeProcess(device.process, &code);
  const DWORD processId = device.processId;
  const bool closed = sawClosing(processId);
  // An end with 0 is a close only with the driver's own closing line, which the capture
  // thread may take a moment after the end: it is waited for until the capture thread has
  // taken all that waited (two passes), or for CLOSING_LINE_WAIT_MS of the watch's time.
  if (code == 0 && !closed && device.cause == WatchCause::None) {
    if (device.exitWaitMs == 0) device.exitCapturePass = capturePasses_;
    if (device.exitWaitMs < CLOSING_LINE_WAIT_MS && capturePasses_ - device.exitCapturePass < 2) {
      device.exitWaitMs += std::max<ULONGLONG>(counted_, 1);
      return;
    }
  }
  device.exitWaitMs = 0;
  CloseHandle(device.process);
  setProcess(device, nullptr, 0);
  device.window = device.box = nullptr;
  device.probing = device.owesAnswer = false;
  device.silentMs = device.unregisteredMs = 0;
  ++device.probeGeneration;
  device.mode = 0;
  const WatchCause cause = device.cause;
  device.cause = WatchCause::None;
  const std::string exit = code == 0 && !closed ? "ended without closing (exit code 0)"
                                                : describeExit(code, device.endedByWatch);
  device.endedByWatch = false;
  device.last = exit;
  if (cause == WatchCause::StopRequest) {
    log_.event(device.number, processId, exit + "; stopped on request");
    device.state = DeviceState::Stopped;
  } else if (cause == WatchCause::StartRequest) {
    log_.event(device.number, processId, exit + "; starting again on request");
    device.state = DeviceState::Waiting;
    device.dueAt = now;
  } else if (cause == WatchCause::TolmChange && code == 0) {
    log_.event(device.number, processId, exit + "; restarting for the new Tolm");
    device.state = DeviceState::Waiting;
    device.dueAt = now;
  } else if (code == 0 && closed) {
    log_.event(
        device.number, processId,
        exit + "; stays closed until 'pellixwatch start " + std::to_string(device.number) + "'");
    device.state = DeviceState::Stopped;
  } else if (code == EXIT_USAGE) {
    log_.event(device.number, processId, exit);
    giveUp(device, "given up at once: " + exit +
                       ", the driver refused its command line, which a restart cannot change");
  } else {
    const std::string why = cause == WatchCause::NotResponding   ? exit + ", not responding"
                            : cause == WatchCause::NotRegistered ? exit + ", not registered"
                                                                 : exit;
    log_.event(device.number, processId, why);
    if (code == 0 || isCrash(code) || code == EXIT_TOLM_NOT_FOUND ||
        code == EXIT_REGISTRATION_REFUSED || code == EXIT_DATA_FILE)
      reportToEventLog(log_, device.number, processId,
                       (isCrash(code) ? "driver crashed, "
                        : code == 0   ? "driver ended, "
                                      : "driver start failed, ") +
                           exit);
    onFailure(device, now, why);
  }
}

// A failed run: the first in GiveUpMinutes is started again at once, each further one after
// a wait that doubles from BackoffFirstMs up to BackoffMaxMs; GiveUpFailures of them make the
// watch give up. A start that Tolm did not answer during counts for nothing: it could only
// fail, and starts wait for Tolm anyway.
void Fleet::onFailure(Device& device, ULONGLONG now, const std::string& cause) {
  if (device.tolmTrouble) {
    device.tolmTrouble = false;
    device.state = DeviceState::Waiting;
    device.dueAt = now;
    log_.event(device.number, 0,
               "not counted as a failed run: Tolm did not answer during its start; it starts "
               "again once Tolm answers");
    return;
  }
  const ULONGLONG window = static_cast<ULONGLONG>(config_.giveUpMinutes) * 60000;
  device.failures.push_back(now);
  while (!device.failures.empty() && now - device.failures.front() > window)
    device.failures.pop_front();
  if (device.failures.size() >= config_.giveUpFailures) {
    giveUp(device, "given up after " + std::to_string(device.failures.size()) + " failed runs in " +
                       std::to_string(config_.giveUpMinutes) + " minutes, the last " + cause);
    return;
  }
  ULONGLONG wait = 0;
  if (device.failures.size() > 1) {
    wait = config_.backoffFirstMs;
    for (std::size_t i = 2; i < device.failures.size() && wait < config_.backoffMaxMs; ++i)
      wait *= 2;
    wait = std::min<ULONGLONG>(wait, config_.backoffMaxMs);
  }
  device.state = DeviceState::Waiting;
  device.dueAt = now + wait;
  log_.event(device.number, 0,
             wait == 0 ? "restart at once (its first failed run in " +
                             std::to_string(config_.giveUpMinutes) + " minutes)"
                       : "restart in " + std::to_string(wait) + " ms");
}

void Fleet::giveUp(Device& device, const std::string& why) {
  device.state = DeviceState::GivenUp;
  device.givenUpInTolmTrouble = !tolmAnswering();
  device.last = why;
  log_.event(
      device.number, 0,
      device.last + "; 'pellixwatch start " + std::to_string(device.number) + "' tries again");
  reportToEventLog(log_, device.number, 0, device.last);
}

void Fleet::startDue(ULONGLONG now) {
  if (!tolmAnswering()) return;
  unsigned starting = 0;
  for (const auto& [number, device] : devices_)
    if (device.state == DeviceState::Starting) ++starting;
  for (auto& [number, device] : devices_) {
    if (starting >= config_.startAtOnce) return;
    if (device.state != DeviceState::Waiting || device.process != nullptr || now < device.dueAt)
      continue;
    if (launch(device, now)) ++starting;
  }
}

bool Fleet::launch(Device& device, ULONGLONG now) {
  const std::string folder = driverPath_.substr(0, driverPath_.find_last_of('\\'));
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
  setProcess(device, created.hProcess, created.dwProcessId);
  setNormalMemoryPriority(created.hProcess);
  ResumeThread(created.hThread);
  CloseHandle(created.hThread);
  ++device.starts;
  device.state = DeviceState::Starting;
  device.startedAt = now;
  device.nextProbeAt = now;
  device.owesAnswer = device.answered = false;
  device.silentMs = device.unregisteredMs = 0;
  device.tolmTrouble = false;
  log_.event(
      device.number, created.dwProcessId,
      device.starts == 1 ? "start" : "restart (start " + std::to_string(device.starts) + ")");
  return true;
}

std::string Fleet::startDevice(int number) {
  Device& device = devices_[number];
  device.number = number;
  device.failures.clear();
  if (device.process != nullptr) {
    // A stop under way: the driver closes, and is started again when it has.
    if (device.cause == WatchCause::StopRequest) {
      device.cause = WatchCause::StartRequest;
      log_.event(number, device.processId, "start asked for; starting once the stop is done");
      return "device " + std::to_string(number) + ": starting once its driver has closed";
    }
    return "device " + std::to_string(number) + ": runs already (" + stateName(device) + ")";
  }
  device.state = DeviceState::Waiting;
  device.dueAt = 0;
  log_.event(number, 0, "start asked for");
  return "device " + std::to_string(number) + ": starting";
}

std::string Fleet::stopDevice(int number) {
  Device& device = devices_.at(number);
  log_.event(number, device.processId, "stop asked for");
  if (device.process == nullptr) {
    device.state = DeviceState::Stopped;
    return "device " + std::to_string(number) + ": stopped";
  }
  device.cause = WatchCause::StopRequest;
  if (device.window == nullptr || !PostMessageA(device.window, MSG_CLOSE_DRIVER, 0, 0))
    endProcess(device);
  return "device " + std::to_string(number) + ": stopping";
}

}  // namespace pellix::tools
