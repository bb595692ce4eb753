// Fuzz target of the shared device table (companion/trelmolib/info_table.c): any bytes as the
// shared memory, changed by "another process" each time the table's code calls out to the
// system (the lock, a window's owner, a process's life), while sets, clears, purges,
// lookups and a tool's lookup (tools/common/driver_window.cpp's rule) run on it.
//
// Checked after every operation: nothing outside the 4096 bytes is touched (ASan), the lock
// is free again, a lookup's window exists and belongs to the process its entry records, and
// a tool's window is the device's driver by class and title.
//
// Input: 10 bytes that make the desktop (8 windows, 5 processes), 1 byte that picks how the
// table starts (raw bytes, or a valid header with entries from the input), then the table's
// bytes or entries, then operations; the system calls take their changes from the same stream.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver_title.h"
#include "info_table.h"

namespace {

constexpr int kWindows = 8;
constexpr int kProcesses = 5;
constexpr int kDevices = 8;

struct Window {
  uint32_t owner = 0;  // 0: the window does not exist
  bool driverClass = false;
  int titleDevice = 0;
};

class Stream {
 public:
  Stream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t word() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(byte()) << (8 * i);
    return value;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

uint64_t windowValue(int index) { return infoTablePackWindow(0x10000u + 4u * index); }

struct Desktop {
  Window windows[kWindows + 1];  // 1..kWindows
  bool runs[kProcesses + 1] = {};
  unsigned char* shared = nullptr;  // exactly TRELMO_TABLE_BYTES
  Stream* stream = nullptr;
  int lockDepth = 0;

  const Window* find(uint64_t value) const {
    for (int i = 1; i <= kWindows; ++i)
      if (windowValue(i) == value && windows[i].owner != 0) return &windows[i];
    return nullptr;
  }

