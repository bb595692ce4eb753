// Shared rig of the fuzz targets (see fuzz_rig.h).
#include "fuzz_rig.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "driver/driver_state.h"
#include "driver/lifecycle.h"
#include "messaging/messages.h"
#include "store/slot_files.h"
#include "test_platform.h"

namespace pellix::fuzz {

using testing::world;

std::string Input::bytes(std::size_t count) {
  count = std::min(count, left());
  std::string out(reinterpret_cast<const char*>(data_ + pos_), count);
  pos_ += count;
  return out;
}

std::string Input::lengthPrefixed() {
  std::size_t length = u8();
  if (length == 255) length = u16();
  return bytes(length);
}

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

const Avoid& avoid() {
  static const Avoid value = [] {
    Avoid a;
    const char* names = std::getenv("PELLIX_FUZZ_AVOID");
    std::string list = names ? names : "";
    a.selfLink = list.find("self-link") != std::string::npos;
    a.numberText = list.find("number-text") != std::string::npos;
    return a;
  }();
  return value;
}

RigOptions decodeOptions(std::uint8_t config) {
  RigOptions o;
  o.locksEnabled = (config & 0x03) != 0x03;
  o.startRxOnly = (config & 0x04) != 0;
  o.defaultExternal = (config & 0x08) != 0;
  o.goRxOnlyOnFail = (config & 0x10) == 0;
  o.lockPreset = static_cast<std::uint8_t>((config >> 5) & 0x03);
  o.tolmReplies = (config & 0x80) == 0;
  return o;
}

void fillTextBlock(char (&block)[TEXT_BLOCK_BYTES], const std::string& text) {
  std::memset(block, 0, sizeof block);
  const std::size_t length = std::min(text.size(), TEXT_BLOCK_BYTES - 1);
  std::memcpy(block, text.data(), length);
  for (std::size_t i = 0; i < length; ++i)
    if (block[i] == '/' || block[i] == '\\') block[i] = '_';
}

void FakeWindow::install() {
  requestsReceived = repliesReceived = 0;
  lastReplySize = 0;
  lastReplyBlock.clear();
  window = world().addWindow([this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
    if (isTolm) {
      switch (m) {
        case MSG_LOCATE_TOLM:
        case MSG_LOCATE_TOLM_FALLBACK: world().deliver(w, MSG_TOLM_HERE, window, 0); return std::intptr_t{0};
        case MSG_GET_REFERENCE: return std::intptr_t{TOLM_REFERENCE};
        case MSG_TOLM_REGISTER: return std::intptr_t{0};
        default: break;
      }
    }
    if (m != MSG_WM_COPYDATA) {
      ++requestsReceived;
      if (onReceive) onReceive(*this, m);
      return answer;
    }
    const CopyData envelope = platform::unpackCopyData(l);
    const char* bytes = static_cast<const char*>(envelope.lpData);
    if ((envelope.dwData >> 16) == MSG_COPYDATA_REPLY) {
      ++repliesReceived;
      lastReplySize = envelope.cbData;
      lastReplyBlock.assign(bytes, bytes + (bytes ? envelope.cbData : 0));
      return std::intptr_t{1};
    }
    ++requestsReceived;
    // The block is ours only during this call: keep a copy for the reply.
    std::vector<char> block(bytes, bytes + (bytes ? envelope.cbData : 0));
    if (onReceive) onReceive(*this, envelope.dwData >> 16);
    if (replies) {
      const std::uint32_t dwData =
          (MSG_COPYDATA_REPLY << 16) | (static_cast<std::uint32_t>(answer) & 0xFFFFu);
      platform::sendCopyData(w, window, dwData, block.data(), static_cast<std::uint32_t>(block.size()));
    }
    return std::intptr_t{1};
  });
}

void prepareProcess(int* argc, char*** argv) {
  static std::vector<std::string> rewritten;  // the new argv strings live for the process
  static std::vector<char*> pointers;
  const std::string here = std::filesystem::current_path().string() + "/";
  static const char* const pathFlags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict=",
                                          "-features_dir=", "-seed_inputs=", "-merge_control_file="};
  rewritten.reserve(static_cast<std::size_t>(*argc));
  for (int i = 0; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    if (i > 0 && !arg.empty() && arg[0] != '-' && arg[0] != '/') arg = here + arg;
    for (const char* flag : pathFlags) {
      const std::size_t n = std::strlen(flag);
      if (arg.compare(0, n, flag) == 0 && arg.size() > n && arg[n] != '/') arg.insert(n, here);
    }
    rewritten.push_back(arg);
  }
  for (auto& arg : rewritten) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  *argv = pointers.data();
  Rig::instance();
}

