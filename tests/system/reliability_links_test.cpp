// System tests of the driver's files against another program that swaps names under it: a log
// path that turns between a plain file and a link (symbolic or hard) to another device's data
// file while `IF` writes it, the lock file's temporary name turned into such a link while the
// locks are saved, and a data file moved aside and back while the driver starts. Every guard
// is made on the file that will be written, so another device's data file keeps every byte,
// and a device that has stored data is never served empty.
//
// Under Wine a symbolic link can only be made from the Unix side: the swaps are made by a
// shell loop (/bin/sh, ln, mv), which Wine starts as it starts any program.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "harness/driver_test.h"
#include "harness/driver_windows.h"
#include "harness/envelope_client.h"
#include "harness/reliability_support.h"

namespace pellix::systest {
namespace {

// The Unix path of a Windows path, through Wine's kernel32; "" where there is none.
std::string unixPathOf(const std::string& windowsPath) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixName) return {};
  wchar_t wide[MAX_PATH * 2] = {};
  MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, wide, MAX_PATH * 2);
  char* name = unixName(wide);
  if (!name) return {};
  std::string path = name;
  HeapFree(GetProcessHeap(), 0, name);
  return path;
}

enum class LinkKind { Symbolic, Hard };

const char* nameOf(LinkKind kind) { return kind == LinkKind::Symbolic ? "symbolic" : "hard"; }

// Another program that turns the name `name` in `folder` into a link to `target` and back into
// a plain file (or into nothing, with `plainToo` false), as fast as it can, until stopped: a
// shell loop of renames, each swap one atomic rename. At most 100,000 rounds.
class LinkSwapper {
 public:
  LinkSwapper(const std::string& folder, const std::string& name, const std::string& target,
              LinkKind kind, bool plainToo)
      : folder_(folder) {
    const std::string unixFolder = unixPathOf(folder), unixTarget = unixPathOf(target);
    if (unixFolder.empty() || unixTarget.empty()) return;
    const std::string link = kind == LinkKind::Symbolic ? "ln -sfn" : "ln -f";
    const std::string script =
        "cd '" + unixFolder + "' || exit 1\n"
        "rm -f stop done\n"
        "i=0\n"
        "while [ ! -e stop ] && [ $i -lt 100000 ]; do\n"
        "  " + link + " '" + unixTarget + "' swap.link && mv -Tf swap.link '" + name + "'\n" +
        (plainToo ? "  echo plain > swap.plain && mv -Tf swap.plain '" + name + "'\n"
                  : "  rm -f '" + name + "'\n") +
        "  i=$((i+1))\n"
        "  echo $i > rounds.new && mv -f rounds.new rounds\n"
        "done\n"
        "rm -f '" + name + "' swap.link swap.plain\n"
        "touch done\n";
    writeFileBytes(joinPath(folder, "swap.sh"), Bytes(script.begin(), script.end()));
    std::string commandLine = "/bin/sh '" + unixFolder + "/swap.sh'";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &created))
      return;
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    started_ = waitUntil([&] { return rounds() > 0; });
  }
  ~LinkSwapper() { stop(); }
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;

  bool started() const { return started_; }
  int rounds() const {
    const auto text = readFileText(joinPath(folder_, "rounds"));
    return text ? std::atoi(text->c_str()) : 0;
  }
  // Stops the loop and waits (bounded) until it has cleared its names.
  bool stop() {
    if (!started_ || stopped_) return stopped_;
    writeFileBytes(joinPath(folder_, "stop"), Bytes{'x'});
    stopped_ = waitUntil([&] { return readFileBytes(joinPath(folder_, "done")).has_value(); });
    return stopped_;
  }

 private:
  std::string folder_;
  bool started_ = false;
  bool stopped_ = false;
};

class LinkRaceTest : public DriverTest {
 protected:
  HWND startAndFindWindow() {
    startDriver();
    EXPECT_TRUE(waitForStartupDone());
    const HWND window = waitForDriverWindow(driver->processId());
    EXPECT_TRUE(window);
    return window;
  }
  std::size_t tracesWith(const std::string& part) const {
    std::size_t count = 0;
    for (const std::string& line : driver->traceLines())
      count += line.find(part) != std::string::npos;
    return count;
  }
};

using ReliabilityLinkRace = LinkRaceTest;

