// peer-sim.exe: plays an external driver or an external control of one device's driver
// (usage in options.cpp; the lines it prints in peer_window.cpp). A console program with one
// hidden top-level window and a message loop; it never runs longer than --timeout, and it
// detaches from the driver on every way out except the driver's own close request.
#include <windows.h>

#include <cstdio>

#include "driver_window.h"
#include "messaging/messages.h"
#include "output.h"
#include "peer.h"
#include "rarazad32.h"
#include "record.h"
#include "version.h"

namespace pellix::tools {

Peer peer;

namespace {

// Set once the loop has ended and we detached: the Ctrl-C handler waits for it when the
// console goes away, since Windows ends the process as soon as the handler returns then.
HANDLE g_done = nullptr;
bool g_finished = false;

const char* roleName() { return peer.options.role == Role::Driver ? "driver" : "control"; }
const char* transportName() {
  return peer.options.transport == Transport::Library ? "library" : "copydata";
}
bool usesLibrary() {
  return peer.options.role == Role::Driver && peer.options.transport == Transport::Library;
}

UINT attachMessage() {
  if (peer.options.role == Role::Control) return MSG_CONTROL_ATTACH;
  return usesLibrary() ? MSG_PEER_ATTACH_LIBRARY : MSG_PEER_ATTACH;
}

bool sendToDriver(UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR answer = 0;
  return SendMessageTimeoutA(peer.driver, message, wParam, lParam, SMTO_NORMAL, SEND_TIMEOUT_MS,
                             &answer) != 0;
}

void detach() {
  UINT message = peer.options.role == Role::Control ? MSG_CONTROL_DETACH : MSG_PEER_DETACH;
  bool sent = sendToDriver(message, 0, peer.options.device);
  peer.detached = true;
  printLine("detached device=%d%s", peer.options.device, sent ? "" : " (driver did not answer)");
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  PostMessageA(peer.window, WM_PEER_INTERRUPT, 0, 0);
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && g_done != nullptr)
    WaitForSingleObject(g_done, 5000);
  return TRUE;
}

HWND createWindow() {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = peerWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = PEER_SIM_CLASS;
  if (!RegisterClassA(&windowClass)) return nullptr;
  char title[48];
  std::snprintf(title, sizeof title, "Peer Simulator %d", peer.options.device);
  return CreateWindowExA(0, PEER_SIM_CLASS, title, WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                         windowClass.hInstance, nullptr);
}

HWND waitForDriver() {
  ULONGLONG end = GetTickCount64() + 1000ull * peer.options.waitDriverSeconds;
  if (end > peer.deadline) end = peer.deadline;
  for (;;) {
    // The companion table may still name the window of a driver that was killed.
    HWND driver = findDriverWindow(peer.options.device);
    if (driver != nullptr && !IsWindow(driver))
      driver = findDriverWindowByTitle(peer.options.device);
    if (driver != nullptr || GetTickCount64() >= end) return driver;
    Sleep(100);
  }
}

int runMessageLoop() {
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return peer.exitCode;
}

// Finds the driver and attaches; the driver confirms (2729 or 2042) inside our send.
int attachAndServe() {
  peer.driver = waitForDriver();
  if (peer.driver == nullptr) {
    printLine("exit reason=no-driver code=%d", EXIT_FAILED);
    std::fprintf(stderr, "peer-sim: no driver serves device %d (looked for %u s)\n",
                 peer.options.device, peer.options.waitDriverSeconds);
    return EXIT_FAILED;
  }
  printLine("ready wnd=%s role=%s transport=%s device=%d driver=%s",
            windowText(peer.window).c_str(), roleName(), transportName(), peer.options.device,
            windowText(peer.driver).c_str());
  sendToDriver(attachMessage(), reinterpret_cast<WPARAM>(peer.window), peer.options.device);
  if (!peer.attached) {
    printLine("exit reason=not-attached code=%d", EXIT_FAILED);
    std::fprintf(stderr, "peer-sim: the driver of device %d did not confirm the attach\n",
                 peer.options.device);
    return EXIT_FAILED;
  }
  if (peer.options.detachAfterMs != 0)
    peer.detachAt = GetTickCount64() + peer.options.detachAfterMs;
  return runMessageLoop();
}

// Its lines report what it does, except for --help and --version, which are what was asked.
OutputRole g_role = OutputRole::Report;

int run(int argc, char** argv) {
  std::string error;
  if (!parseOptions(argc, argv, peer.options, error)) {
    if (error.empty()) {
      g_role = OutputRole::Product;
      writeOutput(USAGE);
    }
    else
      std::fputs(("peer-sim: " + error + "\n(--help for usage)\n").c_str(), stderr);
    return error.empty() ? EXIT_DONE : EXIT_USAGE;
  }
  if (peer.options.showVersion) {
    g_role = OutputRole::Product;
    writeOutput(versionLine("peer-sim"));
    return EXIT_DONE;
  }
  if (!peer.options.recordPath.empty() && !startRecord(peer.options.recordPath)) {
    std::fprintf(stderr, "peer-sim: cannot write the record file '%s'\n",
                 peer.options.recordPath.c_str());
    return EXIT_FAILED;
  }
  peer.deadline = GetTickCount64() + 1000ull * peer.options.timeoutSeconds;
  peer.window = createWindow();
  if (peer.window == nullptr) {
    std::fputs("peer-sim: cannot create a window\n", stderr);
    return EXIT_FAILED;
  }
  g_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  int code = attachAndServe();
  if (g_done != nullptr) SetEvent(g_done);
  DestroyWindow(peer.window);
  return code;
}

}  // namespace

void finish(int code, const char* reason) {
  if (g_finished) return;
  g_finished = true;
  if (peer.attached && !peer.detached && !peer.closedByDriver) detach();
  peer.exitCode = code;
  printLine("exit reason=%s code=%d", reason, code);
  PostQuitMessage(code);
}

int sendTextToDriver(UINT message, unsigned wParam, const std::string& text) {
  if (usesLibrary()) {
    std::string buffer = text;  // rarazadSend may write an answer into it
    return rarazadSend(peer.driver, static_cast<int>(message), static_cast<int>(wParam),
                       reinterpret_cast<LPARAM>(buffer.data()), 1,
                       static_cast<int>(buffer.size() + 1));
  }
  // Only a reply that carries our request's token back counts (envelope.h).
  const auto reply =
      sendRequest(peer.driver, peer.window, textEnvelope(message, wParam, text), peer.replies);
  return reply ? reply->result : -1;
}

}  // namespace pellix::tools

int main(int argc, char** argv) {
  // Its lines report what it did; a missing or failing stdout does not stop it, and its end
  // says what did not go out, to stdout or to the record file.
  const int code = pellix::tools::run(argc, argv);
  return pellix::tools::finishOutput("peer-sim", code, pellix::tools::g_role);
}
