// companion-peer.exe: the second process of the companion tests (see peer_messages.h).
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hidden_window.h"
#include "messaging/messages.h"
#include "peer_messages.h"
#include "rarazad32.h"
#include "trelmolib.h"

namespace {

LRESULT uppercase(char* text) {
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF.
  for (char* c = text; *c != '\0'; ++c)
    *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  return static_cast<LRESULT>(std::strlen(text));
}

LRESULT fill(char* buffer) {
  // The buffer must hold at least 257 bytes, and the returned 257 counts the NUL. A delivery's
  // local buffer has 1024.
  std::memset(buffer, 'x', 256);
  buffer[256] = '\0';
  return 257;
}

LRESULT CALLBACK peerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // For number messages this pointer is meaningless; only the text cases may dereference it.
  char* text = reinterpret_cast<char*>(lParam);
  switch (message) {
    case MSG_LIBRARY_DELIVERY:
      // The receive entry hands the unpacked message to this same window, so it comes back through
      // this procedure as one of the cases below.
      return rarazadReceive(window, wParam, lParam);
    case PEER_UPPERCASE:
      return uppercase(text);
    case PEER_ADD:
      // A delivered wParam arrives zero-extended, so the cast to int restores its sign: -1 sent as
      // 0xFFFFFFFF is -1 again. With 5 and -12 the sum is -7.
      return static_cast<LRESULT>(static_cast<int>(wParam) + static_cast<int>(lParam));
    case PEER_FILL:
      return fill(text);
    case PEER_LENGTH:
      return static_cast<LRESULT>(std::strlen(text));
    case PEER_PING:
      return PEER_PING_ANSWER;
    case PEER_NEGATIVE:
      return -5;
    case PEER_CLEAR:
      text[0] = '\0';
      return 1;
    case PEER_STALL:
      Sleep(static_cast<DWORD>(wParam));
      return 1;
    // The timer id needs no check, as runWindow sets just the one lifetime timer.
    case WM_TIMER:
      DestroyWindow(window);
      return 0;
    default:
      return companionDefaultWindowProc(window, message, wParam, lParam);
  }
}

// None leaves the device table alone, Hold records the window and leaves the entry behind, and
// Serve also clears it at the end.
enum class Entry { None, Hold, Serve };

HWND makeWindow(const char* title) {
  return companionHiddenWindow(GetModuleHandleA(nullptr), PEER_WINDOW_CLASS, title, peerWindowProc);
}

int runWindow(const char* title, int device, Entry entry) {
  HWND window = makeWindow(title);
  if (window == nullptr) return 3;
  // The entry is recorded only once the window exists, so whoever looks the device up can already
  // send to it.
  if (entry != Entry::None) setInfoHwnd(device, window);
  SetTimer(window, 1, PEER_LIFETIME_MS, nullptr);
  companionMessageLoop();
  if (entry == Entry::Serve) setInfoHwnd(device, nullptr);
  return 0;
}

int churn(int device, int rounds) {
  HWND window = makeWindow("churn");
  if (window == nullptr) return 3;
  for (int i = 0; i < rounds; ++i) {
    setInfoHwnd(device, window);
    // The looked-up window is ignored: the point is to run set, look-up and clear in quick
    // succession. Zero or fewer rounds still exit with 0.
    getInfoHwnd(device);
    setInfoHwnd(device, nullptr);
  }
  DestroyWindow(window);
  return 0;
}

HWND parseWindow(const char* text) {
  // Base 16 accepts digits with or without "0x". Text that is not hex gives 0, a null window, so
  // "expect 3 0" succeeds when the look-up returns null.
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(text, nullptr, 16)));
}

}  // namespace

int main(int argc, char** argv) {
  // argc includes the program's name. A known word with the wrong number of arguments falls
  // through to the usage text and exit code 2, distinct from 3 for a window that could not be
  // made.
  if (argc == 3 && std::strcmp(argv[1], "receive") == 0) return runWindow(argv[2], 0, Entry::None);
  if (argc == 4 && std::strcmp(argv[1], "hold") == 0)
    return runWindow(argv[3], std::atoi(argv[2]), Entry::Hold);
  if (argc == 4 && std::strcmp(argv[1], "serve") == 0)
    return runWindow(argv[3], std::atoi(argv[2]), Entry::Serve);
  if (argc == 4 && std::strcmp(argv[1], "churn") == 0)
    return churn(std::atoi(argv[2]), std::atoi(argv[3]));
  if (argc == 4 && std::strcmp(argv[1], "set") == 0) {
    setInfoHwnd(std::atoi(argv[2]), parseWindow(argv[3]));
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "expect") == 0) {
    HWND seen = getInfoHwnd(std::atoi(argv[2]));
    std::printf("getInfoHwnd(%s) = %p\n", argv[2], static_cast<void*>(seen));
    return seen == parseWindow(argv[3]) ? 0 : 1;
  }
  std::fprintf(stderr, "usage: see peer_messages.h\n");
  return 2;
}
