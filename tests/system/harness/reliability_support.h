// Helpers of the reliability system tests (hostile messages, faults, load, crash safety):
// a helper program run as a long-lived child, slot texts read out of a data-file image,
// the driver's handle and memory figures,
// memory planted in the driver's process, and the interface library's send entry.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cc_root.h"
#include "wait.h"

namespace pellix::systest {

constexpr int SLOTS = 4096;
constexpr std::size_t SLOT_FILE_BYTES = 4096 * 256;
// The driver's Tx/Rx modes, as MSG_GET_MODE answers them.
constexpr LRESULT MODE_RX_ONLY = 1;
constexpr LRESULT MODE_TXRX = 2;

// One of our programs (tolm-sim.exe, load-sender.exe) started from the test program's folder
// and left running: stdout and stderr go to files in `scratchFolder`. It lives in a job that
// ends it, and whatever it started, when this object goes or the test process dies.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& scratchFolder);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return process_ != nullptr; }
  const std::string& startError() const { return startError_; }
  HANDLE processHandle() const { return process_; }
  DWORD processId() const { return processId_; }

  std::string out() const;  // stdout so far
  std::string err() const;
  // Waits until stdout satisfies `done`.
  bool waitForOut(const std::function<bool(const std::string&)>& done,
                  std::chrono::milliseconds limit = WAIT_LIMIT) const;
  bool waitForExit(std::chrono::milliseconds limit = WAIT_LIMIT) const;
  std::optional<DWORD> exitCode() const;  // once it ended
  void terminate();                       // TerminateProcess and a bounded wait for the end

 private:
  HANDLE process_ = nullptr;
  HANDLE job_ = nullptr;
  DWORD processId_ = 0;
  std::string outPath_;
  std::string errPath_;
  std::string startError_;
};

// Occurrences of `needle` in `text`.
std::size_t countOf(const std::string& text, const std::string& needle);

// The 4096 slot texts of a data-file image: each record up to its first NUL (at most 256
// bytes). Records past the end of a short image are empty.
std::vector<std::string> slotTexts(const Bytes& image);
// A data-file image of 4096 records holding `texts` (slot n at index n - 1; missing ones empty).
Bytes slotImage(const std::vector<std::string>& texts);

struct ProcessFigures {
  DWORD handles = 0;
  SIZE_T privateBytes = 0;
  SIZE_T workingSet = 0;
  std::string describe() const;
};
std::optional<ProcessFigures> processFigures(HANDLE process);

// Memory committed in another process at an address below 4 GiB (so that eight hex digits can
// name it), filled with `bytes`. Released when this object goes.
class RemoteMemory {
 public:
  RemoteMemory(HANDLE process, const std::string& bytes, std::size_t size = 4096);
  ~RemoteMemory();
  RemoteMemory(const RemoteMemory&) = delete;
  RemoteMemory& operator=(const RemoteMemory&) = delete;

  bool ok() const { return address_ != nullptr; }
  std::uintptr_t address() const { return reinterpret_cast<std::uintptr_t>(address_); }
  // The address as eight hex digits, as a number envelope carries it.
  std::string hexAddress() const;
  std::string read(std::size_t count) const;  // the first `count` bytes as they are now

 private:
  HANDLE process_;
  void* address_ = nullptr;
};

// Copy-data envelopes of any size and content, as a hostile program could send them: the block
// is exactly `bytes` (cbData = its size, a null lpData when empty). Its message-only window
// belongs to the creating thread and takes the driver's reply envelope during the send; any
// other envelope that reaches it (the driver's sends to an attached peer) is counted and not
// answered.
struct RawReply {
  unsigned result = 0;  // low 16 bits of the reply's dwData
  std::string block;    // the reply's block, cbData bytes
  std::string text() const { return block.substr(0, block.find('\0')); }
};

class RawEnvelopes {
 public:
  RawEnvelopes();
  ~RawEnvelopes();
  RawEnvelopes(const RawEnvelopes&) = delete;
  RawEnvelopes& operator=(const RawEnvelopes&) = delete;

  HWND window() const { return window_; }
  // False when the driver did not answer in time; `reply` is then, or when no reply came, empty.
  bool send(HWND driver, unsigned message, unsigned wParam, const std::string& bytes,
            std::optional<RawReply>& reply);
  // A text envelope (513 bytes: `text` cut to 512, NUL and zero fill); the reply, if any.
  std::optional<RawReply> sendText(HWND driver, unsigned message, unsigned wParam,
                                   const std::string& text);
  // A number envelope (16 bytes: `digits`, then NUL fill up to 16 bytes).
  std::optional<RawReply> sendNumber(HWND driver, unsigned message, unsigned wParam,
                                     const std::string& digits);
  // Envelopes other than replies that reached the window, as "message:text".
  std::vector<std::string> received() const;

 private:
  HWND window_ = nullptr;
};

// The interface library's send entry (RARAZAD32.dll ordinal 2, from the test program's
// folder): carries `message` with `wParam` and a text (textFlag 1, textLength bytes of room at
// lParam) or a number (textFlag 0) into `target`'s process. Nothing when the library is missing.
std::optional<int> librarySend(HWND target, int message, int wParam, LPARAM lParam, int textFlag,
                               int textLength);

}  // namespace pellix::systest
