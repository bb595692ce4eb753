// Host micro-benchmarks of the driver's pure code, run against the test platform:
// - the tokenizer on a write and a poll command;
// - revertive formatting ("IR ddd sss 'text'");
// - envelope packing: sendEnvelope of a revertive into a window of the test world;
// - a whole 4096-slot poll (sendRevertives) with a Tolm that answers every envelope with a
//   reply envelope, as on Windows, and a real 1 MiB data file. It is also the case to run
//   under callgrind to count the instructions the logic spends per slot:
//     valgrind --tool=callgrind pellix_micro_bench --benchmark_filter=Poll4096
//   (the test platform's own recording of every delivery shows up there as well).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "commands/revertives.h"
#include "commands/tokenizer.h"
#include "driver/driver_state.h"
#include "driver/text.h"
#include "messaging/main_window.h"
#include "messaging/messages.h"
#include "messaging/transport.h"
#include "test_platform.h"

namespace {

using namespace pellix;
using pellix::testing::world;

void tokenizeWrite(benchmark::State& run) {
  for (auto _ : run) {
    parseCommandFields("IW 7 'Studio 1 Live' 12", 3);
    benchmark::DoNotOptimize(state().commandFields[1].value);
  }
}
BENCHMARK(tokenizeWrite);

void tokenizePoll(benchmark::State& run) {
  for (auto _ : run) {
    parseCommandFields("IP 7 1 4096 0", 4);
    benchmark::DoNotOptimize(state().commandFields[3].value);
  }
}
BENCHMARK(tokenizePoll);

void formatRevertive(benchmark::State& run) {
  int slot = 0;
  for (auto _ : run) {
    std::string text = formatText("IR %03d %03d '%s'", 7, ++slot & 4095, "Studio 1 Live");
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(formatRevertive);

// A driver main window and a window that answers every request envelope with a reply
// envelope back to its sender, as Tolm does.
struct World {
  WindowHandle driver = 0;
  WindowHandle tolm = 0;
  std::string dataFile;

  World() {
    testing::resetWorld();
    driver = world().addWindow([](std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
      return mainWindowProc(state().mainWindow, m, w, l);
    });
    tolm = world().addWindow([this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
      if (m != MSG_WM_COPYDATA) return std::intptr_t{0};
      const CopyData request = platform::unpackCopyData(l);
      if ((request.dwData >> 16) != MSG_COPYDATA_REPLY)
        platform::sendCopyData(w, tolm, (MSG_COPYDATA_REPLY << 16), request.lpData, request.cbData);
      return std::intptr_t{1};
    });
    DriverState& s = state();
    s.deviceNumber = 7;
    s.mainWindow = driver;
    s.tolmWindow = tolm;
    s.tolmTransport = TRANSPORT_COPYDATA;
    s.mode = MODE_TXRX;
  }

  // A 1 MiB data file of 4096 records "Slot text n".
  void openDataFile() {
    std::string name = (std::filesystem::temp_directory_path() / "pellix-micro-bench-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    dataFile = name;
    for (int slot = 1; slot <= SLOT_COUNT; ++slot) {
      char record[SLOT_RECORD_BYTES] = {};
      std::snprintf(record, sizeof record, "Slot text %d", slot);
      if (::write(fd, record, sizeof record) != sizeof record) break;
    }
    state().primaryFile = fd;
  }

  ~World() {
    if (!dataFile.empty()) {
      ::close(static_cast<int>(state().primaryFile));
      ::unlink(dataFile.c_str());
    }
    testing::resetWorld();
  }
};

void packEnvelope(benchmark::State& run) {
  World w;
  const char* revertive = "IR 007 012 'Studio 1 Live'";
  for (auto _ : run) {
    benchmark::DoNotOptimize(sendEnvelope(w.driver, w.tolm, MSG_REVERTIVE, 0,
                                          reinterpret_cast<std::intptr_t>(revertive), 0, Payload::Text));
    world().deliveries.clear();  // the test world records every delivery
  }
}
BENCHMARK(packEnvelope);

void poll4096(benchmark::State& run) {
  World w;
  w.openDataFile();
  for (auto _ : run) {
    sendRevertives(1, SLOT_COUNT, RevertiveKind::Plain, 0);
    run.PauseTiming();
    world().deliveries.clear();
    run.ResumeTiming();
  }
  run.SetItemsProcessed(run.iterations() * SLOT_COUNT);
}
BENCHMARK(poll4096)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
