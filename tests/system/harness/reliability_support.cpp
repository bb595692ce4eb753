// The helpers of the reliability system tests (see reliability_support.h).
#include "reliability_support.h"

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "command_line.h"
#include "create_process.h"
#include "driver_process.h"
#include "driver_windows.h"
#include "messaging/messages.h"

namespace pellix::systest {

namespace {



}  // namespace

// Starts long-lived helper programs, builds and reads slot images, samples a process's resource
// use, plants memory in another process and exchanges raw copy-data envelopes with a driver
// window. A ChildProcess writes to scratch files that out() and err() read afresh, so waiting for
// output means polling those files. RawEnvelopes::send blocks its thread while the window
// procedure, running on that same thread, stores the reply in the window's state; send() then
// picks it up from there. Failures show as an empty optional, false, a null handle or a stored
// error text.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& scratchFolder) {
  static std::atomic<int> counter{0};
  // The shared counter gives each child of this process its own pair of file names, even when
  // several use one scratch folder or start from different threads.
  const std::string stem = joinPath(scratchFolder, "child-" + std::to_string(counter++));
  outPath_ = stem + ".out";
  errPath_ = stem + ".err";
  const std::string path = testProgramFolder() + "\\" + program;
  std::string commandLine = quoteArgument(path);
  for (const auto& argument : arguments) commandLine.append(" ").append(quoteArgument(argument));

  HANDLE out = createInheritableOutput(outPath_), err = createInheritableOutput(errPath_);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION child{};
  // The child starts suspended so that it can neither run nor start processes of its own before it
  // is in the job.
  const bool created =
      out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
      createProcessRetrying(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                            CREATE_SUSPENDED, nullptr, nullptr, &startup, &child);
  // The child has inherited its own copies, so the parent's handles are closed whether or not the
  // start succeeded.
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  if (!created) {
    startError_ = "cannot start " + path + ", error " + std::to_string(GetLastError());
    return;
  }
  job_ = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job_ ||
      !SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
      !AssignProcessToJobObject(job_, child.hProcess)) {
    // No kill-on-close job holds the suspended child at this point, so it is ended by hand.
    // process_ stays null, which keeps started() false and makes the waiting methods treat the
    // child as absent.
    startError_ = "cannot put " + program + " into a job";
    TerminateProcess(child.hProcess, 0xDEAD);
    WaitForSingleObject(child.hProcess, static_cast<DWORD>(WAIT_LIMIT.count()));
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return;
  }
  process_ = child.hProcess;
  processId_ = child.dwProcessId;
  ResumeThread(child.hThread);
  CloseHandle(child.hThread);
}

ChildProcess::~ChildProcess() {
  // Ending the child first and closing the job next, which ends whatever the child started, stops
  // the writers before their output files are deleted.
  terminate();
  if (job_) CloseHandle(job_);
  if (process_) CloseHandle(process_);
  DeleteFileA(outPath_.c_str());
  DeleteFileA(errPath_.c_str());
}

// An unreadable file gives the same empty text as a child that has written nothing.
std::string ChildProcess::out() const { return readFileText(outPath_).value_or(""); }
std::string ChildProcess::err() const { return readFileText(errPath_).value_or(""); }

bool ChildProcess::waitForOut(const std::function<bool(const std::string&)>& done,
                              std::chrono::milliseconds limit) const {
  // Each poll passes the whole output since the start, so `done` may look for text that arrived
  // before this call.
  return waitUntil([&] { return done(out()); }, limit);
}

bool ChildProcess::waitForExit(std::chrono::milliseconds limit) const {
  // False covers both a child that is still running and one that never started.
  return process_ && WaitForSingleObject(
                         process_, static_cast<DWORD>(scaledLimit(limit).count())) == WAIT_OBJECT_0;
}

std::optional<DWORD> ChildProcess::exitCode() const {
  DWORD code = 0;
  // The zero-length wait checks that the process has ended, because GetExitCodeProcess also
  // succeeds for a running one and then yields STILL_ACTIVE.
  if (!process_ || WaitForSingleObject(process_, 0) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process_, &code))
    return std::nullopt;
  return code;
}

