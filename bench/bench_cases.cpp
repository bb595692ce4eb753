// The bench's floors and cases (see bench_cases.h).
#include "bench_cases.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "bench_envelope.h"
#include "rarazad32.h"

namespace pellix::bench {

namespace {

constexpr char SENDER_CLASS[] = "PellixBenchSender";
// Bounds the waits for a start, for a receiver's window and for the control messages (attach,
// count, relay, close). Envelopes and pings use the longer SEND_LIMIT_MS instead, because a whole
// poll can run inside one send.
constexpr DWORD WAIT_LIMIT_MS = 30000;

// Windows runs senderProc on the thread that created the window. A plain long is therefore enough,
// as long as command is called on that same thread.
long g_replies = 0;  // reply envelopes that reached the sender window

// A reply needs no message loop to get here: while the bench's thread waits inside
// SendMessageTimeoutA with SMTO_NORMAL, Windows still delivers messages that other threads send to
// its windows. The driver's reply envelope is thus counted in the middle of the bench's own send.
LRESULT CALLBACK senderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    if (isReplyEnvelope(reinterpret_cast<const COPYDATASTRUCT*>(lParam))) ++g_replies;
    return 1;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// Seconds to microseconds per unit: 0.5 s over 4096 units gives about 122.07. The number of units
// must not be zero.
double perUnit(double seconds, long units) { return seconds * 1e6 / static_cast<double>(units); }

// Formats one or two longs; a format with a single conversion ignores b. Results longer than 127
// characters are cut off, so names of open length are appended by the caller.
std::string text(const char* format, long a, long b = 0) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return buffer;
}

}  // namespace

// The result of RegisterClassA is not looked at: if an earlier Bench in this process already
// registered the class, creating the window still works, and a real failure shows up as a null
// window below.
Bench::Bench() {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = senderProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = SENDER_CLASS;
  RegisterClassA(&windowClass);
  // A message-only window: no broadcast or window enumeration reaches it, so the driver's
  // locate never waits on this thread while it is busy timing.
  self_ = CreateWindowExA(0, SENDER_CLASS, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                          GetModuleHandleA(nullptr), nullptr);
  if (!self_) throw std::runtime_error("the bench's sender window could not be made");
}

// The driver and the polled devices are closed first, while the receivers they may be attached to
// still exist. Must run on the thread that built the Bench, because Windows lets a window be
// destroyed by its creating thread alone.
Bench::~Bench() {
  closeDriver();
  closePolledDevices();
  for (HWND window : {floorReceiver_, peerDriver_, peerControl_})
    if (window) PostMessageA(window, WM_CLOSE, 0, 0);
  for (Child& receiver : receivers_) receiver.finish(5000);
  DestroyWindow(self_);
}

// Stops at the first receiver that fails. Those already started stay recorded in receivers_ and
// the window members, and the destructor closes them; windows still null are skipped there.
bool Bench::startReceivers() {
  const char* tags[3] = {"floor", "external-driver", "external-control"};
  HWND* windows[3] = {&floorReceiver_, &peerDriver_, &peerControl_};
  for (int i = 0; i < 3; ++i) {
    // The process id in the tag keeps two benches running at the same time from finding each
    // other's receivers.
    const std::string tag = text("%lu-", static_cast<long>(GetCurrentProcessId())) + tags[i];
    receivers_[i] = startSuspended(job_, "bench_receiver.exe", tag);
    if (!receivers_[i].ok()) return false;
    receivers_[i].resume();
    *windows[i] = findReceiver(tag, WAIT_LIMIT_MS);
    if (!*windows[i]) return false;
  }
  return true;
}

// --- start-up ------------------------------------------------------------------------------

namespace {

// The CPU time a process has used so far (user and kernel), in microseconds; -1 when unknown.
double processCpuUs(HANDLE process) {
  // GetProcessTimes wants all four addresses, though the creation and exit times are not used
  // here.
  FILETIME created{}, ended{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &ended, &kernel, &user)) return -1;
  // A FILETIME is a 64-bit count in two halves. With high 0 and low 250000 the result is 250000
  // ticks, which the division by 10 turns into 25000 microseconds.
  const auto ticks = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                               t.dwLowDateTime);
  };
  return (ticks(kernel) + ticks(user)) / 10.0;  // 100 ns ticks
}

}  // namespace

