// The fleet: one record per device the watch keeps, and what the watch does on each tick
// (every TICK_MS on its main thread): follow Tolm, find each driver's window and error box,
// probe each driver, act on each driver that ended, and start the drivers that are due.
//
// A device's life:
//   waiting --(Tolm present and answering, a start slot free, its time come)--> starting
//   starting --(answers its mode, non-zero: registered)--> serving
//   starting --(not registered after HangMs, and at least 60 s, of Tolm answering)--> not
//   registered --> ends
//   starting/serving --(error box of its process)--> box shown --(closed)--> ends
//   any running --(owes an answer for HangMs)--> not responding --(TerminateProcess)--> ends
//   ends after its own "Closing" trace line, with 0 --> stopped (until `pellixwatch start
//   N`); the watch's own close for a new Tolm --> waiting at once; exit code 64 (a usage
//   error) --> given up at once; any other end, also 0 without that line --> waiting for the
//   back-off (none after the first failure in a while), or given up
//   given up --(`pellixwatch start N`, a new Tolm, or Tolm answering again when it was given
//   up while Tolm did not answer)--> waiting
//
// Time counts as the watch's only while the watch ran: each tick adds the time since the one
// before, but no more than MAX_COUNTED_GAP_MS, and a tick after a longer gap (the watch was
// paused, starved or asleep) judges no one, as the answers that came in the gap may not all
// have been taken yet. A driver is hung only when it owed the watch an answer (a probe sent
// and not answered, after it had answered one) for HangMs of that time; a start that never
// answers or registers is bounded by the registration limit instead.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "config.h"
#include "tolm_locator.h"
#include "watch_log.h"

namespace pellix::tools {

constexpr UINT TICK_MS = 100;
constexpr ULONGLONG MAX_COUNTED_GAP_MS = 1000;

enum class DeviceState { Waiting, Starting, Serving, BoxShown, NotResponding, GivenUp, Stopped };

// Why the watch itself ended a driver, so that its end is read right. StartRequest: a `start`
// came while a `stop` was closing the driver, so it starts again once it has closed.
// NotRegistered: its start did not register for too long while Tolm answered.
enum class WatchCause { None, NotResponding, NotRegistered, StopRequest, StartRequest, TolmChange };

struct Device {
  int number = 0;
  DeviceState state = DeviceState::Waiting;
  HANDLE process = nullptr;
  DWORD processId = 0;
  HWND window = nullptr;
  ULONGLONG startedAt = 0;
  ULONGLONG dueAt = 0;  // waiting: the earliest start
  // The mode probe: MSG_GET_MODE sent with SendMessageCallback, answered on our thread.
  bool probing = false;
  unsigned probeGeneration = 0;
  ULONGLONG nextProbeAt = 0;
  // It owes the watch an answer (asked and not yet answered, once it has answered one), and
  // for how long of the watch's own time; reset by each answer.
  bool answered = false;
  bool owesAnswer = false;
  ULONGLONG silentMs = 0;
  // Starting: the watch's time in which it answered 0 while Tolm answered.
  ULONGLONG unregisteredMs = 0;
  // Ended with 0 without its closing line yet: the watch's time waited for that line, and
  // the capture thread's passes when the end was seen.
  ULONGLONG exitWaitMs = 0;
  unsigned exitCapturePass = 0;
  // Tolm did not answer at some time of this start: its failure does not count.
  bool tolmTrouble = false;
  // Given up while Tolm did not answer: tried again when Tolm answers.
  bool givenUpInTolmTrouble = false;
  LRESULT mode = 0;
  HWND box = nullptr;
  ULONGLONG boxSeenAt = 0;
  bool boxClosed = false;
  WatchCause cause = WatchCause::None;
  bool endedByWatch = false;  // the watch called TerminateProcess on it
  unsigned starts = 0;
  std::deque<ULONGLONG> failures;  // the times of the failed runs within GiveUpMinutes
  std::string last;                // the last exit or give-up, for the status
};

class Fleet {
 public:
  Fleet(const WatchConfig& config, WatchLog& log, std::string driverPath);

