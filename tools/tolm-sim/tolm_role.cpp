// tolm-sim's window procedure: what Tolm answers, and the line printed for each message.
//
// Lines (stable, for grep):
//   locate wnd=0x10052 lparam=4 -> here          (or "(ignored)")
//   locate-fallback wnd=0x10052 lparam=0 -> here
//   get-reference -> 1234
//   register device=5 lparam=0x8005 wnd=0x10052 -> 0
//   register device=5 lparam=0x8005 wnd=0x10060 -> 2 (registered by 0x10052)
//   deregister wnd=0x10052 lparam=0 device=5
//   status-text wparam=0 (pointer 0x12fe40)      (a text in the driver's memory: not read)
//   set-mode mode=1 device=5
//   revertive wparam=12 "IR 005 012 'Studio'"    (envelopes; answered with result 1)
//   query-revertive wparam=32780 "IR 005 012 'Studio'"
//   ns-reply wparam=0 "NS 005 1234 'TXRX=2'   "
//   envelope msg=2500 wparam=3 "text"            (any other envelope; or number=0x0000abcd)
//   unknown msg=2222 wparam=0x0 lparam=0x0       (others from 2000-3000 and from 0xC000 up)
#include <windows.h>

#include "output.h"
#include "sim.h"

namespace pellix::tools {
namespace {

constexpr UINT_PTR TICK_TIMER = 1;

void touched() { sim.lastMessage = GetTickCount64(); }

LRESULT onLocate(const char* name, bool ignored, WPARAM wParam, LPARAM lParam) {
  touched();
  HWND driver = reinterpret_cast<HWND>(wParam);
  printLine("%s wnd=%s lparam=%ld%s", name, windowText(driver).c_str(), static_cast<long>(lParam),
            ignored ? " (ignored)" : " -> here");
  if (!ignored) {
    // Before returning: the driver waits in its broadcast for this answer.
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(driver, MSG_TOLM_HERE, reinterpret_cast<WPARAM>(sim.window), 0, SMTO_NORMAL,
                        SEND_TIMEOUT_MS, &answer);
  }
  return 0;
}

LRESULT onGetReference() {
  touched();
  printLine("get-reference -> %d", sim.options.reference);
  return sim.options.reference;
}

LRESULT onSetMode(WPARAM wParam, LPARAM lParam) {
  touched();
  printLine("set-mode mode=%ld device=%ld", static_cast<long>(wParam), static_cast<long>(lParam));
  return 0;
}

LRESULT onRegister(WPARAM wParam, LPARAM lParam) {
  touched();
  HWND driver = reinterpret_cast<HWND>(wParam);
  int device = static_cast<int>(lParam & 0x7FFF);
  int result = sim.options.registerResult;
  // Tolm refuses a device that a live window registered and did not deregister.
  auto earlier = sim.registered.find(device);
  std::string note;
  if (earlier != sim.registered.end() && earlier->second != driver && IsWindow(earlier->second) &&
      !sim.options.allowReregister && result == TOLM_REGISTER_OK) {
    result = TOLM_REGISTER_ALREADY_REGISTERED;
    note = " (registered by " + windowText(earlier->second) + ")";
  }
  printLine("register device=%d lparam=0x%lx wnd=%s -> %d%s", device,
            static_cast<unsigned long>(lParam), windowText(driver).c_str(), result, note.c_str());
  if (result == TOLM_REGISTER_OK) sim.registered[device] = driver;
  return result;
}

LRESULT onDeregister(WPARAM wParam, LPARAM lParam) {
  touched();
  HWND driver = reinterpret_cast<HWND>(wParam);
  int device = -1;
  for (auto it = sim.registered.begin(); it != sim.registered.end(); ++it) {
    if (it->second != driver) continue;
    device = it->first;
    sim.registered.erase(it);
    break;
  }
  printLine("deregister wnd=%s lparam=%ld device=%d", windowText(driver).c_str(),
            static_cast<long>(lParam), device);
  if (sim.options.exitOnDeregister) finish(EXIT_DONE, "deregistered");
  return 0;
}

const char* envelopeName(unsigned message) {
  switch (message) {
    case MSG_REVERTIVE:
      return "revertive";
    case MSG_QUERY_REVERTIVE:
      return "query-revertive";
    case MSG_NS_REPLY:
      return "ns-reply";
    case MSG_TOLM_STATUS_TEXT:
      return "status-text";
    default:
      return nullptr;
  }
}

int onEnvelope(HWND, Envelope& request) {
  touched();
  const char* name = envelopeName(request.message);
  std::string value =
      request.isNumber ? "number=0x" + std::string(request.block.data()) : quoted(request.text());
  if (name != nullptr)
    printLine("%s wparam=%u %s", name, request.wParam, value.c_str());
  else
    printLine("envelope msg=%u wparam=%u %s", request.message, request.wParam, value.c_str());
  return 1;
}

bool isProtocolNumber(UINT message) {
  return (message >= 2000 && message <= 3000) || message >= 0xC000;
}

LRESULT onOther(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!isProtocolNumber(message)) return DefWindowProcA(window, message, wParam, lParam);
  touched();
  const char* name = envelopeName(message);
  if (name != nullptr) {  // sent directly: lParam points into the sender's memory
    printLine("%s wparam=%lu (pointer 0x%llx)", name, static_cast<unsigned long>(wParam),
              static_cast<unsigned long long>(lParam));
  } else {
    printLine("unknown msg=%u wparam=0x%llx lparam=0x%llx", message,
              static_cast<unsigned long long>(wParam), static_cast<unsigned long long>(lParam));
  }
  return 0;
}

void runDueCommands() {
  const std::vector<Command>& commands = sim.options.commands;
  if (sim.runningCommand || GetTickCount64() < sim.notBefore) return;
  sim.runningCommand = true;
  while (sim.nextCommand < commands.size()) {
    const Command& command = commands[sim.nextCommand];
    if (command.kind == CommandKind::Sleep) {
      sim.notBefore = GetTickCount64() + static_cast<ULONGLONG>(command.numbers[0]);
      ++sim.nextCommand;
      break;
    }
    auto found = sim.registered.find(command.device);
    if (found == sim.registered.end()) break;  // not registered yet: wait for it
    ++sim.nextCommand;
    if (!runCommand(command, found->second)) sim.exitCode = EXIT_COMMAND_FAILED;
  }
  sim.runningCommand = false;
}

LRESULT onTick() {
  ULONGLONG now = GetTickCount64();
  if (now >= sim.deadline) {
    finish(EXIT_TIMED_OUT, "timeout");
  } else if (sim.options.quietMs != 0 && now - sim.lastMessage >= sim.options.quietMs) {
    finish(sim.exitCode, "quiet");
  } else {
    runDueCommands();
  }
  return 0;
}

}  // namespace

