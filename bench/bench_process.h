// The processes of a bench run: a job object that ends them all when the bench ends,
// starting a program of the build (suspended, so that Tolm knows its id before it runs),
// finding a receiver's window, a throw-away CC_ROOT, and a process's memory figures.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace pellix::bench {

// The folder of the running bench program, where the build puts every executable.
std::string programFolder();

class Job {
 public:
  Job();  // kills every process in it when closed
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  HANDLE handle() const { return job_; }

 private:
  HANDLE job_ = nullptr;
};

struct Child {
  HANDLE process = nullptr;
  HANDLE thread = nullptr;  // the main thread, suspended until resume()
  DWORD id = 0;
  bool ok() const { return process != nullptr; }
  void resume();
  // Waits up to `limitMs` for the end; terminates it when it did not end. Closes handles.
  void finish(DWORD limitMs);
};

// Starts PROGRAM (in programFolder) suspended inside `job`, with `environment` set over
// the inherited variables and `folder` as working folder (empty: inherited).
Child startSuspended(Job& job, const std::string& program, const std::string& arguments,
                     const std::vector<std::pair<std::string, std::string>>& environment = {},
                     const std::string& folder = {});

// Runs PROGRAM (in programFolder) with `arguments` inside `job` to its end, its stdout
// going to the file `outputPath`; the seconds it took from creation to end, or a negative
// number when it did not end within `limitMs` or ended with a code other than 0.
double runToEnd(Job& job, const std::string& program, const std::string& arguments,
                const std::string& outputPath, DWORD limitMs);

// The receiver started with TAG, once its window exists (waits up to `limitMs`).
HWND findReceiver(const std::string& tag, DWORD limitMs);

// A fresh CC_ROOT under the temp folder with the system "studio1" and its two folders;
// removed with everything in it at the end.
class BenchRoot {
 public:
  BenchRoot();
  ~BenchRoot();
  const std::string& path() const { return root_; }
  std::string dataFile(const std::string& name) const;    // <root>\studio1\data\NAME
  std::string configFile(const std::string& name) const;  // <root>\studio1\config\system\name
  // Removes the device's INI, DAT and LCK files.
  void forgetDevice(int device) const;

 private:
  std::string root_;
};

struct MemoryFigures {
  double peakWorkingSetKiB = 0;
  double workingSetKiB = 0;
  double privateKiB = 0;
  unsigned long handles = 0;
  unsigned long userObjects = 0;
  unsigned long gdiObjects = 0;
};
MemoryFigures memoryOf(HANDLE process);

}  // namespace pellix::bench