// `IF` to a name that another program keeps turning into a link to device 9's data file and
// back: each try is refused or writes the plain file, and device 9's file keeps every byte,
// through hundreds of tries with both kinds of link. Tries go on (at most 400) until both a
// refusal and a written line were seen, so that both sides of the race were met.
TEST_F(ReliabilityLinkRace, LogCommandNeverWritesAnotherDevicesFileThroughASwappedName) {
  const HWND window = startAndFindWindow();
  ASSERT_TRUE(window);
  const std::string other = root.datPath(9);
  const Bytes stored = slotImage({"device nine", "slot two"});
  writeFileBytes(other, stored);
  const std::string logs = joinPath(root.path(), "logs");
  createFolder(logs);
  const std::string race = joinPath(logs, "race.txt");
  EnvelopeClient client;
  for (const LinkKind kind : {LinkKind::Symbolic, LinkKind::Hard}) {
    SCOPED_TRACE(nameOf(kind));
    LinkSwapper swapper(logs, "race.txt", other, kind, true);
    if (!swapper.started()) GTEST_SKIP() << "no Unix shell to make links with (not under Wine)";
    const std::size_t refusedBefore = tracesWith("Refused to log to the driver's own file");
    int tries = 0;
    std::size_t refused = 0, written = 0;
    for (; tries < 400 && (tries < 150 || refused < 3 || written < 3); ++tries) {
      ASSERT_TRUE(client.sendText(window, MSG_COMMAND_TEXT, 0,
                                  "IF 7 " + std::to_string(tries % 2) + " '" + race + "' 'RACEHIT'"));
      refused = tracesWith("Refused to log to the driver's own file") - refusedBefore;
      written = static_cast<std::size_t>(tries + 1) - refused -
                tracesWith("Couldn't open log file '" + race + "'");
      ASSERT_TRUE(readFileBytes(other) == stored)
          << "try " << tries << " reached device 9's file: " << contentSummary(other);
    }
    EXPECT_TRUE(swapper.stop());
    EXPECT_TRUE(readFileBytes(other) == stored) << contentSummary(other);
    RecordProperty(std::string(nameOf(kind)) + "_tries", tries);
    EXPECT_GE(refused, 1u) << tries << " tries met no link (" << swapper.rounds() << " swaps)";
    EXPECT_GE(written, 1u) << tries << " tries met no plain file";
  }
}

// The lock file's temporary name made into a link to device 9's data file, once and then by
// another program that keeps making it and taking it away while the locks are saved: every
// save reaches the lock file, whole, and device 9's file keeps every byte and its name.
TEST_F(ReliabilityLinkRace, LockSaveNeverWritesOrDeletesThroughItsTemporaryName) {
  prepareIni({{"Device", "EnableLocks", "1"}});
  const HWND window = startAndFindWindow();
  ASSERT_TRUE(window);
  const std::string other = root.datPath(9);
  const Bytes stored = slotImage({"device nine"});
  writeFileBytes(other, stored);
  EnvelopeClient client;
  int value = 0;
  for (const LinkKind kind : {LinkKind::Symbolic, LinkKind::Hard}) {
    SCOPED_TRACE(nameOf(kind));
    LinkSwapper swapper(root.dataDir(), "DEV_007.LCK.new", other, kind, false);
    if (!swapper.started()) GTEST_SKIP() << "no Unix shell to make links with (not under Wine)";
    for (int tries = 0; tries < 120; ++tries) {
      value = value == 1 ? 2 : 1;
      // Built by append: GCC 12's -Wrestrict misreads "literal" + string on i686.
      std::string command = "IL 7 13 13 ";
      command += std::to_string(value);
      ASSERT_TRUE(client.sendText(window, MSG_COMMAND_TEXT, 0, command));
      ASSERT_TRUE(readFileBytes(other) == stored)
          << "try " << tries << ": device 9's file is now " << contentSummary(other);
    }
    EXPECT_TRUE(swapper.stop());
    const auto lck = readFileBytes(root.lckPath(DEVICE));
    ASSERT_TRUE(lck);
    ASSERT_EQ(lck->size(), static_cast<std::size_t>(SLOTS)) << contentSummary(root.lckPath(DEVICE));
    EXPECT_EQ((*lck)[12], value) << "the last lock change did not reach the lock file";
  }
  EXPECT_TRUE(readFileBytes(other) == stored) << contentSummary(other);
  for (const std::string& line : driver->traceLines())
    EXPECT_EQ(line.find("Couldn't write index file"), std::string::npos) << line;
}

// Another program that moves the data file aside and back every 300 µs or so, until stopped:
// a backup agent, a scanner or a sync tool.
class DataFileMover {
 public:
  explicit DataFileMover(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}
  ~DataFileMover() { stop(); }
  DataFileMover(const DataFileMover&) = delete;
  DataFileMover& operator=(const DataFileMover&) = delete;

  // Stops with the file back in its place, when it could be put back.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int moves() const { return moves_; }
  bool putBackRefused() const { return putBackRefused_; }