// Starts one program, waits until Tolm reports it ready, and then either hands the running process
// to `keep` or closes it. On failure the process is ended here and `keep` is left untouched, so a
// caller has nothing of its own to clean up.
StartTimes Bench::startProgram(const std::string& program, const std::string& arguments,
                               bool driver, Child* keep,
                               const std::vector<std::pair<std::string, std::string>>& extra) {
  StartTimes times;
  tolm_.resetStartup();
  std::vector<std::pair<std::string, std::string>> environment = {{"CC_ROOT", root_.path()},
                                                                  {"CC_SYSTEM", "studio1"}};
  environment.insert(environment.end(), extra.begin(), extra.end());
  // The clock starts before the process is created, so creation is part of the measured start. In
  // storm it is not: there the processes already exist when timing begins.
  const double start = secondsNow();
  times.startedAt = start;
  // The trivial program gets the same environment and folder: its start pays the same.
  Child child = startSuspended(job_, program, arguments, environment, root_.path());
  if (!child.ok()) return times;
  // Tolm is given the process id while the child is still suspended, so the child cannot send
  // anything before Tolm has been told about it.
  tolm_.serve(child.id);
  child.resume();
  times.ok = tolm_.waitReady(WAIT_LIMIT_MS);
  if (times.ok) {
    // Read as soon as the program is ready and before it is asked to close, so that its shutdown
    // does not count as start-up time.
    times.cpuUs = processCpuUs(child.process);
    times.registeredUs = (tolm_.registeredAt() - start) * 1e6;
    times.readyUs = (tolm_.readyAt() - start) * 1e6;
  }
  const HWND window = tolm_.registeredWindow();
  // Set for a failed start too: a program that registered but never became ready can still be
  // asked to close below. With no window, finish alone has to end it.
  times.window = window;
  if (keep != nullptr && times.ok) {
    *keep = child;
    return times;
  }
  DWORD_PTR ignored = 0;
  if (window)
    SendMessageTimeoutA(window, driver ? MSG_CLOSE_DRIVER : WM_CLOSE, 0, 0, SMTO_NORMAL,
                        WAIT_LIMIT_MS, &ignored);
  child.finish(10000);
  return times;
}

// The trivial program gets Tolm's window handle as a decimal argument, since it sends no locate
// broadcast to find it.
StartTimes Bench::startTrivial() {
  return startProgram("bench_trivial.exe",
                      std::to_string(reinterpret_cast<UINT_PTR>(tolm_.window())), false, nullptr);
}

StartTimes Bench::startAndClose(int device) {
  return startProgram("pellix.exe", std::to_string(device), true, nullptr);
}

