// RARAZAD32.dll against what another program of the same user can do with the library's
// names and messages: deliveries in mappings that no access may touch, and sends whose
// target is a window of the sending thread itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "child_process.h"
#include "messaging/messages.h"
#include "peer_messages.h"
#include "rarazad32.h"
#include "rarazad_wire.h"

using namespace companion_test;

namespace {

// A delivery named by this process's id whose pages are only reserved: on Windows any
// access to them faults, so the receive entry must not touch them. Wine lets a write
// through; the valid header written there shows whether the receiver used the mapping.
TEST(RarazadAttack, DeliveryOfReservedPagesIsRefusedAndThePeerLives) {
  ChildProcess peer;
  const std::string title = uniqueTitle("attack-peer");
  ASSERT_TRUE(peer.start("companion-peer.exe", "receive " + title));
  HWND window = waitForWindow(PEER_WINDOW_CLASS, title);
  ASSERT_NE(window, nullptr);

  const DWORD sequence = 0x30000001u;
  char name[RARAZAD_NAME_BYTES];
  std::snprintf(name, sizeof name, RARAZAD_NAME_FORMAT,
                static_cast<unsigned long>(GetCurrentProcessId()),
                static_cast<unsigned long>(sequence));
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_RESERVE,
                                      0, RARAZAD_MAPPING_BYTES, name);
  ASSERT_NE(mapping, nullptr);
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, RARAZAD_MAPPING_BYTES);
  ASSERT_NE(view, nullptr);
  RarazadHeader header{};
  header.magic = RARAZAD_MAGIC;
  header.headerBytes = sizeof header;
  header.textBytes = RARAZAD_TEXT_BYTES;
  header.message = PEER_PING;
  header.target = static_cast<int32_t>(reinterpret_cast<uintptr_t>(window));
  header.mappingBytes = RARAZAD_MAPPING_BYTES;
  // Fails without a fault where the page cannot be written.
  WriteProcessMemory(GetCurrentProcess(), view, &header, sizeof header, nullptr);

  auto send = [&](UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    SendMessageTimeoutA(window, message, wParam, lParam, SMTO_NORMAL, WAIT_LIMIT_MS, &result);
    return static_cast<LRESULT>(result);
  };
  EXPECT_EQ(send(MSG_LIBRARY_DELIVERY, GetCurrentProcessId(), sequence), 0);
  EXPECT_EQ(send(PEER_PING, 0, 0), PEER_PING_ANSWER) << "the peer died";

  UnmapViewOfFile(view);
  CloseHandle(mapping);
  PostMessageA(window, WM_CLOSE, 0, 0);
  peer.waitForExit();
}

// --- A send to a window of the sending thread ----------------------------------------------

constexpr UINT kUppercase = WM_USER + 1;  // lParam text: upper-cased in place; its length
constexpr UINT kNested = WM_USER + 2;     // sends kUppercase to itself through the library

LRESULT CALLBACK selfWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case MSG_LIBRARY_DELIVERY:
      return rarazadReceive(window, wParam, lParam);
    case kUppercase: {
      char* text = reinterpret_cast<char*>(lParam);
      for (char* c = text; *c != '\0'; ++c)
        *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
      return static_cast<LRESULT>(std::strlen(text));
    }
    case kNested: {
      char inner[8] = "inner";
      int length = rarazadSend(window, kUppercase, 0, reinterpret_cast<LPARAM>(inner),
                               RARAZAD_TEXT_ANSWERED, sizeof inner);
      return std::strcmp(inner, "INNER") == 0 ? length + 100 : -1;
    }
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

TEST(RarazadAttack, SendToTheSendersOwnWindowIsHandledOnce) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = selfWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "RarazadSelf";
  RegisterClassA(&windowClass);
  HWND self = CreateWindowExA(0, "RarazadSelf", "self", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              windowClass.hInstance, nullptr);
  ASSERT_NE(self, nullptr);
  char text[16] = "outer";
  EXPECT_EQ(rarazadSend(self, kUppercase, 0, reinterpret_cast<LPARAM>(text), RARAZAD_TEXT_ANSWERED,
                        sizeof text),
            5);
  EXPECT_STREQ(text, "OUTER");
  EXPECT_EQ(rarazadSend(self, kNested, 0, 0, 0, 0), 105) << "a delivery inside a delivery";
  DestroyWindow(self);
}

}  // namespace
