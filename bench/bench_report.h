// The bench's figures: one row per case (per-run times per unit, and the floor measured
// next to each run), the memory samples, the printed table and the JSON file.
#pragma once

#include <string>
#include <vector>

#include "bench_process.h"

namespace pellix::bench {

// Start-up rounds per run of the other cases: a start varies more than a message round
// trip (process creation under Wine), and costs only a fraction of a second.
constexpr int STARTUP_ROUNDS_PER_RUN = 3;

struct Row {
  std::string name;
  std::string unit;             // what one value is the time of: "revertive", "command", ...
  std::vector<double> values;   // microseconds per unit, one per run
  std::string floorName;        // empty for the floors themselves
  std::vector<double> floors;   // microseconds per unit of the floor next to each run
  double target = 0;            // the ratio the case must stay under; 0: none
  // The start-ups: the ratio is the median of the values over the median of the floors
  // (each run's floor is a run of the trivial program next to it, A B A B); the spread is
  // still that of the runs' own ratios. Otherwise the ratio is the median of those.
  bool ratioOfMedians = false;
  std::vector<std::string> notes;  // failed checks and remarks

  std::vector<double> ratios() const;
  double ratio() const;
  bool valid() const { return !values.empty() && notes.empty(); }
  bool met() const;
};

// A row with its name, unit, floor and target; the figures are added as they come.
inline Row makeRow(std::string name, std::string unit, std::string floorName = {},
                   double target = 0) {
  Row row;
  row.name = std::move(name);
  row.unit = std::move(unit);
  row.floorName = std::move(floorName);
  row.target = target;
  return row;
}

struct MemorySample {
  std::string when;
  MemoryFigures figures;
};

struct Summary {
  double median = 0, low = 0, high = 0;
};
Summary summarize(std::vector<double> values);

class Report {
 public:
  void add(Row row) { rows_.push_back(std::move(row)); }
  void addMemory(const std::string& when, const MemoryFigures& figures) {
    memory_.push_back({when, figures});
  }
  void note(const std::string& line) { notes_.push_back(line); }
  void setRuns(int runs) { runs_ = runs; }
  void setSeconds(double seconds) { seconds_ = seconds; }

  // Memory counts as steady when, from the first sample to `later`, the handle count grows
  // by at most 2 and the private bytes by at most 1 MiB.
  bool memorySteady(std::size_t first, std::size_t later) const;

  void print() const;
  bool writeJson(const std::string& path) const;

 private:
  std::vector<Row> rows_;
  std::vector<MemorySample> memory_;
  std::vector<std::string> notes_;
  int runs_ = 0;
  double seconds_ = 0;
};

}  // namespace pellix::bench
