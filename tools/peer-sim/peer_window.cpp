// peer-sim's window procedure: what an external driver or control answers, and the line
// printed for each message (the line formats are listed in options.cpp).
//
// Texts reach us three ways:
// - in a copy-data envelope (copy-data links): unpacked by receiveCopyData and answered with
//   a reply envelope whose low 16 bits carry our result;
// - through RARAZAD32.dll (library link): the driver's send arrives as 2074, whose receive
//   entry hands the message back to this window, on this thread, with the text in the
//   library's local buffer;
// - as a plain message from another process: its lParam is an address in that process, so
//   the text is not read ("(pointer 0x..)").
// The Tx/Rx questions and orders, the attach confirmations and the close request are plain
// messages whatever the link, and carry numbers only.
#include <windows.h>

#include "messaging/messages.h"
#include "output.h"
#include "peer.h"
#include "rarazad32.h"

namespace pellix::tools {
namespace {

constexpr UINT_PTR TICK_TIMER = 1;

void printSent(const PendingSend& send, int result);

// A send that a received message asks for (a write-back, an execute). Sent at once, from
// inside the handling, while the driver still waits in its send to us: the driver takes it
// one level deeper, and the request that began it is answered only once it is done. Sent
// afterwards instead (--send-after, and over the library), each is a request of its own that
// competes with every other client's: the driver handles whatever reaches it while it waits
// in a send one level deeper, last in first out, so under steady traffic from several clients
// a request low on its stack waits for all those above, seconds on end, while the queue of
// such sends grows without bound.
void queue(const char* label, UINT message, unsigned wParam, const std::string& text) {
  if (peer.options.sendInside) {
    const PendingSend send{label, message, wParam, text};
    printSent(send, sendTextToDriver(send.message, send.wParam, send.text));
    return;
  }
  peer.pending.push_back({label, message, wParam, text});
  PostMessageA(peer.window, WM_PEER_SEND_PENDING, 0, 0);
}

int onWrite(unsigned slot, const std::string& text) {
  // While this one waits, the driver goes on handling other clients inside its send.
  if (peer.options.writeDelayMs) Sleep(peer.options.writeDelayMs);
  int answer = peer.options.writeAnswer;
  printLine("write slot=%u %s -> %d", slot, quoted(text).c_str(), answer);
  if (peer.options.writeBack && answer != 0) queue("write-back", MSG_SLOT_WRITE, slot, text);
  return answer;
}

void printSent(const PendingSend& send, int result) {
  if (send.message == MSG_SLOT_WRITE)
    printLine("%s slot=%u %s -> %d", send.label, send.wParam, quoted(send.text).c_str(), result);
  else
    printLine("%s %s -> %d", send.label, quoted(send.text).c_str(), result);
}

int onNsRelay(const std::string& text) {
  printLine("ns-relay %s", quoted(text).c_str());
  if (!peer.options.nsReply) return 0;
  if (!peer.options.nsReplyInside) {
    queue("ns-reply", MSG_NS_REPLY, 0, peer.options.nsReplyText);
    return 0;
  }
  // The driver is still inside its send of the request to us: it is re-entered here.
  PendingSend send{"ns-reply-inside", MSG_NS_REPLY, 0, peer.options.nsReplyText};
  printSent(send, sendTextToDriver(send.message, send.wParam, send.text));
  return 0;
}

// The driver is still inside its send of the revertive to us: the write is handled one
// level deeper, and its own revertive comes back here, one level deeper again.
void writeInside() {
  if (peer.writesInside >= peer.options.writeInside) return;
  const int k = peer.writesInside++;
  PendingSend send{"write-inside", MSG_SLOT_WRITE, static_cast<unsigned>(3001 + k),
                   "inside-" + std::to_string(k)};
  printSent(send, sendTextToDriver(send.message, send.wParam, send.text));
}

int onControlCommand(const std::string& text) {
  printLine("control-command %s", quoted(text).c_str());
  if (peer.options.execute) queue("execute", MSG_EXECUTE_COMMAND, 0, text);
  return 0;
}

// The messages that carry a text; true when `message` is one of them.
bool onText(unsigned message, unsigned wParam, const std::string& text, int& result) {
  result = 0;
  switch (message) {
    case MSG_PEER_COMMAND_ECHO:
      printLine("echo %s", quoted(text).c_str());
      return true;
    case MSG_PEER_WRITE:
      result = onWrite(wParam, text);
      return true;
    case MSG_PEER_SLOT:
      printLine("slot device=%u %s", wParam, quoted(text).c_str());
      writeInside();
      return true;
    case MSG_NS_REQUEST_RELAY:
      result = onNsRelay(text);
      return true;
    case MSG_CONTROL_COMMAND:
      result = onControlCommand(text);
      return true;
    default:
      return false;
  }
}

int onEnvelope(HWND, Envelope& request) {
  int result = 1;
  if (!request.isNumber && onText(request.message, request.wParam, request.text(), result))
    return result;
  std::string value =
      request.isNumber ? "number=0x" + std::string(request.block.data()) : quoted(request.text());
  printLine("envelope msg=%u wparam=%u %s", request.message, request.wParam, value.c_str());
  return 1;
}

LRESULT onAttached(const char* name, WPARAM wParam, LPARAM lParam) {
  printLine("%s wnd=%s device=%ld", name, windowText(reinterpret_cast<HWND>(wParam)).c_str(),
            static_cast<long>(lParam));
  peer.attached = true;
  return 0;
}

LRESULT onQuestion(const char* name, WPARAM wParam, LPARAM lParam, int answer) {
  printLine("%s wparam=%lu device=%ld -> %d", name, static_cast<unsigned long>(wParam),
            static_cast<long>(lParam), answer);
  return answer;
}

LRESULT onGoRxOnly(WPARAM wParam, LPARAM lParam) {
  printLine("go-rx-only wnd=%s device=%ld", windowText(reinterpret_cast<HWND>(wParam)).c_str(),
            static_cast<long>(lParam));
  return 0;
}

LRESULT onCloseDriver() {
  printLine("close-driver");
  peer.closedByDriver = true;
  finish(EXIT_DONE, "closed-by-driver");
  return 0;
}

LRESULT onLibraryDelivery(HWND window, WPARAM wParam, LPARAM lParam) {
  peer.libraryDelivery = true;
  LRESULT result = rarazadReceive(window, wParam, lParam);
  peer.libraryDelivery = false;
  return result;
}

bool isProtocolNumber(UINT message) {
  return (message >= 2000 && message <= 3000) || message >= 0xC000;
}

LRESULT onOther(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Handed on by the library's receive entry: lParam is its local text buffer.
  const bool fromLibrary = peer.libraryDelivery;
  peer.libraryDelivery = false;
  int result = 0;
  if (fromLibrary &&
      onText(message, static_cast<unsigned>(wParam), reinterpret_cast<const char*>(lParam), result))
    return result;
  if (!isProtocolNumber(message)) return DefWindowProcA(window, message, wParam, lParam);
  if (onText(message, static_cast<unsigned>(wParam), "", result)) {
    // A text sent plainly from another process: its address means nothing here.
    printLine("plain msg=%u wparam=%lu (pointer 0x%llx)", message,
              static_cast<unsigned long>(wParam), static_cast<unsigned long long>(lParam));
    return 0;
  }
  printLine("unknown msg=%u wparam=0x%llx lparam=0x%llx", message,
            static_cast<unsigned long long>(wParam), static_cast<unsigned long long>(lParam));
  return 0;
}

LRESULT sendPending() {
  while (!peer.pending.empty()) {
    PendingSend send = peer.pending.front();
    peer.pending.pop_front();
    printSent(send, sendTextToDriver(send.message, send.wParam, send.text));
  }
  return 0;
}

LRESULT onTick() {
  ULONGLONG now = GetTickCount64();
  if (now >= peer.deadline) {
    finish(EXIT_TIMED_OUT, "timeout");
  } else if (peer.detachAt != 0 && now >= peer.detachAt) {
    peer.detachAt = 0;
    finish(EXIT_DONE, "detached");
  }
  return 0;
}

}  // namespace

LRESULT CALLBACK peerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const Options& o = peer.options;
  switch (message) {
    case WM_CREATE:
      return SetTimer(window, TICK_TIMER, 50, nullptr) != 0 ? 0 : -1;
    case WM_TIMER:
      return onTick();
    case WM_COPYDATA:
      return receiveCopyData(window, wParam, lParam, peer.replies, onEnvelope);
    case MSG_LIBRARY_DELIVERY:
      return onLibraryDelivery(window, wParam, lParam);
    case MSG_PEER_ATTACHED:
      return onAttached("attached", wParam, lParam);
    case MSG_CONTROL_ATTACHED:
      return onAttached("control-attached", wParam, lParam);
    case MSG_ASK_EXTERNAL:
      return onQuestion("ask-external", wParam, lParam, o.askExternalAnswer);
    case MSG_GO_TXRX:
      return onQuestion("go-txrx", wParam, lParam, o.txrxAnswer);
    case MSG_ASK_INTERNAL:
      return onQuestion("ask-internal", wParam, lParam, o.askInternalAnswer);
    case MSG_GO_RX_ONLY:
      return onGoRxOnly(wParam, lParam);
    case MSG_CLOSE_DRIVER:
      return onCloseDriver();
    case WM_PEER_SEND_PENDING:
      return sendPending();
    case WM_PEER_INTERRUPT:
      finish(EXIT_DONE, "interrupted");
      return 0;
    case WM_CLOSE:
      finish(EXIT_DONE, "closed");
      return 0;
    default:
      return onOther(window, message, wParam, lParam);
  }
}

}  // namespace pellix::tools
