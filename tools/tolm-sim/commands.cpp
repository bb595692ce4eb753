// tolm-sim's commands: what each sends to a driver, and the line it prints.
//
// Lines:
//   send device=5 "IW 5 'Studio' 12" -> reply=1 "IW 5 'Studio' 12"   (or "-> no reply")
//   (a text of more than 495 characters has no room for the token that proves the reply:
//    its line ends in " unproven")
//   ns device=5 "NS 5 1234 'TXRX=1' a b c" -> reply=1 "..."
//   envelope device=5 msg=2727 wparam=12 "" -> reply=1 "Studio"
//   range device=5 first=1 last=10 -> 0
//   close device=5 -> 0
//   raw device=5 msg=2732 wparam=0 lparam=0 -> 2
//   replay line=3 "IW 5 'Studio' 12" -> 1   (the reply's result; "-> no reply" fails)
//   error send device=5: no driver window                            (exit code 1)
// An error line goes to stderr too, behind "tolm-sim: ".
#include <windows.h>

#include <cstdio>

#include "output.h"
#include "sim.h"

namespace pellix::tools {
namespace {

// The line of a failed command ("send device=5: why"), on stdout with the others and on
// stderr.
void printError(const char* command, int device, const char* why) {
  printLine("error %s device=%d: %s", command, device, why);
  std::fprintf(stderr, "tolm-sim: %s device=%d: %s\n", command, device, why);
}

const char* commandName(CommandKind kind) {
  switch (kind) {
    case CommandKind::Send:
      return "send";
    case CommandKind::Ns:
      return "ns";
    case CommandKind::Range:
      return "range";
    case CommandKind::Close:
      return "close";
    case CommandKind::Raw:
      return "raw";
    case CommandKind::Envelope:
      return "envelope";
    case CommandKind::Sleep:
      return "sleep";
    case CommandKind::Replay:
      return "replay";
  }
  return "?";
}

bool sendText(const Command& command, HWND driver, unsigned message, unsigned wParam,
              const std::string& what) {
  if (!IsWindow(driver)) {
    printError(commandName(command.kind), command.device, "the driver did not take the envelope");
    return false;
  }
  // Only a reply that carries our request's token back counts (envelope.h).
  const auto reply =
      sendRequest(driver, sim.window, textEnvelope(message, wParam, command.text), sim.replies);
  if (reply)
    printLine("%s -> reply=%d %s%s", what.c_str(), reply->result, quoted(reply->text).c_str(),
              reply->proven ? "" : " unproven");
  else
    printLine("%s -> no reply", what.c_str());
  return true;
}

bool sendDirect(const Command& command, HWND driver, UINT message, WPARAM wParam, LPARAM lParam,
                const std::string& what) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(driver, message, wParam, lParam, SMTO_NORMAL, SEND_TIMEOUT_MS,
                           &result)) {
    // A driver that closed while handling the message (close) ends the send without an answer.
    if (command.kind == CommandKind::Close && !IsWindow(driver)) {
      printLine("%s -> closed", what.c_str());
      return true;
    }
    printError(commandName(command.kind), command.device, "the driver did not answer");
    return false;
  }
  printLine("%s -> %lld", what.c_str(), static_cast<long long>(static_cast<LRESULT>(result)));
  return true;
}

// A replayed command: answered only when the driver's reply came.
bool sendReplayed(const Command& command, HWND driver) {
  if (!IsWindow(driver)) {
    printError("replay", command.device, "the driver did not take the envelope");
    return false;
  }
  const auto reply =
      sendRequest(driver, sim.window, textEnvelope(MSG_COMMAND_TEXT, 0, command.text), sim.replies);
  std::string what =
      "replay line=" + std::to_string(command.numbers[0]) + " " + quoted(command.text);
  if (!reply) {
    printLine("%s -> no reply", what.c_str());
    std::fprintf(stderr, "tolm-sim: replay device=%d: no reply to line %ld\n", command.device,
                 command.numbers[0]);
    return false;
  }
  printLine("%s -> %d", what.c_str(), reply->result);
  return true;
}

std::string describe(const Command& command) {
  char head[96];
  std::snprintf(head, sizeof head, "%s device=%d", commandName(command.kind), command.device);
  return head;
}

}  // namespace

bool runCommand(const Command& command, HWND driver) {
  if (driver == nullptr || !IsWindow(driver)) {
    printError(commandName(command.kind), command.device, "no driver window");
    return false;
  }
  std::string what = describe(command);
  char extra[128];
  const long* n = command.numbers;
  switch (command.kind) {
    case CommandKind::Send:
      return sendText(command, driver, MSG_COMMAND_TEXT, 0, what + " " + quoted(command.text));
    case CommandKind::Ns:
      return sendText(command, driver, MSG_NS_REQUEST, 0, what + " " + quoted(command.text));
    case CommandKind::Envelope:
      std::snprintf(extra, sizeof extra, " msg=%ld wparam=%ld ", n[0], n[1]);
      return sendText(command, driver, static_cast<unsigned>(n[0]), static_cast<unsigned>(n[1]),
                      what + extra + quoted(command.text));
    case CommandKind::Range:
      std::snprintf(extra, sizeof extra, " first=%ld last=%ld", n[0], n[1]);
      return sendDirect(command, driver, MSG_REVERTIVE_RANGE, static_cast<WPARAM>(n[0]), n[1],
                        what + extra);
    case CommandKind::Close:
      return sendDirect(command, driver, MSG_CLOSE_DRIVER, 0, 0, what);
    case CommandKind::Raw:
      std::snprintf(extra, sizeof extra, " msg=%ld wparam=%ld lparam=%ld", n[0], n[1], n[2]);
      return sendDirect(command, driver, static_cast<UINT>(n[0]), static_cast<WPARAM>(n[1]), n[2],
                        what + extra);
    case CommandKind::Replay:
      return sendReplayed(command, driver);
    case CommandKind::Sleep:
      return true;
  }
  return false;
}

}  // namespace pellix::tools