  // Another process writes the table, without the lock, as the stream says.
  void meddle() {
    switch (stream->byte() % 5) {
      case 0:
        break;
      case 1: {
        static const uint32_t counts[] = {0, 1, 254, 255, 256, 0xFFFFFFFFu, 0x7FFFFFFFu, 16};
        uint32_t count = counts[stream->byte() % 8];
        std::memcpy(shared + 8, &count, sizeof count);
        break;
      }
      case 2: {
        InfoTableEntry entry{};
        size_t index = stream->byte() % TRELMO_TABLE_CAPACITY;
        entry.device = stream->byte() % kDevices;
        entry.processId = stream->byte() % (kProcesses + 1);
        entry.window = windowValue(stream->byte() % (kWindows + 1));
        std::memcpy(shared + 16 + 16 * index, &entry, sizeof entry);
        break;
      }
      case 3: {
        size_t offset = (stream->byte() | stream->byte() << 8) % TRELMO_TABLE_BYTES;
        shared[offset] = stream->byte();
        break;
      }
      case 4: {
        uint32_t header[4] = {stream->word(), stream->word(), stream->word(), stream->word()};
        std::memcpy(shared, header, sizeof header);
        break;
      }
    }
  }
};

Desktop* g_desktop = nullptr;

int lock(void*) {
  g_desktop->meddle();
  if (g_desktop->stream->byte() % 8 == 0) return 0;  // busy
  ++g_desktop->lockDepth;
  return 1;
}

void unlock(void*) {
  if (--g_desktop->lockDepth < 0) std::abort();
}

uint32_t windowOwner(void*, uint64_t value) {
  g_desktop->meddle();
  const Window* window = g_desktop->find(value);
  return window != nullptr ? window->owner : 0;
}

int processRuns(void*, uint32_t processId) {
  g_desktop->meddle();
  return processId <= kProcesses && g_desktop->runs[processId];
}

void trace(void*, const char* line) {
  if (std::strchr(line, '\n') == nullptr) std::abort();
}

// As tools/common/driver_window.cpp decides: the table's window when it is the device's driver
// by class and title, else the first window that is.
uint64_t toolLookup(const Desktop& desktop, const InfoTableSystem& system, int device) {
  auto isDriver = [&](uint64_t value) {
    const Window* window = desktop.find(value);
    if (window == nullptr) return false;
    char title[32];
    std::snprintf(title, sizeof title, "ID_%03d - TXRX", window->titleDevice);
    return pellix::tools::namesDriverOf(window->driverClass ? "Pellix" : "Other", title, device);
  };
  uint64_t fromTable = infoTableFind(&system, desktop.shared, device, nullptr);
  if (fromTable != 0 && isDriver(fromTable)) return fromTable;
  for (int i = 1; i <= kWindows; ++i)
    if (isDriver(windowValue(i))) return windowValue(i);
  return 0;
}

void fillTable(Desktop& desktop, Stream& stream) {
  if (stream.byte() % 2 == 0) {
    size_t bytes = (stream.byte() | stream.byte() << 8) % (TRELMO_TABLE_BYTES + 1);
    for (size_t i = 0; i < bytes; ++i) desktop.shared[i] = stream.byte();
    return;
  }
  InfoTable table{};
  table.magic = TRELMO_TABLE_MAGIC;
  table.version = TRELMO_TABLE_VERSION;
  table.capacity = TRELMO_TABLE_CAPACITY;
  table.count = stream.byte() % (TRELMO_TABLE_CAPACITY + 1);
  for (uint32_t i = 0; i < table.count; ++i) {
    table.entries[i].device = stream.byte() % kDevices;
    table.entries[i].processId = stream.byte() % (kProcesses + 1);
    table.entries[i].window = windowValue(stream.byte() % (kWindows + 1));
  }
  std::memcpy(desktop.shared, &table, sizeof table);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Stream stream(data, size);
  Desktop desktop;
  for (int i = 1; i <= kWindows; ++i) {
    uint8_t b = stream.byte();
    desktop.windows[i].owner = b % (kProcesses + 1);
    desktop.windows[i].driverClass = (b & 0x80) != 0;
    desktop.windows[i].titleDevice = (b >> 3) % kDevices;
  }
  uint8_t running = stream.byte();
  for (int p = 1; p <= kProcesses; ++p) desktop.runs[p] = (running >> p) & 1;
  // Exactly the table's size, so that ASan sees any access past it.
  std::vector<unsigned char> shared(TRELMO_TABLE_BYTES);
  desktop.shared = shared.data();
  desktop.stream = &stream;
  g_desktop = &desktop;
  fillTable(desktop, stream);

  const InfoTableSystem system{nullptr, lock, unlock, windowOwner, processRuns, trace};
  while (!stream.empty()) {
    uint8_t op = stream.byte();
    int device = stream.byte() % kDevices;
    switch (op % 5) {
      case 0:
        infoTableSet(&system, shared.data(), device, windowValue(stream.byte() % (kWindows + 1)));
        break;
      case 1:
        infoTableClear(&system, shared.data(), device, stream.byte() % (kProcesses + 1));
        break;
      case 2:
        infoTablePurge(&system, shared.data());
        break;
      case 3: {
        uint32_t processId = 0;
        uint64_t found = infoTableFind(&system, shared.data(), device, &processId);
        const Window* window = desktop.find(found);
        if (found != 0 && (window == nullptr || window->owner != processId)) std::abort();
        break;
      }
      case 4: {
        uint64_t found = toolLookup(desktop, system, device);
        const Window* window = desktop.find(found);
        char title[32];
        if (window != nullptr)
          std::snprintf(title, sizeof title, "ID_%03d - TXRX", window->titleDevice);
        if (found != 0 && (window == nullptr || !window->driverClass ||
                           !pellix::tools::namesDriverOf("Pellix", title, device)))
          std::abort();
        break;
      }
    }
    if (desktop.lockDepth != 0) std::abort();  // the lock was left held
  }
  g_desktop = nullptr;
  return 0;
}