Rig& Rig::instance() {
  static Rig rig;
  return rig;
}

Rig::Rig() {
  // A memory file system when there is one: the lock file is truncated and rewritten at
  // every input, and on a disk file system each rewrite waits for the disk.
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  if (::access("/dev/shm", W_OK | X_OK) == 0) base = "/dev/shm";
  std::string pattern = base + "/pellix-fuzz-XXXXXX";
  check(::mkdtemp(pattern.data()) != nullptr, "temporary folder");
  root_ = pattern;
  data_ = root_ + "/studio1/data";
  second_ = root_ + "/second";
  logs_ = root_ + "/logs";
  ini_ = root_ + "\\studio1\\config\\system\\dev_005.ini";
  namespace fs = std::filesystem;
  fs::create_directories(data_);
  fs::create_directories(root_ + "/studio1/config/system");
  fs::create_directories(second_);
  fs::create_directories(logs_);
  // "IF" opens the path it is given: a bare name lands in the working folder.
  check(::chdir(logs_.c_str()) == 0, "working folder");
  static std::string removeAtExit;
  removeAtExit = root_;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(removeAtExit, ignored);
  });

  const std::string files[2] = {data_ + "/DEV_005.DAT", second_ + "/DEV_005.DAT"};
  for (int i = 0; i < 2; ++i) {
    fds_[i] = ::open(files[i].c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    check(fds_[i] >= 0, "data file");
    check(::ftruncate(fds_[i], DATA_FILE_BYTES) == 0, "data file size");
    void* map = ::mmap(nullptr, DATA_FILE_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fds_[i], 0);
    check(map != MAP_FAILED, "data file map");
    maps_[i] = static_cast<unsigned char*>(map);
  }
}

WindowHandle Rig::driver() const { return state().mainWindow; }