// Merges two sources on one time line: the marks the program wrote to its step file and the two
// instants Tolm saw. After sorting, the gap between neighbours is a step's time, so the steps add
// up to the time from creation to the last mark.
std::vector<Step> Bench::startWithSteps(bool driver, const std::string& undo) {
  const std::string file = scratchPath("steps.txt");
  // The marks of an earlier start must not be read as this one's. With the old file gone, a
  // program that writes none makes fopen fail and the result is empty.
  DeleteFileA(file.c_str());
  // PELLIX_STEP_WINEDEBUG, when set, is these starts' WINEDEBUG: Wine's own traces of the
  // steps (with +timestamp, say) go to the bench's error output.
  std::vector<std::pair<std::string, std::string>> extra = {{"PELLIX_STEP_FILE", file},
                                                            {"PELLIX_STEP_UNDO", undo}};
  if (const char* channels = std::getenv("PELLIX_STEP_WINEDEBUG"))
    extra.emplace_back("WINEDEBUG", channels);
  const StartTimes times =
      driver ? startProgram("pellix_steps.exe", std::to_string(EXISTING_DEVICE), true, nullptr,
                            extra)
             : startProgram("bench_trivial.exe",
                            std::to_string(reinterpret_cast<UINT_PTR>(tolm_.window())), false,
                            nullptr, extra);
  if (!times.ok) return {};
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  // Tolm's figures are microseconds since the start, so adding startedAt turns them back into
  // points on the secondsNow scale.
  std::vector<std::pair<double, std::string>> marks = {
      {times.startedAt + times.registeredUs * 1e-6, "registered at Tolm"},
      {times.startedAt + times.readyUs * 1e-6, "ready: Tolm's message answered"}};
  std::FILE* in = std::fopen(file.c_str(), "r");
  if (in == nullptr) return {};
  long long counter = 0;
  char name[64];
  // The file holds raw performance-counter values. Divided by the frequency they are on the same
  // scale as secondsNow, even though another process took them: at 10,000,000 ticks per second,
  // 50,000,000 becomes 5.0 s. A name has to fit in 63 characters, or its rest would be taken for
  // the next counter and end the loop.
  while (std::fscanf(in, "%lld %63[^\n]", &counter, name) == 2)
    marks.emplace_back(static_cast<double>(counter) / static_cast<double>(frequency.QuadPart), name);
  std::fclose(in);
  // A stable sort keeps marks with equal times in the order they were added, with Tolm's two ahead
  // of the file's.
  std::stable_sort(marks.begin(), marks.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Step> steps;
  double before = times.startedAt;
  for (const auto& [at, step] : marks) {
    // The "entry" mark is renamed because its gap covers what happened before the program's own
    // code ran. A gap of 0.004 s is stored as 4 ms.
    steps.push_back({step == "entry" ? "process created, to WinMain" : step, (at - before) * 1e3});
    before = at;
  }
  return steps;
}

namespace {

// What a storm that did not end with every driver registered left behind: the drivers still
// running, those that ended (with their exit codes), and how many Tolm located but never saw
// register.
std::string stormMissing(const std::vector<Child>& children,
                         const std::vector<BenchTolm::StartInstants>& instants) {
  // Must be called before storm ends the children, or they would no longer show as running. A
  // process whose exit code cannot be read counts as running, and so would one that exited with
  // 259, the value of STILL_ACTIVE. One running and one ended driver give "1 still running, 0
  // located but not registered; ended (pid:exit code): 412:3".
  int running = 0;
  std::string ended;
  for (const Child& child : children) {
    DWORD code = 0;
    if (!GetExitCodeProcess(child.process, &code) || code == STILL_ACTIVE) {
      ++running;
      continue;
    }
    char line[40];
    std::snprintf(line, sizeof line, " %lu:%lu", static_cast<unsigned long>(child.id),
                  static_cast<unsigned long>(code));
    ended += line;
  }
  int locatedOnly = 0;
  for (const BenchTolm::StartInstants& i : instants)
    if (i.located != 0 && i.registered == 0) ++locatedOnly;
  char head[80];
  std::snprintf(head, sizeof head, "%d still running, %d located but not registered; ", running,
                locatedOnly);
  return head + ("ended (pid:exit code):" + (ended.empty() ? std::string(" none") : ended));
}

// The CPU time the whole machine has spent so far, in seconds, from Linux's /proc/stat
// through Wine's Z: drive; -1 where there is none (on Windows). Every process of a storm,
// the Wine server's work for them included, is counted.
double machineCpuSeconds() {
  FILE* stat = std::fopen("Z:\\proc\\stat", "r");
  if (!stat) return -1;
  // Idle and wait are read just to reach the fields behind them and stay out of the sum. With user
  // 1000, nice 0, system 300, irq 10 and softirq 5 the result is 13.15 s.
  unsigned long long user = 0, nice = 0, system = 0, idle = 0, wait = 0, irq = 0, softirq = 0;
  const int got = std::fscanf(stat, "cpu %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system,
                              &idle, &wait, &irq, &softirq);
  std::fclose(stat);
  // The kernel counts in USER_HZ, 100 per second on every Linux platform Wine runs on.
  return got == 7 ? static_cast<double>(user + nice + system + irq + softirq) / 100.0 : -1;
}

}  // namespace

// Creates the processes suspended, resumes them in one burst and waits until the registration
// count has grown by `count`. Process creation is therefore not timed. The split is worked out
// while the children still exist, and they are ended last.
double Bench::storm(int count, bool drivers, StormSplit* split, const std::string& undo) {
  std::vector<std::pair<std::string, std::string>> environment = {{"CC_ROOT", root_.path()},
                                                                  {"CC_SYSTEM", "studio1"}};
  if (!undo.empty()) environment.emplace_back("PELLIX_STEP_UNDO", undo);
  const char* driverProgram = undo.empty() ? "pellix.exe" : "pellix_steps.exe";
  const std::string tolm = std::to_string(reinterpret_cast<UINT_PTR>(tolm_.window()));
  std::vector<Child> children;
  for (int i = 0; i < count; ++i) {
    // Clearing the device before the start makes its driver a fresh one even if an earlier run
    // left files behind.
    if (drivers) root_.forgetDevice(200 + i);
    children.push_back(startSuspended(job_, drivers ? driverProgram : "bench_trivial.exe",
                                      drivers ? std::to_string(200 + i) : tolm, environment,
                                      root_.path()));
  }
  // Tolm has to accept unknown processes before the first resume, since a child may call at once.
  // The registration count taken below is a baseline, so registrations from earlier cases do not
  // count towards this storm.
  tolm_.serveAny(true);
  tolm_.clearInstants();
  const long before = tolm_.registrations();
  const double cpuBefore = machineCpuSeconds();
  const double start = secondsNow();
  for (Child& child : children) child.resume();
  // The wait gives up after 60 s. Sleep(1) keeps this thread from using CPU time that would show
  // up in the machine's figure, at the price of a result that is only as fine as the sleep.
  const double end = start + 60;
  while (tolm_.registrations() - before < count && secondsNow() < end) Sleep(1);
  const double took = secondsNow() - start;
  const double cpuAfter = machineCpuSeconds();
  const bool all = tolm_.registrations() - before >= count;
  tolm_.serveAny(false);
  if (split) {
    // One unreadable sample makes the difference meaningless, so -1 is passed on instead of being
    // subtracted.
    split->machineCpuSeconds = cpuBefore < 0 || cpuAfter < 0 ? -1 : cpuAfter - cpuBefore;
    const std::vector<BenchTolm::StartInstants> instants = tolm_.startInstants();
    std::vector<double> toLocate, toRegister;
    for (const BenchTolm::StartInstants& i : instants) {
      // A process lacking either instant is left out, as its zero would turn into a huge negative
      // time. Trivial programs send no locate, so they add nothing to either list.
      if (i.located == 0 || i.registered == 0) continue;
      toLocate.push_back((i.located - start) * 1e3);
      toRegister.push_back((i.registered - i.located) * 1e3);
    }
    const Summary registering = summarize(toRegister);
    split->toLocateMs = summarize(toLocate).median;
    split->locateToRegisterMs = registering.median;
    split->slowestLocateToRegisterMs = registering.high;
    if (!all) split->missing = stormMissing(children, instants);
  }
  if (split) {
    double cpuUs = 0;
    // Must come before finish, while the children's handles are open. Once one time is unknown,
    // cpuUs stays at -1 for the rest of the loop, so a partial sum is not reported as the total.
    for (const Child& child : children) {
      const double used = processCpuUs(child.process);
      cpuUs = used < 0 || cpuUs < 0 ? -1 : cpuUs + used;
    }
    split->processCpuSeconds = cpuUs < 0 ? -1 : cpuUs * 1e-6;
  }
  for (Child& child : children) child.finish(0);
  if (drivers)
    for (int i = 0; i < count; ++i) root_.forgetDevice(200 + i);
  return all ? took * 1e6 : -1;
}

// The program is kept running through `keep` so that its memory can be read while it is alive. A
// failed start gives default figures.
MemoryFigures Bench::trivialMemory() {
  Child trivial;
  const StartTimes started =
      startProgram("bench_trivial.exe", std::to_string(reinterpret_cast<UINT_PTR>(tolm_.window())),
                   false, &trivial);
  const HWND trivialWindow = started.window;
  MemoryFigures figures = started.ok ? memoryOf(trivial.process) : MemoryFigures{};
  DWORD_PTR ignored = 0;
  if (trivialWindow)
    SendMessageTimeoutA(trivialWindow, WM_CLOSE, 0, 0, SMTO_NORMAL, WAIT_LIMIT_MS, &ignored);
  trivial.finish(10000);
  return figures;
}

double Bench::pellixctl(const std::string& arguments, const std::string& output) {
  return runToEnd(job_, "pellixctl.exe", arguments, scratchPath(output), 120000);
}

// On failure startProgram has already ended the process and driver_ keeps its former value.
bool Bench::startDriver() {
  const StartTimes started = startProgram("pellix.exe", std::to_string(DEVICE), true, &driver_);
  driverWindow_ = started.window;
  return started.ok;
}

// Returns at once when no driver was started, so the destructor can call it in either case.
void Bench::closeDriver() {
  if (!driver_.ok()) return;
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(driverWindow_, MSG_CLOSE_DRIVER, 0, 0, SMTO_NORMAL, WAIT_LIMIT_MS, &ignored);
  driver_.finish(10000);
  driverWindow_ = nullptr;
}

// --- floors --------------------------------------------------------------------------------

double Bench::pingFloor(int n) {
  const double start = secondsNow();
  for (int i = 0; i < n; ++i) {
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(floorReceiver_, MSG_BENCH_PING, 0, 0, SMTO_NORMAL, SEND_LIMIT_MS, &answer);
  }
  return perUnit(secondsNow() - start, n);
}

// The result covers two sends per round: the envelope to the receiver and the reply envelope,
// which comes back to self_ before the first send returns.
double Bench::copyDataFloor(int n) {
  // The same text as a write command: every envelope is a 513-byte block all the same.
  const std::string command = text("IW %ld 'Bench text %05ld' 2", DEVICE, 0);
  const double start = secondsNow();
  for (int i = 0; i < n; ++i)
    sendTextEnvelope(floorReceiver_, self_, MSG_COMMAND_TEXT, 0, command.c_str());
  return perUnit(secondsNow() - start, n);
}

double Bench::libraryFloor(int n) {
  // As the driver forwards a write: the text and its length + 1, answered in place.
  char slotText[64];
  std::snprintf(slotText, sizeof slotText, "Bench text %05d", 0);
  // For "Bench text 00000" this is 16 characters plus the terminator, so 17.
  const int length = static_cast<int>(std::strlen(slotText)) + 1;
  const double start = secondsNow();
  for (int i = 0; i < n; ++i)
    rarazadSend(floorReceiver_, MSG_PEER_WRITE, 2, reinterpret_cast<LPARAM>(slotText), 1, length);
  return perUnit(secondsNow() - start, n);
}

// The relay is a state kept in the receiver, so it is switched on before the timing and off again
// afterwards. Left on, it would add its sends to every later copyDataFloor.
double Bench::relayed(HWND target, LPARAM kind, int n) {
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(floorReceiver_, MSG_BENCH_RELAY, reinterpret_cast<WPARAM>(target), kind,
                      SMTO_NORMAL, WAIT_LIMIT_MS, &ignored);
  const double perRoundTrip = copyDataFloor(n);
  SendMessageTimeoutA(floorReceiver_, MSG_BENCH_RELAY, 0, 0, SMTO_NORMAL, WAIT_LIMIT_MS, &ignored);
  return perRoundTrip;
}

double Bench::relayFloor(int n) { return relayed(tolm_.window(), RELAY_COPYDATA, n); }

double Bench::libraryRelayFloor(int n) { return relayed(peerDriver_, RELAY_LIBRARY, n); }

double Bench::pollRelayFloor(int rounds, bool peers) {
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(floorReceiver_, MSG_BENCH_RELAY, reinterpret_cast<WPARAM>(tolm_.window()),
                      RELAY_COPYDATA, SMTO_NORMAL, WAIT_LIMIT_MS, &ignored);
  // The relay message above has to come first, as it makes Tolm the first target; these messages
  // set the rounds and add the peers behind it.
  const auto fan = [&](HWND target) {  // null: only the number of rounds
    SendMessageTimeoutA(floorReceiver_, MSG_BENCH_FAN, reinterpret_cast<WPARAM>(target), rounds,
                        SMTO_NORMAL, WAIT_LIMIT_MS, &ignored);
  };
  fan(nullptr);
  if (peers) {
    fan(peerDriver_);
    fan(peerControl_);
  }
  // A single envelope sets off the whole fan, so its round trip is divided by the sends it caused:
  // 4096 rounds with both peers make 12288. The cost of the outer envelope is spread over them.
  const double perSend = copyDataFloor(1) / (peers ? 3.0 * rounds : rounds);
  SendMessageTimeoutA(floorReceiver_, MSG_BENCH_RELAY, 0, 0, SMTO_NORMAL, WAIT_LIMIT_MS, &ignored);
  return perSend;
}

// --- cases ---------------------------------------------------------------------------------

bool Bench::command(unsigned message, const char* commandText) {
  const long before = g_replies;
  return sendTextEnvelope(driverWindow_, self_, message, 0, commandText) && g_replies == before + 1;
}

// The receiver's count is a running total, so callers take it before and after a case and use the
// difference. Both readings stay outside the timed part.
long Bench::receiverCount(HWND receiver) const {
  DWORD_PTR count = 0;
  SendMessageTimeoutA(receiver, MSG_BENCH_COUNT, 0, 0, SMTO_NORMAL, WAIT_LIMIT_MS, &count);
  return static_cast<long>(count);
}

// For 4096 slots the text is "IP 7 1 4096 0", and Tolm must have received exactly 4096 envelopes
// by the time the command returns. A mismatch is added to `problems`, but the time is still
// returned.
double Bench::poll(int slots, std::vector<std::string>& problems) {
  const std::string ip = text("IP %ld 1 %ld 0", DEVICE, slots);
  const long before = tolm_.requests();
  const double start = secondsNow();
  const bool answered = command(MSG_COMMAND_TEXT, ip.c_str());
  const double seconds = secondsNow() - start;
  const long got = tolm_.requests() - before;
  if (!answered) problems.push_back("the poll command got no reply envelope");
  if (got != slots) problems.push_back(text("Tolm got %ld revertives, not %ld", got, slots));
  return perUnit(seconds, slots);
}

bool Bench::attachPeers() {
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(driverWindow_, MSG_PEER_ATTACH, reinterpret_cast<WPARAM>(peerDriver_), DEVICE,
                      SMTO_NORMAL, WAIT_LIMIT_MS, &ignored);
  SendMessageTimeoutA(driverWindow_, MSG_CONTROL_ATTACH, reinterpret_cast<WPARAM>(peerControl_),
                      DEVICE, SMTO_NORMAL, WAIT_LIMIT_MS, &ignored);
  return true;
}

void Bench::detachPeers() {
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(driverWindow_, MSG_PEER_DETACH, 0, DEVICE, SMTO_NORMAL, WAIT_LIMIT_MS, &ignored);
  SendMessageTimeoutA(driverWindow_, MSG_CONTROL_DETACH, 0, DEVICE, SMTO_NORMAL, WAIT_LIMIT_MS,
                      &ignored);
}

double Bench::pollWithPeers(int slots, std::vector<std::string>& problems) {
  // With an external control attached, a command text would go to the control; the
  // execute message runs it here. The external driver gets the command's echo first.
  const std::string ip = text("IP %ld 1 %ld 0", DEVICE, slots);
  const long tolmBefore = tolm_.requests();
  const long driverBefore = receiverCount(peerDriver_);
  const long controlBefore = receiverCount(peerControl_);
  const double start = secondsNow();
  const bool answered = command(MSG_EXECUTE_COMMAND, ip.c_str());
  const double seconds = secondsNow() - start;
  const long toTolm = tolm_.requests() - tolmBefore;
  const long toDriver = receiverCount(peerDriver_) - driverBefore;
  const long toControl = receiverCount(peerControl_) - controlBefore;
  if (!answered) problems.push_back("the poll command got no reply envelope");
  // With 4096 slots the wanted counts are 4096 for Tolm, 4097 for the external driver and 4096 for
  // the external control, the extra one being the command's echo.
  if (toTolm != slots || toDriver != slots + 1 || toControl != slots)
    problems.push_back(text("sends: Tolm %ld, external driver %ld", toTolm, toDriver) +
                       text(", external control %ld (want %ld, +1 echo, same)", toControl, slots));
  sendCount_ = toTolm + toDriver + toControl;
  // The echo is in sendCount_ but not in the divisor: 12289 sends are counted, while the time is
  // shared among 12288.
  return perUnit(seconds, 3L * slots);
}

// nextSlot_ carries on from one call to the next and is shared with libraryWrites, so successive
// runs spread over the slots. After slot 4096 it becomes 4097 and wraps to 2.
double Bench::writes(int count, std::vector<std::string>& problems) {
  const long before = tolm_.requests();
  int unanswered = 0;
  const double start = secondsNow();
  for (int i = 0; i < count; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "IW %d 'Bench text %05d' %d", DEVICE, i, nextSlot_);
    if (++nextSlot_ > SLOTS) nextSlot_ = 2;  // slot 1 is the panel's: refreshed on each write
    unanswered += command(MSG_COMMAND_TEXT, line) ? 0 : 1;
  }
  const double seconds = secondsNow() - start;
  const long got = tolm_.requests() - before;
  if (unanswered) problems.push_back(text("%ld write commands got no reply envelope", unanswered));
  if (got != count) problems.push_back(text("Tolm got %ld revertives, not %ld", got, count));
  return perUnit(seconds, count);
}

