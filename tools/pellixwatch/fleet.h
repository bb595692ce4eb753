// The fleet: one record per device the watch keeps, and what the watch does on each tick
// (every TICK_MS on its main thread): follow Tolm, find each driver's window and error box,
// probe each driver, act on each driver that ended, and start the drivers that are due.
//
// A device's life:
//   waiting --(Tolm present, a start slot free, its time come)--> starting
//   starting --(answers its mode, non-zero: registered)--> serving
//   starting/serving --(error box of its process)--> box shown --(closed)--> ends
//   any running --(no answer for HangMs)--> not responding --(TerminateProcess)--> ends
//   ends with 0 --> stopped (until `pellixwatch start N`); the watch's own close for a new
//   Tolm --> waiting at once; any other end --> waiting for the back-off, or given up
//   given up --(`pellixwatch start N`, or a new Tolm)--> waiting
#pragma once

#include <windows.h>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "config.h"
#include "watch_log.h"

namespace pellix::tools {

constexpr UINT TICK_MS = 100;

enum class DeviceState { Waiting, Starting, Serving, BoxShown, NotResponding, GivenUp, Stopped };

// Why the watch itself ended a driver, so that its end is read right. StartRequest: a `start`
// came while a `stop` was closing the driver, so it starts again once it has closed.
enum class WatchCause { None, NotResponding, StopRequest, StartRequest, TolmChange };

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
  ULONGLONG lastAnswerAt = 0;
  LRESULT mode = 0;
  HWND box = nullptr;
  ULONGLONG boxSeenAt = 0;
  bool boxClosed = false;
  WatchCause cause = WatchCause::None;
  bool endedByWatch = false;  // the watch called TerminateProcess on it
  unsigned starts = 0;
  unsigned consecutiveFailures = 0;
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

 private:
  void followTolm(ULONGLONG now);
  void probeTolm(ULONGLONG now);
  void closeForNewTolm();
  void retryGivenUp();
  void adoptRunningDrivers();
  void watchRunning(Device& device, ULONGLONG now, const std::map<DWORD, HWND>& windows,
                    const std::map<DWORD, HWND>& boxes);
  void handleBox(Device& device, HWND box, ULONGLONG now);
  void probe(Device& device, ULONGLONG now);
  void onExit(Device& device, ULONGLONG now);
  void onFailure(Device& device, ULONGLONG now, const std::string& cause);
  void startDue(ULONGLONG now);
  bool launch(Device& device, ULONGLONG now);
  void endProcess(Device& device);
  void setProcess(Device& device, HANDLE process, DWORD processId);

  const WatchConfig& config_;
  WatchLog& log_;
  std::string driverPath_;
  std::map<int, Device> devices_;
  HWND tolm_ = nullptr;
  bool hadTolm_ = false;
  bool toldWaiting_ = false;
  // Tolm's window is asked WM_NULL as the drivers are asked their mode: a Tolm that does not
  // answer for HangMs is logged, and no driver starts until it answers, as a start could only
  // fail to find it.
  bool tolmProbing_ = false;
  bool tolmHung_ = false;
  ULONG_PTR tolmGeneration_ = 0;
  ULONGLONG tolmNextProbeAt_ = 0;
  ULONGLONG tolmAnswerAt_ = 0;
  ULONGLONG nextLocateAt_ = 0;
  struct Ended {
    DWORD processId;
    int device;
    ULONGLONG at;  // when the watch saw the end: the process id was this driver's until then
  };
  mutable std::mutex processesMutex_;
  std::map<DWORD, int> processes_;  // process id -> device, read by the capture thread
  std::deque<Ended> ended_;         // the last drivers that ended, newest last
};

const char* stateName(const Device& device);
// "exit code=3 (registration refused)": a driver's exit code and what it means. The watch's
// own code means "ended by the watch" only when the watch ended it: another program may kill
// a driver with any code.
std::string describeExit(DWORD code, bool endedByWatch);
bool isCrash(DWORD code);

}  // namespace pellix::tools
