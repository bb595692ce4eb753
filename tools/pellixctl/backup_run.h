// One backup run's claim on the partial files it writes into a backup folder, and the
// clearing of those that an earlier run left when it died.
//
// A run writes its files as "partial-<TAG>-DEV_005_....dump" (TAG: its process id and start
// time, "1234-01dd2f6a9c3b5e00") and names them only once a device's set is whole. Before
// the first of them it creates the marker "partial-<TAG>.run" and holds it open, deleted on
// close and shared with no one who would delete it, for as long as it runs: the system
// removes the marker when the run ends, however it ends, killed included. A later run takes
// partial files whose marker is gone, or no longer held, for the remains of a run that died,
// and removes them; those of a run that still holds its marker are left alone.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace pellix::tools {

class BackupRun {
 public:
  // Creates and holds the run's marker in `folder`; held() tells whether it could.
  explicit BackupRun(const std::string& folder);
  ~BackupRun();
  BackupRun(const BackupRun&) = delete;
  BackupRun& operator=(const BackupRun&) = delete;

  bool held() const { return marker_ != INVALID_HANDLE_VALUE; }
  // Why the marker could not be made.
  const std::string& error() const { return error_; }
  // The beginning of this run's partial file names: "partial-<TAG>-".
  const std::string& prefix() const { return prefix_; }

 private:
  HANDLE marker_ = INVALID_HANDLE_VALUE;
  std::string prefix_;
  std::string error_;
};

// What clearing the folder found: the partial files removed (of runs that died), those
// left (of runs that still hold their marker), and those of no run of this form (an older
// pellixctl's "partial-DEV_..."), which cannot be told dead and are only named.
struct PartialsCleared {
  std::vector<std::string> removed, running, unknown, notRemoved;
};

// Clears the partial files of dead runs from `folder`, never those of `own` (a prefix()).
PartialsCleared clearDeadPartials(const std::string& folder, const std::string& own);

}  // namespace pellix::tools
