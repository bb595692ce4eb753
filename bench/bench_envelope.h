// What every bench program shares: the copy-data envelope sent and answered exactly as the
// control system's receivers do it, the bench's own message numbers and a clock.
//
// Envelope: WM_COPYDATA, wParam = the sender's window, dwData = (message << 16) | wParam,
// a 513-byte text block. The receiver answers, before it returns, with a reply envelope to
// the sender: dwData = (2984 << 16) | result, the request's block. Example: the command
// "IP 7 1 4096 0" goes as dwData 0x088D0000 and comes back as 0x0BA80001.
//
// The bench's Tolm, its trivial receiver and its trivial program all answer with
// answerEnvelope below, so that the floors and the driver's cases pay the same for it.
#pragma once

#include <windows.h>

#include <cstring>

#include "messaging/messages.h"

namespace pellix::bench {

// Every send of the bench waits at most this long (a 12,288-send poll under a loaded
// Wine can take tens of seconds, so the tools' 10 s limit is too short here).
constexpr UINT SEND_LIMIT_MS = 180000;

// Receiver: answer the number of requests it has handled (envelopes and library deliveries).
constexpr UINT MSG_BENCH_COUNT = WM_APP + 20;
// Receiver: a bare message for the SendMessageA floor; answered 1 and nothing else.
constexpr UINT MSG_BENCH_PING = WM_APP + 21;
// Receiver: from now on, before answering an envelope, pass work on to window wParam as
// the driver does for a write command: lParam RELAY_COPYDATA sends one revertive-sized
// envelope (answered with a reply envelope), RELAY_LIBRARY two RARAZAD32 sends (the echo
// and the forwarded write). wParam 0 ends the relay. The relayed floors are the bare
// transport of a write command: the same processes and sends, with no driver work.
constexpr UINT MSG_BENCH_RELAY = WM_APP + 22;
constexpr LPARAM RELAY_COPYDATA = 0;
constexpr LPARAM RELAY_LIBRARY = 1;
// Receiver: after MSG_BENCH_RELAY (RELAY_COPYDATA), add window wParam (unless 0) to the
// relay's targets, at most 3, and make each envelope relay lParam rounds, a round being one
// revertive-sized envelope to each target in turn: the bare transport of a poll, which
// sends each slot to Tolm and to every attached peer.
constexpr UINT MSG_BENCH_FAN = WM_APP + 23;
// Receiver, as a client of a driver: sends the poll "IP <device> 1 <slots> 0" in an
// envelope to the driver window wParam (lParam = device << 16 | slots) and answers, once
// the driver's reply envelope came, 1 (0 when none came).
constexpr UINT MSG_BENCH_POLL = WM_APP + 24;

constexpr char RECEIVER_CLASS[] = "PellixBenchReceiver";
constexpr char TRIVIAL_CLASS[] = "PellixBenchTrivial";

inline double secondsNow() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / frequency;
}

// Sends a 513-byte text envelope; true when the target handled it in time.
inline bool sendTextEnvelope(HWND target, HWND sender, unsigned message, unsigned wParam,
                             const char* text) {
  char block[ENVELOPE_TEXT_BYTES] = {};
  std::strncpy(block, text, ENVELOPE_TEXT_BYTES - 1);
  COPYDATASTRUCT data{};
  data.dwData = (static_cast<ULONG_PTR>(message & 0xFFFF) << 16) | (wParam & 0xFFFF);
  data.cbData = ENVELOPE_TEXT_BYTES;
  data.lpData = block;
  DWORD_PTR answer = 0;
  return SendMessageTimeoutA(target, WM_COPYDATA, reinterpret_cast<WPARAM>(sender),
                             reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, SEND_LIMIT_MS,
                             &answer) != 0;
}

inline bool isReplyEnvelope(const COPYDATASTRUCT* data) {
  return data != nullptr && ((data->dwData >> 16) & 0xFFFF) == MSG_COPYDATA_REPLY;
}

// The reply envelope to a request: its own block back to its sender, with `result`.
inline void answerEnvelope(HWND self, WPARAM sender, const COPYDATASTRUCT* request, WORD result) {
  COPYDATASTRUCT reply{};
  reply.dwData = (static_cast<ULONG_PTR>(MSG_COPYDATA_REPLY) << 16) | result;
  reply.cbData = request->cbData;
  reply.lpData = request->lpData;
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(reinterpret_cast<HWND>(sender), WM_COPYDATA, reinterpret_cast<WPARAM>(self),
                      reinterpret_cast<LPARAM>(&reply), SMTO_NORMAL, SEND_LIMIT_MS, &ignored);
}

}  // namespace pellix::bench