// True means that the driver handled the message in time; the value it answered is not passed on.
bool Bench::attachLibraryPeer() {
  DWORD_PTR ignored = 0;
  return SendMessageTimeoutA(driverWindow_, MSG_PEER_ATTACH_LIBRARY,
                             reinterpret_cast<WPARAM>(peerDriver_), DEVICE, SMTO_NORMAL,
                             WAIT_LIMIT_MS, &ignored) != 0;
}

void Bench::detachLibraryPeer() {
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(driverWindow_, MSG_PEER_DETACH, 0, DEVICE, SMTO_NORMAL, WAIT_LIMIT_MS, &ignored);
}

// With this peer attached the writes go to the peer instead of Tolm. For 100 commands the peer
// must count 200 deliveries, an echo and a write for each, and Tolm none.
double Bench::libraryWrites(int count, std::vector<std::string>& problems) {
  // Each command: its envelope and reply, the echo and the forwarded write over the library.
  const long tolmBefore = tolm_.requests();
  const long peerBefore = receiverCount(peerDriver_);
  int unanswered = 0;
  const double start = secondsNow();
  for (int i = 0; i < count; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "IW %d 'Bench text %05d' %d", DEVICE, i, nextSlot_);
    if (++nextSlot_ > SLOTS) nextSlot_ = 2;
    unanswered += command(MSG_COMMAND_TEXT, line) ? 0 : 1;
  }
  const double seconds = secondsNow() - start;
  const long toPeer = receiverCount(peerDriver_) - peerBefore;
  const long toTolm = tolm_.requests() - tolmBefore;
  if (unanswered) problems.push_back(text("%ld write commands got no reply envelope", unanswered));
  if (toPeer != 2L * count || toTolm != 0)
    problems.push_back(text("library deliveries %ld (want %ld)", toPeer, 2L * count) +
                       text(", revertives %ld (want 0)", toTolm));
  return perUnit(seconds, count);
}

