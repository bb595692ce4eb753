// bench_receiver.exe TAG: the trivial receiver process of the bench.
//
// It is the far end of the floors (a bare SendMessageA, a copy-data round trip with its
// reply envelope, a RARAZAD32.dll round trip), and the stand-in for the external driver
// and the external control when the bench attaches peers to the driver. It does nothing
// but answer: an envelope with a reply envelope (result 1), a library delivery through
// the receive entry (the handed-on message answered 1), any other private message with 1.
// Told to relay (MSG_BENCH_RELAY, MSG_BENCH_FAN), it first passes each envelope's work on
// to other windows, exactly in the shape of the driver's write command or poll, and then
// answers. Told to poll (MSG_BENCH_POLL), it is a client of a driver, as a panel program
// of the control system would be.
// Its window is titled "PellixBenchReceiver TAG", so that the bench can find it.
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "bench_envelope.h"
#include "rarazad32.h"

namespace {

using namespace pellix::bench;

LONG g_requests = 0;         // envelopes and library deliveries handled
bool g_fromLibrary = false;  // inside rarazadReceive: the next private message is a delivery
HWND g_relayTo[3] = {};      // MSG_BENCH_RELAY's target and MSG_BENCH_FAN's; none: answer at once
int g_relayTargets = 0;
LPARAM g_relayKind = RELAY_COPYDATA;
LPARAM g_relayRounds = 1;
LONG g_replies = 0;  // reply envelopes that reached this window

// The driver's part of a write command, as bare transport: a revertive to Tolm, or the
// echo and the forwarded write to an external driver over the library.
void relay(HWND window) {
  if (g_relayKind == RELAY_LIBRARY) {
    char echo[] = "IW 7 'Bench text 00000' 2";
    char slotText[] = "Bench text 00000";
    rarazadSend(g_relayTo[0], MSG_PEER_COMMAND_ECHO, 0, reinterpret_cast<LPARAM>(echo), 1,
                static_cast<int>(sizeof echo));
    rarazadSend(g_relayTo[0], MSG_PEER_WRITE, 2, reinterpret_cast<LPARAM>(slotText), 1,
                static_cast<int>(sizeof slotText));
    return;
  }
  for (LPARAM round = 0; round < g_relayRounds; ++round)
    for (int i = 0; i < g_relayTargets; ++i)
      sendTextEnvelope(g_relayTo[i], window, MSG_REVERTIVE, 0, "IR 007 002 'Bench text 00000'");
}

LRESULT CALLBACK receiverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (data == nullptr) return 1;
      if (isReplyEnvelope(data)) {
        ++g_replies;
        return 1;
      }
      ++g_requests;
      if (g_relayTargets != 0) relay(window);
      answerEnvelope(window, wParam, data, 1);
      return 1;
    }
    case MSG_LIBRARY_DELIVERY: {
      g_fromLibrary = true;
      LRESULT result = rarazadReceive(window, wParam, lParam);
      g_fromLibrary = false;
      return result;
    }
    case MSG_BENCH_COUNT: return g_requests;
    case MSG_BENCH_POLL: {
      char poll[64];
      std::snprintf(poll, sizeof poll, "IP %d 1 %d 0", static_cast<int>((lParam >> 16) & 0xFFFF),
                    static_cast<int>(lParam & 0xFFFF));
      const LONG before = g_replies;
      return sendTextEnvelope(reinterpret_cast<HWND>(wParam), window, MSG_COMMAND_TEXT, 0, poll) &&
                     g_replies == before + 1
                 ? 1
                 : 0;
    }
    case MSG_BENCH_RELAY:
      g_relayTo[0] = reinterpret_cast<HWND>(wParam);
      g_relayTargets = wParam != 0 ? 1 : 0;
      g_relayKind = lParam;
      g_relayRounds = 1;
      return 1;
    case MSG_BENCH_FAN:
      if (g_relayTargets == 0 || g_relayKind != RELAY_COPYDATA) return 0;
      if (wParam != 0) {
        if (g_relayTargets == 3) return 0;
        g_relayTo[g_relayTargets++] = reinterpret_cast<HWND>(wParam);
      }
      g_relayRounds = std::max<LPARAM>(1, lParam);
      return 1;
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: break;
  }
  if (message >= WM_USER && message < 0xC000) {
    if (g_fromLibrary) ++g_requests;
    g_fromLibrary = false;
    return 1;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = receiverProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = RECEIVER_CLASS;
  if (!RegisterClassA(&windowClass)) return 1;
  char title[128];
  std::snprintf(title, sizeof title, "%s %s", RECEIVER_CLASS, commandLine);
  HWND window = CreateWindowExA(0, RECEIVER_CLASS, title, WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                                nullptr, instance, nullptr);
  if (!window) return 1;
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}
