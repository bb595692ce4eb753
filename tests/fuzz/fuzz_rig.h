// Shared rig of the fuzz targets: a reader over the fuzzer's bytes, and a driver of
// device 5 started against the test platform with real data files in one temporary
// folder per process, reset cheaply between inputs, and the checks of the files that
// must hold after every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pellix::fuzz {

// Reads the fuzzer's bytes front to back; past the end every read gives zeros.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::size_t left() const { return pos_ < size_ ? size_ - pos_ : 0; }
  std::uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | (static_cast<std::uint32_t>(u16()) << 16); }
  std::uint64_t u64() { return static_cast<std::uint64_t>(u32()) | (static_cast<std::uint64_t>(u32()) << 32); }
  // Up to `count` bytes (fewer at the end of the input).
  std::string bytes(std::size_t count);
  // A length byte (or, when it is 255, a 16-bit length), then that many bytes.
  std::string lengthPrefixed();

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Aborts with a message when `ok` is false: libFuzzer records the input as a crash.
void check(bool ok, const char* what);

// Texts handed to the driver live in blocks of this size (the envelope block, which a
// 257-byte slot read may be written into), always NUL-terminated.
constexpr std::size_t TEXT_BLOCK_BYTES = 513;
constexpr std::size_t DATA_FILE_BYTES = 1048576;
constexpr std::size_t LOCK_FILE_BYTES = 4096;
constexpr int DEVICE = 5;
constexpr std::int32_t TOLM_REFERENCE = 1234;

// Known open faults of the driver that a long run may be told to step around, so that it
// can look for others. Set from PELLIX_FUZZ_AVOID (comma-separated names); off by default.
struct Avoid {
  bool selfLink = false;     // the driver's own window named as Tolm or as a peer
  bool numberText = false;   // a number envelope (16 bytes) carrying a text message
};
const Avoid& avoid();

// How the per-input driver is set up, from one configuration byte.
struct RigOptions {
  bool locksEnabled = true;
  bool startRxOnly = false;
  bool defaultExternal = false;
  bool goRxOnlyOnFail = true;
  bool realPanel = false;        // the panel dialog with its 4096-entry slot list
  std::uint8_t lockPreset = 0;   // 0 all unlocked, 1 no lock file, 2 a few slots locked, 3 short file
  std::uint8_t tolmTransport = 2;
  bool tolmReplies = true;       // Tolm answers request envelopes with reply envelopes
};
RigOptions decodeOptions(std::uint8_t config);

// A window of the world that plays another process: it answers a request envelope with a
// reply envelope (when `replies`), answers plain messages with `answer`, and calls
// `onReceive` (which may send to the driver meanwhile) for every request.
struct FakeWindow {
  WindowHandle window = 0;
  std::intptr_t answer = 1;
  bool replies = true;
  bool isTolm = false;
  int repliesReceived = 0;
  std::uint32_t lastReplySize = 0;
  std::vector<char> lastReplyBlock;
  int requestsReceived = 0;
  void (*onReceive)(FakeWindow& self, std::uint32_t message) = nullptr;
  void install();
};

// The rig: one temporary CC_ROOT per process; per input, a fresh world and state and a
// started driver. finish() checks the files and resets them for the next input.
class Rig {
 public:
  static Rig& instance();
  // Resets the world and the files, then runs the driver's whole start-up. `beforeStart`
  // runs in the fresh world just before the start-up (to install hooks that act inside it).
  void start(const RigOptions& options, const std::function<void()>& beforeStart = {});
  // Shuts the driver down, closes its files, checks the invariants of both data files and the lock
  // file, and makes the data files all-zero again.
  void finish();
  WindowHandle driver() const;
  FakeWindow tolm, externalDriver, externalControl, stranger;
  // Set by the targets when a text may have made "IF" write a log file: finish() then
  // empties the log folder (the process's working folder).
  bool logFilesMayExist = false;

 private:
  Rig();
  void checkDataFile(int index, const char* name);
  void resetLockFile(std::uint8_t preset);
  std::string root_, data_, second_, logs_, ini_;
  std::size_t lockPresetBytes_ = 0;  // the size of the lock file the input began with
  bool closedDuringStart_ = false;
  int fds_[2] = {-1, -1};
  unsigned char* maps_[2] = {nullptr, nullptr};
};

// For LLVMFuzzerInitialize: the rig works in its own temporary folder (so that an "IF"
// command's bare file name lands there), so the corpus folders, input files and artifact
// prefixes on the command line are made absolute first, then the rig is set up.
void prepareProcess(int* argc, char*** argv);

// Makes a fuzzer text safe to hand to the driver: cut to 512 characters into a 513-byte
// block, NUL-terminated; path separators become '_' so that an "IF" log file can only be
// made in the working folder.
void fillTextBlock(char (&block)[TEXT_BLOCK_BYTES], const std::string& text);

}  // namespace pellix::fuzz
