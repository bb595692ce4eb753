// The bench's table and JSON (see bench_report.h).
#include "bench_report.h"

#include <algorithm>
#include <cstdio>

namespace pellix::bench {

// Turns the collected rows and memory samples into a printed table and a JSON file. Both outputs
// derive their figures afresh from the raw per-run values through summarize, ratios and ratio, so
// the two agree. A row's values and floors are matched by index, which means they must be added in
// the same run order. The steadiness verdict in both compares the second and third memory samples,
// so the order of the addMemory calls matters.
Summary summarize(std::vector<double> values) {
  Summary s;
  // Without values the summary stays all 0, and front() and back() below are not reached.
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // An even count takes the mean of the middle two: 1, 2, 3, 4 gives 2.5, while 1, 2, 9 gives 2.
  s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  s.low = values.front();
  s.high = values.back();
  return s;
}

// A run with a floor of 0 is left out rather than divided by, and runs without a partner are
// ignored, so the result can be shorter than `values`.
std::vector<double> Row::ratios() const {
  std::vector<double> out;
  for (std::size_t i = 0; i < values.size() && i < floors.size(); ++i)
    if (floors[i] > 0) out.push_back(values[i] / floors[i]);
  return out;
}

// The two ways can differ widely: values 10, 30, 20 over floors 10, 10, 20 have the run ratios 1,
// 3, 1 and so the median 1, but the medians 20 and 10 give 2.
double Row::ratio() const {
  if (!ratioOfMedians) return summarize(ratios()).median;
  const double floor = summarize(floors).median;
  return floor > 0 ? summarize(values).median / floor : 0;
}

bool Row::met() const { return valid() && target > 0 && ratio() <= target; }

bool Report::memorySteady(std::size_t first, std::size_t later) const {
  if (later >= memory_.size() || first >= memory_.size()) return false;
  const MemoryFigures& a = memory_[first].figures;
  const MemoryFigures& b = memory_[later].figures;
  // Only growth counts, so a drop is steady too. From 120 handles, 122 still passes and 123 does
  // not; 1024 KiB is the 1 MiB allowed.
  return b.handles <= a.handles + 2 && b.privateKiB <= a.privateKiB + 1024.0;
}

namespace {

// A failed check comes first, so a row with notes is never reported as met, however good its
// ratio; a row without a target gets an empty result.
std::string verdict(const Row& row) {
  if (!row.valid()) return "CHECK FAILED";
  if (row.target <= 0) return "";
  return row.met() ? "met" : "MISSED";
}

}  // namespace

void Report::print() const {
  std::printf("\n%-38s %-10s %10s %19s  %-22s %6s %13s %7s  %s\n", "case", "unit", "median us",
              "spread (min-max)", "floor", "ratio", "ratio spread", "target", "result");
  for (const Row& row : rows_) {
    const Summary v = summarize(row.values);
    // The cells start empty so that a row without a floor or a target still fills its columns with
    // blanks.
    char floor[64] = "", ratio[16] = "", spread[32] = "", target[16] = "";
    if (!row.floorName.empty()) {
      const Summary f = summarize(row.floors);
      const Summary r = summarize(row.ratios());
      std::snprintf(floor, sizeof floor, "%s %.0f us", row.floorName.c_str(), f.median);
      std::snprintf(ratio, sizeof ratio, "%.3f", row.ratio());
      std::snprintf(spread, sizeof spread, "%.3f-%.3f", r.low, r.high);
    }
    if (row.target > 0) std::snprintf(target, sizeof target, "<=%.2f", row.target);
    char values[40];
    std::snprintf(values, sizeof values, "%.1f-%.1f", v.low, v.high);
    std::printf("%-38s %-10s %10.1f %19s  %-22s %6s %13s %7s  %s\n", row.name.c_str(),
                row.unit.c_str(), v.median, values, floor, ratio, spread, target,
                verdict(row).c_str());
    for (const auto& line : row.notes) std::printf("    ! %s\n", line.c_str());
  }
  if (!memory_.empty()) {
    std::printf("\n%-34s %14s %14s %14s %8s %6s %6s\n", "driver memory", "peak WS KiB",
                "WS KiB", "private KiB", "handles", "USER", "GDI");
    for (const MemorySample& m : memory_)
      std::printf("%-34s %14.0f %14.0f %14.0f %8lu %6lu %6lu\n", m.when.c_str(),
                  m.figures.peakWorkingSetKiB, m.figures.workingSetKiB, m.figures.privateKiB,
                  m.figures.handles, m.figures.userObjects, m.figures.gdiObjects);
    // The first sample is left out of the comparison, which is why three are needed.
    if (memory_.size() >= 3)
      std::printf("memory steady (from \"%s\" to \"%s\"): %s\n", memory_[1].when.c_str(),
                  memory_[2].when.c_str(), memorySteady(1, 2) ? "yes" : "NO");
  }
  for (const auto& line : notes_) std::printf("%s\n", line.c_str());
  std::printf("%d runs per case after a warm-up (start-ups: %d x as many); %.0f s in all\n",
              runs_, STARTUP_ROUNDS_PER_RUN, seconds_);
}

namespace {

void writeNumbers(std::FILE* out, const char* name, const std::vector<double>& values) {
  std::fprintf(out, "\"%s\": [", name);
  // The separator goes before each number but the first, so an empty list comes out as a valid [].
  for (std::size_t i = 0; i < values.size(); ++i)
    std::fprintf(out, "%s%.3f", i ? ", " : "", values[i]);
  std::fprintf(out, "]");
}

void writeSummary(std::FILE* out, const char* name, const Summary& s) {
  std::fprintf(out, "\"%s\": {\"median\": %.4f, \"min\": %.4f, \"max\": %.4f}", name, s.median,
               s.low, s.high);
}

}  // namespace

// Returns false when the file cannot be opened or closed. The text of the notes goes only to the
// printed table; here a row's notes show just as "valid": false.
bool Report::writeJson(const std::string& path) const {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (!out) return false;
  std::fprintf(out, "{\n  \"runs\": %d,\n  \"seconds\": %.1f,\n  \"cases\": [\n", runs_, seconds_);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const Row& row = rows_[i];
    std::fprintf(out, "    {\"name\": \"%s\", \"unit\": \"%s\", \"time_unit\": \"us\", ",
                 row.name.c_str(), row.unit.c_str());
    writeNumbers(out, "values", row.values);
    std::fprintf(out, ", ");
    writeSummary(out, "value", summarize(row.values));
    if (!row.floorName.empty()) {
      std::fprintf(out, ", \"floor\": \"%s\", ", row.floorName.c_str());
      writeNumbers(out, "floors", row.floors);
      std::fprintf(out, ", ");
      writeSummary(out, "floor_summary", summarize(row.floors));
      std::fprintf(out, ", ");
      Summary ratio = summarize(row.ratios());
      // Puts the row's own ratio in place of the median of the run ratios, so that a
      // ratioOfMedians row shows the same figure as in the table; min and max remain those of the
      // single runs.
      ratio.median = row.ratio();
      writeSummary(out, "ratio", ratio);
    }
    if (row.target > 0)
      std::fprintf(out, ", \"target\": %.2f, \"met\": %s", row.target, row.met() ? "true" : "false");
    // JSON allows no comma after the last element, hence the look ahead.
    std::fprintf(out, ", \"valid\": %s}%s\n", row.valid() ? "true" : "false",
                 i + 1 < rows_.size() ? "," : "");
  }
  std::fprintf(out, "  ],\n  \"memory\": [\n");
  for (std::size_t i = 0; i < memory_.size(); ++i) {
    const MemoryFigures& f = memory_[i].figures;
    std::fprintf(out,
                 "    {\"when\": \"%s\", \"peak_working_set_kib\": %.0f, \"working_set_kib\": %.0f, "
                 "\"private_kib\": %.0f, \"handles\": %lu, \"user_objects\": %lu, "
                 "\"gdi_objects\": %lu}%s\n",
                 memory_[i].when.c_str(), f.peakWorkingSetKiB, f.workingSetKiB, f.privateKiB,
                 f.handles, f.userObjects, f.gdiObjects, i + 1 < memory_.size() ? "," : "");
  }
  // Fewer than three samples are written as false, not left out.
  std::fprintf(out, "  ],\n  \"memory_steady\": %s\n}\n",
               memory_.size() >= 3 && memorySteady(1, 2) ? "true" : "false");
  // Buffered output may be written only now, so a full disk can first show in this result.
  return std::fclose(out) == 0;
}

}  // namespace pellix::bench