void ChildProcess::terminate() {
  // A child that ended by itself keeps its own exit code; one ended below reports 0xDEAD, which is
  // 57005.
  if (!process_ || WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return;
  TerminateProcess(process_, 0xDEAD);
  WaitForSingleObject(process_, static_cast<DWORD>(WAIT_LIMIT.count()));
}

// Counts without overlap, since the search resumes behind each match: "aa" occurs once in "aaa".
// The needle must not be empty, or the position would not advance.
std::size_t countOf(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

std::vector<std::string> slotTexts(const Bytes& image) {
  std::vector<std::string> texts(SLOTS);
  for (std::size_t slot = 0; slot < SLOTS; ++slot) {
    const std::size_t start = slot * 256;
    // In an image of 300 bytes, slot index 1 has the 44 bytes from 256 on, and index 2 would start
    // at 512, so the loop stops and the rest stay empty.
    if (start >= image.size()) break;
    const std::size_t end = std::min(image.size(), start + 256);
    const auto* begin = reinterpret_cast<const char*>(image.data() + start);
    // strnlen is bounded by the record, so a record without a NUL gives its full 256 bytes and
    // does not run into the next.
    texts[slot].assign(begin, strnlen(begin, end - start));
  }
  return texts;
}

Bytes slotImage(const std::vector<std::string>& texts) {
  Bytes image(SLOT_FILE_BYTES, 0);
  // At most 255 bytes are copied, so the last byte of each record stays zero and ends the text.
  // Texts beyond the 4096th are ignored.
  for (std::size_t slot = 0; slot < texts.size() && slot < SLOTS; ++slot)
    std::memcpy(image.data() + slot * 256, texts[slot].data(), std::min<std::size_t>(texts[slot].size(), 255));
  return image;
}

std::string ProcessFigures::describe() const {
  char text[128];
  std::snprintf(text, sizeof text, "%lu handles, %llu KiB private, %llu KiB working set",
                static_cast<unsigned long>(handles),
                static_cast<unsigned long long>(privateBytes / 1024),
                static_cast<unsigned long long>(workingSet / 1024));
  return text;
}

std::optional<ProcessFigures> processFigures(HANDLE process) {
  ProcessFigures figures;
  PROCESS_MEMORY_COUNTERS_EX memory{};
  // The size tells the call that this is the extended structure, the one that has PrivateUsage;
  // hence also the cast to the base type.
  memory.cb = sizeof memory;
  if (!GetProcessHandleCount(process, &figures.handles) ||
      !K32GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                               sizeof memory))
    return std::nullopt;
  figures.privateBytes = memory.PrivateUsage;
  figures.workingSet = memory.WorkingSetSize;
  return figures;
}

RemoteMemory::RemoteMemory(HANDLE process, const std::string& bytes, std::size_t size)
    : process_(process) {
  // Fixed candidates low in the address space; the first one free in the process is taken.
  for (std::uintptr_t at = 0x20000000; at < 0xF0000000 && !address_; at += 0x08000000) {
    // The steps of 0x08000000 are multiples of the 64 KiB allocation granularity, so an address is
    // not rounded down. A taken range makes the call return null and the loop tries the next one.
    address_ = VirtualAllocEx(process, reinterpret_cast<void*>(at), size, MEM_RESERVE | MEM_COMMIT,
                              PAGE_READWRITE);
  }
  if (!address_) return;
  std::string fill = bytes;
  // The fill has exactly `size` bytes: shorter content is padded with zeros and longer content is
  // cut.
  fill.resize(size, '\0');
  if (!WriteProcessMemory(process, address_, fill.data(), fill.size(), nullptr)) {
    // Memory that could not be filled is given back, so ok() means both committed and written.
    VirtualFreeEx(process, address_, 0, MEM_RELEASE);
    address_ = nullptr;
  }
}

RemoteMemory::~RemoteMemory() {
  // The process handle is borrowed, not duplicated, so it must stay open for as long as this
  // object lives.
  if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
}

std::string RemoteMemory::hexAddress() const {
  char text[16];
  std::snprintf(text, sizeof text, "%08llx", static_cast<unsigned long long>(address()));
  return text;
}

std::string RemoteMemory::read(std::size_t count) const {
  std::string bytes(count, '\0');
  SIZE_T got = 0;
  if (!address_ || !ReadProcessMemory(process_, address_, bytes.data(), count, &got)) return {};
  // Keeps only the bytes that were really read.
  bytes.resize(got);
  return bytes;
}

namespace {

constexpr char RAW_CLASS[] = "PellixReliabilityEnvelopes";

// What one RawEnvelopes window has been sent. Each window owns its own, through its user
// data, rather than each thread: with this toolchain, the destructor of a thread-local
// object runs after its storage is freed, which corrupts the heap at thread exit (latent
// in the x64 build, a crash in the i686 one).
struct RawWindowState {
  std::optional<RawReply> reply;
  std::vector<std::string> received;
};

RawWindowState* rawState(HWND window) {
  return window ? reinterpret_cast<RawWindowState*>(GetWindowLongPtrA(window, GWLP_USERDATA))
                : nullptr;
}

LRESULT CALLBACK rawProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Runs on the thread that created the window, the same one that calls send(), so the state needs
  // no lock.
  if (message != WM_COPYDATA) return DefWindowProcA(window, message, wParam, lParam);
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  RawWindowState* state = rawState(window);
  // The state is attached only after CreateWindowExA returns, so a message may find none.
  if (!data || !state) return 1;
  // The block is copied because the sender's data is valid only while this message is being
  // handled.
  std::string block;
  if (data->lpData && data->cbData)
    block.assign(static_cast<const char*>(data->lpData), data->cbData);
  // The high 16 bits of dwData carry the message and the low 16 its wParam: message 2100 with
  // wParam 3 travels as 0x08340003. A reply replaces the one stored before.
  if ((data->dwData >> 16) == MSG_COPYDATA_REPLY) {
    state->reply = RawReply{static_cast<unsigned>(data->dwData & 0xFFFF), block};
  } else {
    state->received.push_back(std::to_string(data->dwData >> 16) + ":" +
                              block.substr(0, block.find('\0')));
  }
  return 1;
}

}  // namespace

