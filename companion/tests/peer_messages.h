// What companion-peer.exe, the other process of the companion tests, understands.
//
// Usage:
//   companion-peer receive TITLE       a window TITLE whose procedure hands 2074 to the
//                                      interface library's receive entry and answers the
//                                      PEER_* messages below; runs until WM_CLOSE
//   companion-peer hold DEVICE TITLE   a window TITLE recorded by setInfoHwnd(DEVICE, window);
//                                      runs until WM_CLOSE and does not clear the entry
//   companion-peer serve DEVICE TITLE  the same, and clears the entry when the window goes,
//                                      as the driver does
//   companion-peer churn DEVICE ROUNDS a window of its own, then ROUNDS times: set, look up
//                                      and clear DEVICE; exit 0
//   companion-peer set DEVICE WINDOW   setInfoHwnd(DEVICE, WINDOW) and exit 0 (WINDOW in hex)
//   companion-peer expect DEVICE WINDOW
//                                      exit 0 when getInfoHwnd(DEVICE) is WINDOW, else 1
// A peer with a window ends by itself after PEER_LIFETIME_MS, so that none outlives a test.
#pragma once

#include <windows.h>

constexpr const char* PEER_WINDOW_CLASS = "CompanionPeer";
constexpr UINT PEER_LIFETIME_MS = 60000;

// Messages the receiving peer handles (delivered through the library, or sent directly).
constexpr UINT PEER_UPPERCASE = WM_USER + 1;  // lParam text: upper-cased in place; its length
constexpr UINT PEER_ADD = WM_USER + 2;        // wParam + lParam, both numbers
constexpr UINT PEER_FILL = WM_USER + 3;       // lParam buffer: 256 'x' and a NUL; 257
constexpr UINT PEER_LENGTH = WM_USER + 4;     // lParam text: strlen of it
constexpr UINT PEER_PING = WM_USER + 5;       // 4242: the peer is alive
constexpr UINT PEER_NEGATIVE = WM_USER + 6;   // -5
constexpr UINT PEER_CLEAR = WM_USER + 7;      // lParam text: emptied; 1
constexpr UINT PEER_STALL = WM_USER + 8;      // sleeps wParam ms without pumping; 1
constexpr LRESULT PEER_PING_ANSWER = 4242;
