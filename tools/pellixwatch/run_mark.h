// pellixwatch.running, beside the log: made when a watch starts, with its process id and start
// time, and removed when it ends in order. A watch that finds one at its start knows that the
// last watch was killed or crashed, and its log says so: that watch could not.
#pragma once

#include <string>

namespace pellix::tools {

class RunMark {
 public:
  explicit RunMark(std::string path) : path_(std::move(path)) {}
  // Writes this watch's mark; the log line about the last watch's end when it left its mark
  // (empty when it ended in order).
  std::string begin();
  // Removes the mark: this watch ends in order.
  void end();

 private:
  std::string path_;
};

}  // namespace pellix::tools