LRESULT finish(int code, const char* reason) {
  sim.exitCode = code;
  printLine("exit reason=%s code=%d", reason, code);
  PostQuitMessage(code);
  return 0;
}

LRESULT CALLBACK simWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return SetTimer(window, TICK_TIMER, 50, nullptr) != 0 ? 0 : -1;
    case WM_TIMER:
      return onTick();
    case MSG_LOCATE_TOLM:
      return onLocate("locate", sim.options.silentLocate || sim.options.fallbackOnly, wParam,
                      lParam);
    case MSG_LOCATE_TOLM_FALLBACK:
      return onLocate("locate-fallback", sim.options.silentLocate, wParam, lParam);
    case MSG_GET_REFERENCE:
      return onGetReference();
    case MSG_TOLM_REGISTER:
      return onRegister(wParam, lParam);
    case MSG_TOLM_DEREGISTER:
      return onDeregister(wParam, lParam);
    case MSG_TOLM_SET_MODE:
      return onSetMode(wParam, lParam);
    case WM_COPYDATA:
      return receiveCopyData(window, wParam, lParam, sim.replies, onEnvelope);
    case WM_CLOSE:
      return finish(EXIT_DONE, "closed");
    default:
      return onOther(window, message, wParam, lParam);
  }
}

}  // namespace pellix::tools
