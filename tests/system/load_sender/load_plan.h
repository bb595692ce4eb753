// The writes of the load test, shared by load-sender.exe (which sends them) and the test
// (which checks the slots against them). Sender k of three writes only slots 1 + k + 3j, so
// the senders never write the same slot and the last text of each slot is known exactly.
// Texts are unique ("s1-00042-9e3779b9"); every seventh is long enough to be cut at 255.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pellix::loadplan {

constexpr int SENDERS = 3;
constexpr int POLL_TAG = 777;  // the poller's tag: its revertives carry it as their wParam

struct PlannedWrite {
  int slot;
  std::string text;
};

inline std::uint32_t mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

inline PlannedWrite plannedWrite(int sender, int index) {
  const std::uint32_t x = mix(static_cast<std::uint32_t>(sender) * 0x9E3779B9u +
                              static_cast<std::uint32_t>(index) * 0x85EBCA6Bu + 1u);
  char head[48];
  std::snprintf(head, sizeof head, "s%d-%05d-%08x", sender, index, static_cast<unsigned>(x));
  std::string text = head;
  if (index % 7 == 3) text.append(270, static_cast<char>('a' + index % 26));
  return {1 + sender + SENDERS * static_cast<int>(x % 1365), text};
}

// The impatient writer's i-th attempt: slot 2001 + i, a text that names it.
inline PlannedWrite retryWrite(int index) {
  return {2001 + index, "retry-" + std::to_string(index)};
}

// The command that carries a write to device `device`.
inline std::string writeCommand(int device, const PlannedWrite& write) {
  return "IW " + std::to_string(device) + " '" + write.text + "' " + std::to_string(write.slot);
}

// The poller's p-th range, at most 40 slots.
inline void pollRange(int p, int& first, int& last) {
  first = 1 + (p * 97) % 4050;
  last = first + p % 40;
}

}  // namespace pellix::loadplan
