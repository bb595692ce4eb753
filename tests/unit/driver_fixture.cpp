// Shared fixture of the host unit tests.
#include "driver_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "driver/shutdown.h"
#include "store/slot_files.h"

namespace pellix::testing {

void FakeTolm::install() {
  window = world().addWindow([this](std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
    received.push_back(world().deliveries.back());
    switch (m) {
      case MSG_LOCATE_TOLM:
        if (answersBroadcast) world().deliver(w, MSG_TOLM_HERE, window, 0);
        return std::intptr_t{0};
      case MSG_LOCATE_TOLM_FALLBACK:
        if (answersFallback) world().deliver(w, MSG_TOLM_HERE, window, 0);
        return std::intptr_t{0};
      case MSG_GET_REFERENCE: return std::intptr_t{reference};
      case MSG_TOLM_REGISTER: return registerResult;
      default: (void)l; return std::intptr_t{0};
    }
  });
}

std::vector<std::uint32_t> FakeTolm::messageNumbers() const {
  std::vector<std::uint32_t> numbers;
  for (const auto& d : received) numbers.push_back(d.message);
  return numbers;
}

int FakeTolm::count(std::uint32_t message) const {
  int n = 0;
  for (const auto& d : received) n += d.message == message;
  return n;
}

void DriverTest::SetUp() {
  resetWorld();
  char pattern[] = "/tmp/pellix-unit-XXXXXX";
  root = ::mkdtemp(pattern);
  dataDir = root / "studio1" / "data";
  std::filesystem::create_directories(dataDir);
  std::filesystem::create_directories(root / "studio1" / "config" / "system");
  world().environment["CC_ROOT"] = root.string();
  world().environment["CC_SYSTEM"] = "studio1";
  iniPath = root.string() + "\\studio1\\config\\system\\dev_007.ini";
}

void DriverTest::TearDown() {
  closeSlotFiles();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

int DriverTest::runWithTail(const char* tail) { return runDriver(0, tail, 0); }

std::vector<std::string> DriverTest::traceTexts() const {
  std::vector<std::string> texts;
  for (const auto& line : world().debugLines) {
    if (line.rfind("<ID>-", 0) != 0) continue;
    std::string text = line.substr(5);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    texts.push_back(text);
  }
  return texts;
}

std::vector<unsigned char> DriverTest::readBytes(const std::string& hostFile) const {
  std::ifstream in(hostFile, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void DriverTest::writeBytes(const std::string& hostFile,
                            const std::vector<unsigned char>& bytes) const {
  std::ofstream out(hostFile, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace pellix::testing