 private:
  void run() {
    const std::string aside = path_ + ".aside";
    while (!stop_) {
      if (!MoveFileExA(path_.c_str(), aside.c_str(), 0)) {
        Sleep(0);
        continue;
      }
      ++moves_;
      spin(300);
      if (!MoveFileExA(aside.c_str(), path_.c_str(), 0)) {
        putBackRefused_ = true;  // a new file took the name: the stored one is left aside
        return;
      }
      spin(300);
    }
  }
  static void spin(LONGLONG micros) {
    LARGE_INTEGER frequency{}, start{}, now{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    do QueryPerformanceCounter(&now);
    while ((now.QuadPart - start.QuadPart) * 1000000 < micros * frequency.QuadPart);
  }

  std::string path_;
  std::atomic<bool> stop_{false};
  std::atomic<int> moves_{0};
  std::atomic<bool> putBackRefused_{false};
  std::thread thread_;
};

using ReliabilityMissingDataFile = LinkRaceTest;

// A device that has run (its lock file is there) whose data file is moved aside for the whole
// start: no empty file is made and served; the start fails with its box, which names the
// missing file, and exit code 4. Put back, the file is served as it was. With the lock file
// taken away too, as the guide says for a device started afresh on purpose, a new data file is
// made.
TEST_F(ReliabilityMissingDataFile, ADeviceThatHasRunIsNeverStartedEmpty) {
  const std::string dat = root.datPath(DEVICE);
  const Bytes stored = slotImage({"stored"});
  writeFileBytes(dat, stored);
  writeFileBytes(root.lckPath(DEVICE), Bytes(SLOTS, 0));
  ASSERT_TRUE(MoveFileExA(dat.c_str(), (dat + ".aside").c_str(), 0));
  startDriver();
  ASSERT_TRUE(waitForMessageBox(driver->processId()));
  const auto box = dismissErrorBox();
  ASSERT_TRUE(box);
  EXPECT_NE(box->find("'" + dat + "' is missing"), std::string::npos) << *box;
  EXPECT_EQ(waitForExitCode(), static_cast<DWORD>(EXIT_DATA_FILE_UNUSABLE));
  EXPECT_EQ(contentSummary(dat), "missing") << "an empty data file was made";
  EXPECT_TRUE(tracesWith("Data file '" + dat + "' is missing, but the device has stored data"));
  driver.reset();

  ASSERT_TRUE(MoveFileExA((dat + ".aside").c_str(), dat.c_str(), 0));
  HWND window = startAndFindWindow();
  ASSERT_TRUE(window);
  EnvelopeClient client;
  const auto read = client.sendText(window, MSG_SLOT_READ, 1, "");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text(), "stored");
  sendBounded(window, MSG_CLOSE_DRIVER, 0, 0);
  EXPECT_EQ(waitForExitCode(), 0u);
  driver.reset();

  // Afresh on purpose: the data file and the lock file both taken away.
  ASSERT_TRUE(DeleteFileA(dat.c_str()));
  ASSERT_TRUE(DeleteFileA(root.lckPath(DEVICE).c_str()));
  window = startAndFindWindow();
  ASSERT_TRUE(window);
  const auto fresh = readFileBytes(dat);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(*fresh == Bytes(SLOT_FILE_BYTES, 0));
}

// The data file moved aside and back every 300 µs through the whole start, 8 starts: each
// start serves the stored slots or fails with its box and exit code 4; none serves an empty
// device, and the mover can always put the file back.
TEST_F(ReliabilityMissingDataFile, DataFileMovedAsideAndBackDuringTheStart) {
  const std::string dat = root.datPath(DEVICE);
  const Bytes stored = slotImage({"stored"});
  writeFileBytes(dat, stored);
  writeFileBytes(root.lckPath(DEVICE), Bytes(SLOTS, 0));
  int served = 0, boxes = 0;
  for (int start = 0; start < 8; ++start) {
    SCOPED_TRACE(start);
    DataFileMover mover(dat);
    startDriver();
    const bool box = waitUntil([&] {
      return waitForMessageBox(driver->processId(), ERROR_BOX_TITLE, std::chrono::milliseconds(1)) ||
             tracesWith("Creating Dialog") > 0;
    }) && !tracesWith("Creating Dialog");
    mover.stop();
    ASSERT_FALSE(mover.putBackRefused()) << "the data file could not be put back: a new one "
                                            "took its name";
    if (box) {
      ++boxes;
      const auto text = dismissErrorBox();
      ASSERT_TRUE(text);
      EXPECT_NE(text->find(dat), std::string::npos) << *text;
      EXPECT_EQ(waitForExitCode(), static_cast<DWORD>(EXIT_DATA_FILE_UNUSABLE));
    } else {
      ++served;
      const HWND window = waitForDriverWindow(driver->processId());
      ASSERT_TRUE(window);
      EnvelopeClient client;
      const auto read = client.sendText(window, MSG_SLOT_READ, 1, "");
      ASSERT_TRUE(read);
      EXPECT_EQ(read->text(), "stored") << "the device was served empty";
      sendBounded(window, MSG_CLOSE_DRIVER, 0, 0);
      EXPECT_EQ(waitForExitCode(), 0u);
    }
    driver.reset();
    EXPECT_TRUE(readFileBytes(dat) == stored) << contentSummary(dat);
    EXPECT_EQ(contentSummary(dat + ".aside"), "missing");
  }
  RecordProperty("served", served);
  RecordProperty("boxes", boxes);
}

}  // namespace
}  // namespace pellix::systest