void Rig::resetLockFile(std::uint8_t preset) {
  const std::string path = data_ + "/DEV_005.LCK";
  lockPresetBytes_ = 0;
  if (preset == 1) {
    ::unlink(path.c_str());
    return;
  }
  unsigned char bytes[LOCK_FILE_BYTES] = {};
  std::size_t size = sizeof bytes;
  if (preset == 2) {
    for (int i = 0; i < 8; ++i) bytes[i] = 1;
    bytes[LOCK_FILE_BYTES - 1] = 0xFF;
  } else if (preset == 3) {
    size = 100;  // a short file: the slots past its end read as locked (-1)
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  check(file != nullptr, "lock file");
  std::fwrite(bytes, 1, size, file);
  std::fclose(file);
  lockPresetBytes_ = size;
}

void Rig::start(const RigOptions& options, const std::function<void()>& beforeStart) {
  testing::resetWorld();
  world().environment["CC_ROOT"] = root_;
  world().environment["CC_SYSTEM"] = "studio1";
  auto& device = world().profiles[ini_]["Device"];
  device.emplace_back("SecondaryDATFilePath", second_);
  device.emplace_back("EnableLocks", options.locksEnabled ? "1" : "0");
  device.emplace_back("StartupMode", options.startRxOnly ? "RXONLY" : "TXRX");
  device.emplace_back("DefaultDriverMode", options.defaultExternal ? "EXTERNAL" : "INTERNAL");
  device.emplace_back("GoRXOnlyOnExternalFail", options.goRxOnlyOnFail ? "1" : "0");
  world().panelCreationSucceeds = options.realPanel;

  tolm = FakeWindow{};
  tolm.isTolm = true;
  tolm.answer = 0;
  tolm.replies = options.tolmReplies;
  tolm.install();
  externalDriver = FakeWindow{};
  externalDriver.install();
  externalControl = FakeWindow{};
  externalControl.install();
  stranger = FakeWindow{};
  stranger.install();

  resetLockFile(options.lockPreset);
  logFilesMayExist = false;
  if (beforeStart) beforeStart();
  runDriver(0, "5", 0);
  // A close request nested in the start-up (re-entry) closes the files again.
  closedDuringStart_ = state().closing;
  if (!closedDuringStart_) {
    if (state().primaryFile == FILE_ERROR || state().secondaryFile == FILE_ERROR)
      for (const std::string& line : world().debugLines)
        std::fprintf(stderr, "trace: %s", line.c_str());
    check(state().primaryFile != FILE_ERROR, "the primary data file opened");
    check(state().secondaryFile != FILE_ERROR, "the secondary data file opened");
  }
  state().tolmTransport = static_cast<Transport>(options.tolmTransport);
  if (!options.realPanel) state().panelWindow = world().addPanelWindow();
}

void Rig::checkDataFile(int index, const char* name) {
  struct stat info {};
  check(::fstat(fds_[index], &info) == 0, name);
  if (info.st_size != static_cast<off_t>(DATA_FILE_BYTES)) {
    std::fprintf(stderr, "%s is %lld bytes\n", name, static_cast<long long>(info.st_size));
    check(false, "a data file is exactly 1,048,576 bytes");
  }
  static const unsigned char zeros[SLOT_RECORD_BYTES] = {};
  unsigned char* map = maps_[index];
  for (std::size_t offset = 0; offset < DATA_FILE_BYTES; offset += SLOT_RECORD_BYTES) {
    unsigned char* record = map + offset;
    if (record[SLOT_RECORD_BYTES - 1] != 0) {
      std::fprintf(stderr, "%s: slot %zu has byte 255 = %d\n", name, offset / SLOT_RECORD_BYTES + 1,
                   record[SLOT_RECORD_BYTES - 1]);
      check(false, "every record written has zero at byte 255");
    }
    // The driver pads every record it writes: its text, then zeros (all zero when empty).
    const auto* nul = static_cast<const unsigned char*>(std::memchr(record, 0, SLOT_RECORD_BYTES));
    const std::size_t length = static_cast<std::size_t>(nul - record);
    check(std::memcmp(nul, zeros, SLOT_RECORD_BYTES - length) == 0, "a record is its text, then zeros");
    if (length) std::memset(record, 0, length);
  }
}

void Rig::finish() {
  // The run ends as the process would: the shutdown saves the lock table (once per
  // process: nothing when a message already closed the driver), then the files close.
  for (FakeWindow* w : {&tolm, &externalDriver, &externalControl, &stranger}) w->onReceive = nullptr;
  shutdownDriver();
  closeSlotFiles();
  checkDataFile(0, "the primary data file");
  checkDataFile(1, "the secondary data file");
  struct stat info {};
  const std::string lock = data_ + "/DEV_005.LCK";
  // A short file stays as it was when the driver closed before it had loaded its locks (a
  // close request nested in the start-up): nothing was saved over it.
  if (::stat(lock.c_str(), &info) == 0) {
    // So does a file whose saves all failed (an injected file fault).
    const bool neverSaved = (closedDuringStart_ || world().fileFaults.fired) &&
                            info.st_size == static_cast<off_t>(lockPresetBytes_);
    if (info.st_size != static_cast<off_t>(LOCK_FILE_BYTES) && !neverSaved) {
      std::fprintf(stderr, "the lock file is %lld bytes\n", static_cast<long long>(info.st_size));
      check(false, "the lock file is 4096 bytes after each save");
    }
  }
  if (logFilesMayExist) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(logs_, ignored))
      std::filesystem::remove_all(entry.path(), ignored);
  }
  // What this input allocated is freed within it: libFuzzer takes a difference between
  // allocations and frees for a leak, and would scan for one after every input.
  testing::resetWorld();
  for (FakeWindow* w : {&tolm, &externalDriver, &externalControl, &stranger}) *w = FakeWindow{};
}

}  // namespace pellix::fuzz