  void tick();
  // The answer to a mode probe (the SendMessageCallback's tag).
  void probeAnswered(ULONG_PTR tag, LRESULT mode);
  // The answer to the probe of Tolm's window (its generation).
  void tolmAnswered(ULONG_PTR generation);
  // The status lines (or JSON); `notServing` tells whether an expected device does not serve.
  std::string status(bool json, bool& notServing) const;
  // `pellixwatch start N` and `stop N`: the device is kept running, or stopped, from now on.
  std::string startDevice(int number);
  std::string stopDevice(int number);
  // The device is one of the fleet's.
  bool keeps(int number) const { return devices_.count(number) != 0; }
  // The device whose driver the process was at the tick time `at` (any thread): a driver
  // that has ended since is still known for the lines it wrote before its end was seen.
  std::optional<int> deviceOfProcess(DWORD processId, ULONGLONG at) const;
  // A trace line of one of the fleet's driver processes (the capture thread): its "Closing"
  // line is the evidence that it closed rather than was ended.
  void noteTrace(DWORD processId, const std::string& text);
  // The capture thread has taken every line that waited and is waiting again: a line that a
  // driver wrote before its end has been seen once it has done so twice since the end.
  void captureWaited() { ++capturePasses_; }

 private:
  void followTolm(ULONGLONG now);
  void foundTolm(HWND window, ULONGLONG now);
  void probeTolm(ULONGLONG now);
  // Tolm is here and answered its last probe: only then does a driver start.
  bool tolmAnswering() const;
  void closeForNewTolm();
  void retryGivenUp(bool onlyTolmTrouble);
  void adoptRunningDrivers();
  bool sawClosing(DWORD processId) const;
  void watchRunning(Device& device, ULONGLONG now, const std::map<DWORD, HWND>& windows,
                    const std::map<DWORD, HWND>& boxes);
  void handleBox(Device& device, HWND box, ULONGLONG now);
  void probe(Device& device, ULONGLONG now);
  void onExit(Device& device, ULONGLONG now);
  void onFailure(Device& device, ULONGLONG now, const std::string& cause);
  void giveUp(Device& device, const std::string& why);
  void startDue(ULONGLONG now);
  bool launch(Device& device, ULONGLONG now);
  void endProcess(Device& device);
  void setProcess(Device& device, HANDLE process, DWORD processId);

  const WatchConfig& config_;
  WatchLog& log_;
  std::string driverPath_;
  std::map<int, Device> devices_;
  // This tick: the watch's own time since the last one, and whether it may judge.
  ULONGLONG lastTick_ = 0;
  ULONGLONG counted_ = 0;
  bool steady_ = false;
  TolmLocator locator_;
  HWND tolm_ = nullptr;
  bool hadTolm_ = false;
  bool toldWaiting_ = false;
  // Tolm's window is asked WM_NULL as the drivers are asked their mode: no driver starts
  // while Tolm owes an answer for longer than a probe period, as a start could only fail to
  // find it; one that owes it for HangMs is logged as not responding.
  bool tolmProbing_ = false;
  bool tolmHung_ = false;
  bool tolmOwes_ = false;
  ULONGLONG tolmSilentMs_ = 0;
  ULONG_PTR tolmGeneration_ = 0;
  ULONGLONG tolmNextProbeAt_ = 0;
  ULONGLONG nextLocateAt_ = 0;
  struct Ended {
    DWORD processId;
    int device;
    ULONGLONG at;  // when the watch saw the end: the process id was this driver's until then
  };
  mutable std::mutex processesMutex_;
  std::map<DWORD, int> processes_;  // process id -> device, read by the capture thread
  std::set<DWORD> closing_;         // processes whose "Closing" line was caught
  std::atomic<unsigned> capturePasses_{0};
  std::deque<Ended> ended_;  // the last drivers that ended, newest last
};

const char* stateName(const Device& device);
// "exit code=3 (registration refused)": a driver's exit code and what it means. The watch's
// own code means "ended by the watch" only when the watch ended it: another program may kill
// a driver with any code.
std::string describeExit(DWORD code, bool endedByWatch);
bool isCrash(DWORD code);

}  // namespace pellix::tools
