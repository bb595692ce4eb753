// The bench's world and its cases: the sender window on the bench's main thread, the
// bench's Tolm, three trivial receivers (the floors' far end, and the two peers), the
// driver under test, and one function per floor and per case.
//
// Every case is timed from the bench's side of real cross-process sends, and checked
// afterwards by counting what arrived, so that a driver that skipped work cannot look fast.
// Each function returns microseconds per unit (round trip, revertive, send, command).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "bench_process.h"
#include "bench_report.h"
#include "bench_tolm.h"

namespace pellix::bench {

constexpr int DEVICE = 7;           // the driver that the message cases run against
constexpr int EXISTING_DEVICE = 8;  // started again and again, its files kept
constexpr int SLOTS = 4096;
constexpr int FIRST_POLLED_DEVICE = 11;  // the devices polled at once by clients

struct StartTimes {
  bool ok = false;
  HWND window = nullptr;    // the window that registered
  double registeredUs = 0;  // process start to registration at Tolm
  double readyUs = 0;       // process start to the first answer from the message loop
  double startedAt = 0;     // secondsNow() when the process was created
  double cpuUs = -1;        // its CPU time (user and kernel) when it was ready; -1: unknown
};

// A storm, split at Tolm's answer to each driver's locate broadcast (medians over the
// drivers, in milliseconds; zero for trivial programs, which send no locate), and the CPU
// time the machine spent while it ran.
struct StormSplit {
  double toLocateMs = 0;          // from the first resume to Tolm's answer to the locate
  double locateToRegisterMs = 0;  // from there to the registration (the rest of the broadcast)
  double slowestLocateToRegisterMs = 0;
  double machineCpuSeconds = -1;  // all cores, all processes; -1 where it cannot be read
  // The CPU time of the storm's own processes (user and kernel, as the system counts it for
  // each; Wine's server is not among them): unlike the machine's, not raised by other work
  // on a shared machine. -1 where it cannot be read.
  double processCpuSeconds = -1;
  std::string missing;  // when not all registered: what became of the drivers that did not
};

// One step of a start as the step marks tell it (startWithSteps): the time from the end of
// the step before (for the first, from the program's creation) to the step's end.
struct Step {
  std::string name;
  double ms = 0;
};

class Bench {
 public:
  Bench();
  ~Bench();

  // --- processes
  bool startReceivers();
  bool startDriver();  // device DEVICE, kept running
  void closeDriver();
  HANDLE driverProcess() const { return driver_.process; }

  // --- floors (n round trips each)
  double pingFloor(int n);      // bare SendMessageA
  double copyDataFloor(int n);  // envelope and its reply envelope
  double libraryFloor(int n);   // rarazadSend, text in and answered
  // A write command's transport with no driver: an envelope to the trivial receiver, which
  // first sends a revertive envelope to the bench's Tolm (relayFloor), or the echo and the
  // forwarded write over RARAZAD32 to the external-driver receiver (libraryRelayFloor).
  double relayFloor(int n);
  double libraryRelayFloor(int n);
  // A poll's transport with no driver: one envelope to the trivial receiver, which first
  // sends `rounds` revertive envelopes to the bench's Tolm, and with `peers` as many to each
  // peer receiver. Microseconds per send.
  double pollRelayFloor(int rounds, bool peers);

  // --- cases; `problems` collects failed checks
  double poll(int slots, std::vector<std::string>& problems);
  double pollWithPeers(int slots, std::vector<std::string>& problems);
  double writes(int count, std::vector<std::string>& problems);
  double libraryWrites(int count, std::vector<std::string>& problems);
  bool attachPeers();
  void detachPeers();
  bool attachLibraryPeer();
  void detachLibraryPeer();
  long sendCount() const { return sendCount_; }  // pollWithPeers: sends of the last run

  // --- start-up
  StartTimes startTrivial();
  StartTimes startAndClose(int device);
  // One start of the driver of EXISTING_DEVICE built with its step marks (pellix_steps.exe),
  // or of the trivial program (which marks its steps too), closed again: its steps in
  // order, Tolm's registration and the ready answer among them. Empty when it failed.
  // `undo` names the savings the driver leaves out (PELLIX_STEP_UNDO, step_clock.h).
  std::vector<Step> startWithSteps(bool driver, const std::string& undo = {});
  void forgetDevice(int device) const { root_.forgetDevice(device); }

  // `count` processes started at once (created suspended, then resumed one after the
  // other): drivers of fresh devices 200 and up, or trivial window programs. Microseconds
  // from the first resume until all registered at Tolm; negative when they did not within
  // a minute. They are ended afterwards. With `split`, where the drivers' time went.
  // With `undo`, the drivers are pellix_steps.exe leaving out those savings (startWithSteps).
  double storm(int count, bool drivers, StormSplit* split = nullptr, const std::string& undo = {});

  // A trivial window program's memory once it is ready, as a driver's is measured.
  MemoryFigures trivialMemory();
  // pellixctl.exe with `arguments` run to its end, its output in the scratch file `output`;
  // its seconds, or a negative number when it failed.
  double pellixctl(const std::string& arguments, const std::string& output);
  std::string scratchPath(const std::string& name) const { return root_.path() + "\\" + name; }
  std::string rootPath() const { return root_.path(); }

  // --- several devices, each polled by a client process of its own
  // Starts `count` drivers of fresh devices (FIRST_POLLED_DEVICE and up) and as many client
  // receivers; false when one did not start. closePolledDevices ends them all.
  bool startPolledDevices(int count);
  void closePolledDevices();
  // The first `clients` clients poll slots 1 to `slots` of their devices, all at once: the
  // microseconds from their start until the last poll was answered, per poll.
  double pollsAtOnce(int clients, int slots, std::vector<std::string>& problems);

  // Sends `text` to the driver as an envelope carrying `message`; false on no reply.
  bool command(unsigned message, const char* text);

 private:
  StartTimes startProgram(const std::string& program, const std::string& arguments, bool driver,
                          Child* keep,
                          const std::vector<std::pair<std::string, std::string>>& extra = {});
  long receiverCount(HWND receiver) const;
  double relayed(HWND target, LPARAM kind, int n);

  Job job_;
  BenchTolm tolm_;
  BenchRoot root_;
  HWND self_ = nullptr;
  Child receivers_[3];
  HWND floorReceiver_ = nullptr;
  HWND peerDriver_ = nullptr;
  HWND peerControl_ = nullptr;
  Child driver_;
  HWND driverWindow_ = nullptr;
  struct PolledDevice {
    int device = 0;
    Child driver, client;
    HWND driverWindow = nullptr, clientWindow = nullptr;
  };
  std::vector<PolledDevice> polled_;
  int nextSlot_ = 2;
  long sendCount_ = 0;
};

}  // namespace pellix::bench