RawEnvelopes::RawEnvelopes() {
  static std::once_flag once;
  // A window class can be registered only once per process under one name, while many RawEnvelopes
  // may be created.
  std::call_once(once, [] {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &rawProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = RAW_CLASS;
    RegisterClassA(&windowClass);
  });
  window_ = CreateWindowExA(0, RAW_CLASS, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
  if (window_)
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new RawWindowState));
}

RawEnvelopes::~RawEnvelopes() {
  if (!window_) return;
  // The pointer is fetched while the window still exists and freed only after the window is gone,
  // so rawProc cannot touch freed state. DestroyWindow works only on the creating thread.
  RawWindowState* state = rawState(window_);
  DestroyWindow(window_);
  delete state;
}

bool RawEnvelopes::send(HWND driver, unsigned message, unsigned wParam, const std::string& bytes,
                        std::optional<RawReply>& reply) {
  std::string copy = bytes;
  COPYDATASTRUCT envelope{(static_cast<ULONG_PTR>(message & 0xFFFF) << 16) | (wParam & 0xFFFF),
                          static_cast<DWORD>(copy.size()), copy.empty() ? nullptr : copy.data()};
  RawWindowState* state = rawState(window_);
  // Clears the reply of an earlier send, which would otherwise pass for the answer to this one.
  if (state) state->reply.reset();
  DWORD_PTR answer = 0;
  // While this call waits, the thread still handles messages sent to its windows; that is how the
  // driver's reply reaches rawProc before the call returns.
  const bool answered =
      window_ && SendMessageTimeoutA(driver, WM_COPYDATA, reinterpret_cast<WPARAM>(window_),
                                     reinterpret_cast<LPARAM>(&envelope), SMTO_NORMAL,
                                     static_cast<UINT>(WAIT_LIMIT.count()), &answer);
  reply = answered && state ? state->reply : std::nullopt;
  return answered;
}

std::optional<RawReply> RawEnvelopes::sendText(HWND driver, unsigned message, unsigned wParam,
                                               const std::string& text) {
  // Cutting one byte short of the block leaves room for at least one NUL.
  std::string block = text.substr(0, ENVELOPE_TEXT_BYTES - 1);
  block.resize(ENVELOPE_TEXT_BYTES, '\0');
  std::optional<RawReply> reply;
  send(driver, message, wParam, block, reply);
  return reply;
}

std::optional<RawReply> RawEnvelopes::sendNumber(HWND driver, unsigned message, unsigned wParam,
                                                 const std::string& digits) {
  // Digits that fill the whole block leave no NUL at its end, unlike in sendText.
  std::string block = digits.substr(0, ENVELOPE_NUMBER_BYTES);
  block.resize(ENVELOPE_NUMBER_BYTES, '\0');
  std::optional<RawReply> reply;
  send(driver, message, wParam, block, reply);
  return reply;
}

std::vector<std::string> RawEnvelopes::received() const {
  const RawWindowState* state = rawState(window_);
  return state ? state->received : std::vector<std::string>{};
}

std::optional<int> librarySend(HWND target, int message, int wParam, LPARAM lParam, int textFlag,
                               int textLength) {
  using SendEntry = int(__cdecl*)(HWND, int, int, LPARAM, int, int);
  // Loaded on the first call and kept for the life of the process; a failed load is remembered
  // too, so later calls do not try again.
  static HMODULE library = LoadLibraryA((testProgramFolder() + "\\RARAZAD32.dll").c_str());
  if (!library) return std::nullopt;
  auto send = reinterpret_cast<SendEntry>(
      reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(2))));
  if (!send) return std::nullopt;
  return send(target, message, wParam, lParam, textFlag, textLength);
}

}  // namespace pellix::systest