// --- several devices at once -------------------------------------------------------------

bool Bench::startPolledDevices(int count) {
  for (int i = 0; i < count; ++i) {
    PolledDevice d;
    d.device = FIRST_POLLED_DEVICE + i;
    root_.forgetDevice(d.device);
    const StartTimes started =
        startProgram("pellix.exe", std::to_string(d.device), true, &d.driver);
    d.driverWindow = started.window;
    if (!started.ok) return false;
    const std::string tag =
        text("%lu-client-", static_cast<long>(GetCurrentProcessId())) + std::to_string(d.device);
    d.client = startSuspended(job_, "bench_receiver.exe", tag);
    // Stored before the client is checked, so that a driver whose client failed to start is still
    // closed later. From here on the copy in polled_ has to be changed, not d.
    polled_.push_back(d);
    if (!d.client.ok()) return false;
    polled_.back().client.resume();
    polled_.back().clientWindow = findReceiver(tag, WAIT_LIMIT_MS);
    if (!polled_.back().clientWindow) return false;
  }
  return true;
}

// The device's files are removed after its driver has been ended, so that it cannot write them
// again. The list is emptied, which makes a second call do nothing.
void Bench::closePolledDevices() {
  for (PolledDevice& d : polled_) {
    DWORD_PTR ignored = 0;
    if (d.driverWindow)
      SendMessageTimeoutA(d.driverWindow, MSG_CLOSE_DRIVER, 0, 0, SMTO_NORMAL, WAIT_LIMIT_MS,
                          &ignored);
    if (d.clientWindow) PostMessageA(d.clientWindow, WM_CLOSE, 0, 0);
    d.driver.finish(10000);
    d.client.finish(5000);
    root_.forgetDevice(d.device);
  }
  polled_.clear();
}

