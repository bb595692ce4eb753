// FakeTolm: a stand-in for Tolm, the control system's hub, played by the test.
//
// It is a real top-level window with its own thread and message loop, so the driver
// finds it the way it finds Tolm and talks to it with real, nested SendMessage calls:
// - 49153 (MSG_LOCATE_TOLM, a broadcast) and 2031 (MSG_LOCATE_TOLM_FALLBACK, sent to
//   each top-level window) carry the driver's window in wParam. Tolm answers, before
//   it returns, with SendMessage(driver, 2032 MSG_TOLM_HERE, its own window, 0).
//   Either locate can be ignored, to play a missing Tolm or an old one;
// - 2119 (reference) and 2184 (register) return configurable answers;
// - a WM_COPYDATA envelope (dwData = message << 16 | wParam, 513-byte block) is
//   answered with a reply envelope back to the sender: dwData = 2984 << 16 | result,
//   the same block; the send returns 1.
// Every message is recorded in order. For messages whose lParam points at a text in
// the driver's process (status texts, revertives, NS replies) the text is read with
// ReadProcessMemory while the message is handled: the driver waits in SendMessage
// then, so the buffer is still valid.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "messaging/messages.h"
#include "wait.h"
#include "window_thread.h"

namespace pellix::systest {

// One message as Tolm received it.
struct TolmMessage {
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::string text;  // the text lParam pointed at, or an envelope's text
  // WM_COPYDATA only: the envelope.
  bool envelope = false;
  unsigned envelopeMessage = 0;  // dwData >> 16
  unsigned envelopeWParam = 0;   // dwData & 0xFFFF
  DWORD envelopeBytes = 0;       // cbData
};

struct TolmOptions {
  bool answerLocate = true;                   // 49153
  bool answerLocateFallback = true;           // 2031
  LRESULT reference = 4;                      // answer to 2119
  LRESULT registerAnswer = TOLM_REGISTER_OK;  // answer to 2184
  std::uint16_t envelopeResult = 0;           // result carried by reply envelopes
  // Called on Tolm's thread for each recorded message, before Tolm answers it and so
  // while the driver still waits in SendMessage: to answer with nested messages.
  std::function<void(const TolmMessage&)> whileHandling = nullptr;
  // Messages whose lParam is a text in the driver's process.
  std::set<UINT> textMessages = {MSG_TOLM_STATUS_TEXT, MSG_NS_REPLY, MSG_REVERTIVE,
                                 MSG_QUERY_REVERTIVE};
};

class FakeTolm {
 public:
  explicit FakeTolm(TolmOptions options = {});
  ~FakeTolm();
  FakeTolm(const FakeTolm&) = delete;
  FakeTolm& operator=(const FakeTolm&) = delete;

  HWND window() const { return window_.window(); }
  void setOptions(const TolmOptions& options);

  // From now on, answer and record locates only from windows of this process, and
  // read texts from its memory. Other drivers on the same desktop are ignored.
  void serve(DWORD driverProcessId, HANDLE driverProcess);

  std::vector<TolmMessage> messages() const;
  std::vector<TolmMessage> messages(UINT message) const;
  std::optional<TolmMessage> waitForMessage(UINT message,
                                            std::chrono::milliseconds limit = WAIT_LIMIT) const;
  // Waits until the recorded messages satisfy `done`.
  bool waitFor(const std::function<bool(const std::vector<TolmMessage>&)>& done,
               std::chrono::milliseconds limit = WAIT_LIMIT) const;

 private:
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT answerLocate(UINT message, WPARAM driverWindow, LPARAM lParam);
  LRESULT answerEnvelope(WPARAM sender, LPARAM lParam);
  bool fromOtherDriver(HWND window) const;
  std::string readDriverText(LPARAM address) const;
  void record(TolmMessage message);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  TolmOptions options_;
  DWORD driverProcessId_ = 0;
  HANDLE driverProcess_ = nullptr;
  std::vector<TolmMessage> received_;
  // The driver's messages are all above WM_USER, except the copy-data envelopes.
  WindowThread window_;  // last: see window_thread.h
};

}  // namespace pellix::systest