// `clients` must not exceed the number of devices started, as the index into polled_ is not
// checked. The replies go to the client processes' windows, so this thread can block in join
// without holding them up.
double Bench::pollsAtOnce(int clients, int slots, std::vector<std::string>& problems) {
  // Each client is sent its poll from a thread of the bench; all threads are up and
  // waiting before the clock starts, and are released together.
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> waiting{0}, answered{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    const PolledDevice& d = polled_[static_cast<std::size_t>(i)];
    // The lambda copies d but refers to the counters and the event, which is sound because the
    // threads are joined before this function returns.
    threads.emplace_back([&, d] {
      ++waiting;
      WaitForSingleObject(go, WAIT_LIMIT_MS);
      DWORD_PTR answer = 0;
      // Device and slots share one number: device 11 with 4096 slots is 0x000B1000. The slots must
      // stay below 65536, or they would spill into the device's bits.
      if (SendMessageTimeoutA(
              d.clientWindow, MSG_BENCH_POLL, reinterpret_cast<WPARAM>(d.driverWindow),
              static_cast<LPARAM>((d.device << 16) | slots), SMTO_NORMAL, SEND_LIMIT_MS, &answer) &&
          answer == 1)
        ++answered;
    });
  }
  while (waiting < clients) Sleep(0);
  const long before = tolm_.requests();
  const double start = secondsNow();
  SetEvent(go);
  for (std::thread& thread : threads) thread.join();
  const double seconds = secondsNow() - start;
  CloseHandle(go);
  const long got = tolm_.requests() - before;
  if (answered != clients)
    problems.push_back(text("%ld of %ld polls got their reply", answered.load(), clients));
  if (got != static_cast<long>(clients) * slots)
    problems.push_back(
        text("Tolm got %ld revertives, not %ld", got, static_cast<long>(clients) * slots));
  // The unit is a whole poll, not a revertive: four clients done after 2 s give 500000
  // microseconds, however many slots they asked for.
  return perUnit(seconds, clients);
}

}  // namespace pellix::bench
