// pellix_bench.exe: what the driver costs next to the bare message transport.
//
// Usage: pellix_bench.exe [--runs N] [--budget S] [--json FILE] [--quick] [--only LIST]
//   --runs N     timed runs per case after one warm-up (default 5)
//   --budget S   seconds the whole run should take (default 300); see "Plan" below
//   --json FILE  where the figures go as JSON (default: bench\results.json of the build)
//   --quick      3 runs and a 60 s budget: a smoke run
//   --only LIST  comma-separated phases:
//                floors,startup,steps,storm,poll,peers,writes,library,devices,backup
//
// Plan: the full work (4096-slot polls, 2,000-command write loops, 10,000 writes before the
// second memory sample) takes about 2.5 minutes when a copy-data round trip costs 0.7 ms.
// On a loaded machine it can cost ten times that, so the bench measures the floor first and,
// when the full work would not fit the budget, scales the polls and loops down by one factor
// (never below 256 slots or 200 commands) and says so under the table. The ratios do not
// depend on the size: each is per send or per command.
//
// Every figure is a ratio to a floor measured in the same run, interleaved with the case:
// floor, case, floor, case, ..., floor; each run of the case is divided by the mean of the
// two floor batches around it, so that a drift of the machine cancels out. The floors are a
// bare SendMessageA, a copy-data envelope answered with a reply envelope, and a
// RARAZAD32.dll send, each to a trivial receiver process; start-up is compared with the
// start of a trivial window program. The polls and the write cases are also set against
// their bare transport: the trivial receiver, told to relay, passes each envelope on exactly
// as the driver does for a poll (a revertive envelope per slot to Tolm, and to each peer) or
// a write (a revertive envelope to Tolm, or the echo and the forwarded write over
// RARAZAD32) before it answers, so the ratio shows what the driver's own work adds, with
// the same processes and the same sends. Four devices polled at once, each by a client
// process of its own, are set against one of them polled alone: the time per poll. The
// table goes to stdout.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_cases.h"
#include "bench_envelope.h"
#include "bench_report.h"

using namespace pellix::bench;

namespace {

struct Options {
  int runs = 5;
  double budget = 300;
  std::string json;
  std::string only;
  bool wants(const char* phase) const {
    return only.empty() ||
           ("," + only + ",").find(std::string(",") + phase + ",") != std::string::npos;
  }
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc)
      o.runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--json" && i + 1 < argc)
      o.json = argv[++i];
    else if (a == "--budget" && i + 1 < argc)
      o.budget = std::atof(argv[++i]);
    else if (a == "--only" && i + 1 < argc)
      o.only = argv[++i];
    else if (a == "--quick") {
      o.runs = 3;
      o.budget = 60;
    } else {
      std::fprintf(
          stderr,
          "usage: pellix_bench [--runs N] [--budget S] [--json FILE] [--quick] [--only LIST]\n");
      std::exit(2);
    }
  }
  if (o.json.empty()) o.json = programFolder() + "\\..\\bench\\results.json";
  return o;
}

// A phase starts only while the budget lasts; one that does not is named under the table.
bool inTime(const Options& o, double began, Report& report, const char* phase) {
  if (secondsNow() - began < o.budget) return true;
  report.note(std::string("skipped, out of time: ") + phase);
  return false;
}

// The size of the work (see "Plan" above).
struct Plan {
  int slots = SLOTS;
  int relayRounds = SLOTS / 4;  // slots per relayed poll floor
  int floorBatch = 1000;
  int writeCount = 2000;
  int memoryWrites = 10000;
  double scale = 1;
  double floorUs = 0;
};

// Seconds the message phases take at `f` seconds per copy-data round trip (a library
// round trip counted as 1.6 f, a bare send as 0.4 f), with the full sizes.
double fullSeconds(double f, int runs) {
  const double r = runs, lib = 1.6 * f, batch = 1000, slots = SLOTS, writes = 2000;
  const double floors = r * batch * (0.4 * f + f + lib);
  // The polls' relayed floors send a quarter of a poll each.
  const double poll = r * slots * f + (r + 1) * (batch + slots / 4) * f + 512 * f;
  const double peers = 3 * (r * slots * f + 512 * f) + (r + 1) * (batch + 3 * slots / 4) * f;
  // The write and library phases measure two floors each: the sum of round trips, and the
  // relayed transport, which costs about the same.
  const double write =
      std::max(r * writes + writes / 4, 10000.0) * 2 * f + 2 * (r + 1) * batch * 2 * f;
  const double library =
      (r * writes + writes / 4) * (f + 2 * lib) + 2 * (r + 1) * (batch / 2) * (f + 2 * lib);
  // Four quarter polls at once per run, a quarter poll alone around each run.
  const double devices = r * slots * f + (r + 1) * slots / 4 * f + 1024 * f;
  return floors + poll + peers + write + library + devices;
}

Plan makePlan(Bench& bench, const Options& o) {
  Plan plan;
  bench.copyDataFloor(50);
  plan.floorUs = bench.copyDataFloor(200);
  // A start and its close take about 0.6 s on a quiet machine, several seconds on a busy one.
  const double perStart = plan.floorUs > 2000 ? 2.5 : 0.6;
  // Four starts per start-up round, five per steps round.
  const double startupSeconds =
      (o.wants("startup") ? 4.0 : 0.0) * (STARTUP_ROUNDS_PER_RUN * o.runs + 1) * perStart +
      (o.wants("steps") ? 5.0 : 0.0) * (STARTUP_ROUNDS_PER_RUN * o.runs + 1) * perStart;
  // A storm of 16 takes about 3 s on a quiet machine; each run has two, and two warm up.
  const double stormSeconds = o.wants("storm") ? (3.0 * o.runs + 3) * 5 * perStart : 0;
  const double room = std::max(10.0, o.budget - startupSeconds - stormSeconds - 5);
  plan.scale = std::min(1.0, room / fullSeconds(plan.floorUs * 1e-6, o.runs));
  if (plan.scale < 1) {
    plan.slots = std::max(256, static_cast<int>(SLOTS * plan.scale) / 256 * 256);
    plan.relayRounds = std::max(256, plan.slots / 4);
    plan.floorBatch = std::max(100, static_cast<int>(1000 * plan.scale));
    plan.writeCount = std::max(200, static_cast<int>(2000 * plan.scale));
    plan.memoryWrites = std::max(plan.writeCount * o.runs, static_cast<int>(10000 * plan.scale));
  }
  return plan;
}

// A row and the floor it is measured against.
struct Measured {
  Row& row;
  std::function<double()> floor;
};

// floor, case, floor, ..., floor: each run of the case goes into every row, each row with
// the mean of its own floor measured just before and just after the run.
void interleave(std::vector<Measured> rows, int runs, const std::function<double()>& measure) {
  std::vector<double> before;
  for (Measured& m : rows) before.push_back(m.floor());
  for (int i = 0; i < runs; ++i) {
    const double value = measure();
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const double after = rows[k].floor();
      rows[k].row.values.push_back(value);
      rows[k].row.floors.push_back((before[k] + after) / 2);
      before[k] = after;
    }
  }
}

void progress(const char* what) {
  std::fprintf(stderr, "pellix_bench: %s\n", what);
  std::fflush(stderr);
}

void floors(Bench& bench, Report& report, const Options& o, const Plan& p) {
  progress("floors");
  Row ping = makeRow("floor: bare SendMessageA", "round trip");
  Row copyData = makeRow("floor: copy-data + reply envelope", "round trip");
  Row library = makeRow("floor: RARAZAD32 send", "round trip");
  bench.pingFloor(p.floorBatch / 4);
  bench.copyDataFloor(p.floorBatch / 4);
  bench.libraryFloor(p.floorBatch / 4);
  for (int i = 0; i < o.runs; ++i) {
    ping.values.push_back(bench.pingFloor(p.floorBatch));
    copyData.values.push_back(bench.copyDataFloor(p.floorBatch));
    library.values.push_back(bench.libraryFloor(p.floorBatch));
  }
  report.add(ping);
  report.add(copyData);
  report.add(library);
}

// Start-up against the trivial window program, A B A B: each start of the driver (an
// existing device, then a new one) follows a start of the trivial program, which is its
// floor; each row's ratio is the median of its starts over the median of those floors.
void startup(Bench& bench, Report& report, const Options& o) {
  progress("start-up");
  Row trivialReg = makeRow("start-up: trivial window program", "start");
  Row newReg = makeRow("start-up: new device (to registration)", "start", "trivial", 1.5);
  Row existingReg = makeRow("start-up: existing device (to registration)", "start", "trivial", 1.2);
  Row newReady = makeRow("start-up: new device (to ready)", "start", "trivial", 1.2);
  Row existingReady = makeRow("start-up: existing device (to ready)", "start", "trivial", 1.2);
  // The CPU time each program had used when it was ready, as the system counts it for the
  // process: less swayed than the wall clock by other work on a shared machine.
  Row newCpu = makeRow("  new device, its CPU time to ready", "start", "trivial CPU");
  Row existingCpu = makeRow("  existing device, its CPU time to ready", "start", "trivial CPU");
  for (Row* row : {&newReg, &existingReg, &newReady, &existingReady, &newCpu, &existingCpu})
    row->ratioOfMedians = true;
  // Warm-up: one of each; it also makes the existing device's files.
  bench.forgetDevice(EXISTING_DEVICE);
  bench.startTrivial();
  bench.startAndClose(EXISTING_DEVICE);
  bench.startAndClose(EXISTING_DEVICE);
  for (int round = 0; round < STARTUP_ROUNDS_PER_RUN * o.runs; ++round) {
    const int fresh = 100 + round;
    bench.forgetDevice(fresh);
    const StartTimes trivialA = bench.startTrivial();
    const StartTimes existing = bench.startAndClose(EXISTING_DEVICE);
    const StartTimes trivialB = bench.startTrivial();
    const StartTimes created = bench.startAndClose(fresh);
    bench.forgetDevice(fresh);
    if (!trivialA.ok || !trivialB.ok || !created.ok || !existing.ok) {
      newReg.notes.push_back("a start did not reach registration and ready in time");
      continue;
    }
    trivialReg.values.push_back(trivialA.registeredUs);
    trivialReg.values.push_back(trivialB.registeredUs);
    existingReg.values.push_back(existing.registeredUs);
    existingReg.floors.push_back(trivialA.registeredUs);
    existingReady.values.push_back(existing.readyUs);
    existingReady.floors.push_back(trivialA.readyUs);
    newReg.values.push_back(created.registeredUs);
    newReg.floors.push_back(trivialB.registeredUs);
    newReady.values.push_back(created.readyUs);
    newReady.floors.push_back(trivialB.readyUs);
    if (trivialA.cpuUs > 0 && existing.cpuUs > 0) {
      existingCpu.values.push_back(existing.cpuUs);
      existingCpu.floors.push_back(trivialA.cpuUs);
    }
    if (trivialB.cpuUs > 0 && created.cpuUs > 0) {
      newCpu.values.push_back(created.cpuUs);
      newCpu.floors.push_back(trivialB.cpuUs);
    }
  }
  for (Row* row : {&trivialReg, &newReg, &existingReg, &newReady, &newCpu, &existingReady,
                   &existingCpu})
    report.add(*row);
}

// The savings of the start-up that pellix_steps.exe can leave out (PELLIX_STEP_UNDO), each
// alone and all together: the driver as it started before them.
struct Saving {
  const char* name;  // as the table shows it
  const char* undo;
};
const Saving SAVINGS[] = {
    {"slot list filled at once, not when first asked or shown", "held list"},
    {"shown minimized and activated (SW_SHOWMINIMIZED)", "no activation"},
};
constexpr char ALL_SAVINGS_UNDONE[] = "held list,no activation";

// Steps of many starts of one program: the median of each step, and of the whole start to
// ready.
struct StepTimes {
  std::map<std::string, std::vector<double>> steps;
  std::vector<double> ready;
  std::vector<std::string> order;  // the steps by name, in the order first met
  void add(const std::vector<Step>& start) {
    double total = 0;
    for (const Step& step : start) {
      if (std::find(order.begin(), order.end(), step.name) == order.end())
        order.push_back(step.name);
      steps[step.name].push_back(step.ms);
      total += step.ms;
      if (step.name.rfind("ready", 0) == 0) break;  // what follows is not part of the start
    }
    ready.push_back(total);
  }
  std::string cell(const std::string& name) const {
    const auto found = steps.find(name);
    char text[16] = "-";
    if (found != steps.end())
      std::snprintf(text, sizeof text, "%.1f", summarize(found->second).median);
    return text;
  }
};

// Where a start's time goes: the driver built with step marks (pellix_steps.exe, existing
// device), the same leaving out each saving and all of them, and the trivial program,
// started in turn; the median of each step and of the whole start.
void startupSteps(Bench& bench, Report& report, const Options& o) {
  progress("start-up steps");
  std::vector<std::string> variants = {""};
  for (const Saving& saving : SAVINGS) variants.push_back(saving.undo);
  variants.push_back(ALL_SAVINGS_UNDONE);
  StepTimes trivial;
  std::vector<StepTimes> driver(variants.size());
  bench.startWithSteps(true);  // warm-up
  bench.startWithSteps(false);
  int failed = 0;
  // Each round starts each once, beginning one further along each time (the trivial program,
  // then each kind of driver), so that no kind always follows the same one.
  const std::size_t kinds = variants.size() + 1;
  for (int i = 0; i < STARTUP_ROUNDS_PER_RUN * o.runs; ++i) {
    for (std::size_t k = 0; k < kinds; ++k) {
      const std::size_t kind = (static_cast<std::size_t>(i) + k) % kinds;
      const std::vector<Step> start =
          kind == 0 ? bench.startWithSteps(false) : bench.startWithSteps(true, variants[kind - 1]);
      if (start.empty()) ++failed;
      else if (kind == 0) trivial.add(start);
      else driver[kind - 1].add(start);
    }
  }
  // The driver's steps in their order; each step that only another start has goes after the
  // step it follows there.
  std::vector<std::string> order = driver.front().order;
  for (const StepTimes* times : {&driver.back(), &trivial})
    for (std::size_t k = 0; k < times->order.size(); ++k) {
      const std::string& name = times->order[k];
      if (std::find(order.begin(), order.end(), name) != order.end()) continue;
      auto after = k == 0 ? order.end()
                          : std::find(order.begin(), order.end(), times->order[k - 1]);
      order.insert(after == order.end() ? order.end() : after + 1, name);
    }
  char line[240];
  std::snprintf(line, sizeof line,
                "start-up steps, median ms of %zu starts each (existing device; driver, as before "
                "and trivial program in turn)%s:",
                trivial.ready.size(), failed ? "; some starts failed" : "");
  report.note(line);
  std::snprintf(line, sizeof line, "  %-48s %9s %9s %9s", "step (time since the step before)",
                "driver", "before", "trivial");
  report.note(line);
  for (const std::string& name : order) {
    std::snprintf(line, sizeof line, "  %-48s %9s %9s %9s", name.c_str(),
                  driver.front().cell(name).c_str(), driver.back().cell(name).c_str(),
                  trivial.cell(name).c_str());
    report.note(line);
  }
  const double t = summarize(trivial.ready).median;
  const auto whole = [&](const char* name, const StepTimes& times, double against) {
    const double d = summarize(times.ready).median;
    std::snprintf(line, sizeof line, "  %-48s %9.1f ms  ratio to trivial %.3f  saving %+.1f ms",
                  name, d, t > 0 ? d / t : 0.0, d - against);
    report.note(line);
  };
  const double now = summarize(driver.front().ready).median;
  report.note("  whole start to ready (saving: what leaving the saving out adds):");
  whole("the driver", driver.front(), now);
  for (std::size_t k = 0; k < std::size(SAVINGS); ++k) whole(SAVINGS[k].name, driver[k + 1], now);
  whole("as before, all of them left out", driver.back(), now);
  std::snprintf(line, sizeof line, "  %-48s %9.1f ms", "the trivial program", t);
  report.note(line);
}

// A start-up storm: 16 drivers started at once, to all registered, against 16 trivial
// window programs started at once.
void storm(Bench& bench, Report& report, const Options& o) {
  progress("start-up storm");
  constexpr int COUNT = 16;
  Row row =
      makeRow("start-up storm: 16 drivers at once (to all registered)", "storm", "16 trivial", 1.3);
  row.ratioOfMedians = true;
  // The same storm of pellix_steps.exe leaving out this round's savings: what they saved.
  Row before = makeRow("  same, as before (savings left out)", "storm", "16 trivial");
  before.ratioOfMedians = true;
  bench.storm(COUNT, false);  // warm-up
  bench.storm(COUNT, true);
  std::vector<StormSplit> splits;
  std::vector<double> trivialCpu, driverCpu;
  // The CPU time of the storms' own processes: trivial, driver, as before.
  std::vector<double> ownCpu[3];
  const auto trivialStorm = [&] {
    StormSplit split;
    const double us = bench.storm(COUNT, false, &split);
    trivialCpu.push_back(split.machineCpuSeconds);
    ownCpu[0].push_back(split.processCpuSeconds);
    return us;
  };
  const auto driverStorm = [&] {
    StormSplit split;
    const double us = bench.storm(COUNT, true, &split);
    if (us < 0)
      row.notes.push_back("not all 16 drivers registered within a minute: " + split.missing);
    splits.push_back(split);
    driverCpu.push_back(split.machineCpuSeconds);
    ownCpu[1].push_back(split.processCpuSeconds);
    return us;
  };
  // trivial, driver, as before, trivial, driver, as before, ..., trivial: each run is set
  // against the mean of the trivial storms around it.
  double trivialBefore = trivialStorm();
  for (int i = 0; i < o.runs; ++i) {
    const double driver = driverStorm();
    StormSplit oldSplit;
    const double old = bench.storm(COUNT, true, &oldSplit, ALL_SAVINGS_UNDONE);
    ownCpu[2].push_back(oldSplit.processCpuSeconds);
    const double trivialAfter = trivialStorm();
    row.values.push_back(driver);
    row.floors.push_back((trivialBefore + trivialAfter) / 2);
    if (old > 0) {
      before.values.push_back(old);
      before.floors.push_back((trivialBefore + trivialAfter) / 2);
    }
    trivialBefore = trivialAfter;
  }
  report.add(row);
  report.add(before);
  // Each driver's time split at Tolm's answer to its locate broadcast: before it, the
  // process start, the INI file and the main window, queued behind every other program's
  // work; after it, the rest of the broadcast and the registration.
  for (std::size_t i = 0; i < splits.size(); ++i) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "storm run %zu, median driver: %.0f ms to Tolm's answer to its locate, then "
                  "%.0f ms to its registration (slowest: %.0f ms)",
                  i + 1, splits[i].toLocateMs, splits[i].locateToRegisterMs,
                  splits[i].slowestLocateToRegisterMs);
    report.note(line);
  }
  // What the storms cost the machine: with 16 programs on a few cores every core is busy
  // until the last registration, so the storm's time is the CPU work done by then.
  const Summary trivialSummary = summarize(trivialCpu), driverSummary = summarize(driverCpu);
  const double trivial = trivialSummary.median, drivers = driverSummary.median;
  // A storm whose CPU time could not be read (-1) spoils its kind's median.
  if (trivialSummary.low > 0 && driverSummary.low > 0) {
    char line[240];
    std::snprintf(line, sizeof line,
                  "storm CPU time of the machine, median: 16 drivers %.2f s (%.0f ms a driver), "
                  "16 trivial programs %.2f s (%.0f ms a program): %.2fx",
                  drivers, drivers * 1000 / COUNT, trivial, trivial * 1000 / COUNT,
                  drivers / trivial);
    report.note(line);
  }
  const Summary own[3] = {summarize(ownCpu[0]), summarize(ownCpu[1]), summarize(ownCpu[2])};
  if (own[0].low > 0 && own[1].low > 0 && own[2].low > 0) {
    char line[300];
    std::snprintf(line, sizeof line,
                  "storm CPU time of its 16 processes (Wine's server not counted), median: "
                  "%.0f ms a driver (%.2fx), %.0f ms a driver as before (%.2fx), %.0f ms a "
                  "trivial program",
                  own[1].median * 1000 / COUNT, own[1].median / own[0].median,
                  own[2].median * 1000 / COUNT, own[2].median / own[0].median,
                  own[0].median * 1000 / COUNT);
    report.note(line);
  }
}

// The driver's memory after start-up against a trivial window program's: ratio and
// difference, under the table.
void compareMemory(Report& report, const MemoryFigures& driver, const MemoryFigures& trivial) {
  const auto line = [&](const char* what, double ours, double theirs) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "%s after start-up: driver %.0f KiB, trivial window program %.0f KiB: %.2fx, "
                  "%+.0f KiB",
                  what, ours, theirs, theirs > 0 ? ours / theirs : 0.0, ours - theirs);
    report.note(text);
  };
  line("private bytes", driver.privateKiB, trivial.privateKiB);
  line("working set", driver.workingSetKiB, trivial.workingSetKiB);
}

// The median of `runs` timings of pellixctl ARGUMENTS, in seconds; negative when one failed.
double medianRun(Bench& bench, int runs, const std::function<std::string()>& arguments) {
  std::vector<double> seconds;
  for (int i = 0; i < runs; ++i) {
    const double taken = bench.pellixctl(arguments(), "direct.txt");
    if (taken < 0) return -1;
    seconds.push_back(taken);
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

// The whole dump and the restore of one changed slot, by the data file directly (CC_ROOT
// and CC_SYSTEM set as for the driver) against the road through the driver, in the same
// run; targets 0.3 s each. Two one-slot dumps are restored in turn, so that each restore
// changes one slot.
void directRoad(Bench& bench, Report& report, const Options& o) {
  progress("dump and restore, direct from the data file");
  const std::string dev = std::to_string(DEVICE);
  const std::string a = bench.scratchPath("one-a.txt"), b = bench.scratchPath("one-b.txt");
  for (const auto& [path, text] : {std::pair{a, "1\tbench a\n"}, std::pair{b, "1\tbench b\n"}}) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    std::fputs(text, file);
    std::fclose(file);
  }
  int turn = 0;
  const auto restoreOne = [&] {
    return "restore " + dev + " \"" + (turn++ % 2 == 0 ? a : b) + "\"";
  };
  const auto measure = [&](bool direct) {
    if (direct) {
      SetEnvironmentVariableA("CC_ROOT", bench.rootPath().c_str());
      SetEnvironmentVariableA("CC_SYSTEM", "studio1");
    }
    const double dump = medianRun(bench, o.runs, [&] { return "dump " + dev; });
    const double restore = medianRun(bench, o.runs, restoreOne);
    SetEnvironmentVariableA("CC_ROOT", nullptr);
    SetEnvironmentVariableA("CC_SYSTEM", nullptr);
    return std::pair{dump, restore};
  };
  const auto [dumpDirect, restoreDirect] = measure(true);
  const auto [dumpDriver, restoreDriver] = measure(false);
  char text[300];
  std::snprintf(text, sizeof text,
                "whole dump: %.3f s direct from the data file (target <= 0.3 s), %.3f s through "
                "the driver; restore of one changed slot: %.3f s direct (target <= 0.3 s), "
                "%.3f s through the driver (medians of %d runs, each a pellixctl process)",
                dumpDirect, dumpDriver, restoreDirect, restoreDriver, o.runs);
  report.note(text);
}

// Devices backed up by one `backup --all`: DEVICE and as many fresh ones beside it.
constexpr int BACKED_UP_DEVICES = 16;

// The lines of the scratch file `name` that start with `prefix`.
int linesStartingWith(Bench& bench, const std::string& name, const std::string& prefix) {
  std::FILE* file = std::fopen(bench.scratchPath(name).c_str(), "rb");
  if (file == nullptr) return 0;
  int count = 0;
  char line[1024];
  while (std::fgets(line, sizeof line, file))
    if (std::strncmp(line, prefix.c_str(), prefix.size()) == 0) ++count;
  std::fclose(file);
  return count;
}

// `pellixctl backup DIR --all` with 16 drivers running (each device's dump, INI and lock
// file; the dump read directly from its data file): one pellixctl process, its start
// included; target 5 s. Each run backs up into a fresh folder.
void backupAll(Bench& bench, Report& report, const Options& o) {
  progress("backup --all of 16 devices");
  const int others = BACKED_UP_DEVICES - 1;
  if (!bench.startPolledDevices(others)) {
    bench.closePolledDevices();
    report.note("backup --all: the 15 further drivers did not all start; not measured");
    return;
  }
  SetEnvironmentVariableA("CC_ROOT", bench.rootPath().c_str());
  SetEnvironmentVariableA("CC_SYSTEM", "studio1");
  std::vector<double> seconds;
  std::string problem;
  for (int run = 0; run <= o.runs && problem.empty(); ++run) {  // run 0 warms up
    const std::string folder = bench.scratchPath("backup-" + std::to_string(run));
    CreateDirectoryA(folder.c_str(), nullptr);
    const double taken = bench.pellixctl("backup \"" + folder + "\" --all", "backup.txt");
    const int done = linesStartingWith(bench, "backup.txt", "device ");
    if (taken < 0 || done != BACKED_UP_DEVICES)
      problem = "pellixctl backup --all failed or backed up " + std::to_string(done) + " of " +
                std::to_string(BACKED_UP_DEVICES) + " devices";
    else if (run > 0)
      seconds.push_back(taken);
  }
  SetEnvironmentVariableA("CC_ROOT", nullptr);
  SetEnvironmentVariableA("CC_SYSTEM", nullptr);
  bench.closePolledDevices();
  if (!problem.empty()) {
    report.note("backup --all: " + problem);
    return;
  }
  std::sort(seconds.begin(), seconds.end());
  char text[300];
  std::snprintf(text, sizeof text,
                "backup --all of %d devices (dump, INI and lock file each): %.3f s, median of %d "
                "runs (%.3f-%.3f s), target <= 5 s",
                BACKED_UP_DEVICES, seconds[seconds.size() / 2], o.runs, seconds.front(),
                seconds.back());
  report.note(text);
}

// A full dump and a full restore with pellixctl (each a process of its own, its start
// included) against the bare round trips they make: a dump reads each slot with one
// copy-data round trip; a restore of an unchanged device reads them all and writes none;
// restore --all writes each slot, and each write sends its revertive to Tolm.
void backup(Bench& bench, Report& report, const Options& o, const Plan& p) {
  progress("dump and restore");
  const std::string dumpFile = "bench-dump.txt";
  const std::string dumpPath = bench.scratchPath(dumpFile);
  const auto perSlot = [&](const std::string& arguments, const std::string& output, Row& row) {
    const double seconds = bench.pellixctl(arguments, output);
    if (seconds < 0) row.notes.push_back("pellixctl " + arguments + " failed");
    return seconds * 1e6 / SLOTS;
  };
  const std::string dev = std::to_string(DEVICE);
  Row dump = makeRow("pellixctl dump of 4096 slots", "slot", "copy-data RT");
  Row same = makeRow("pellixctl restore, nothing changed", "slot", "copy-data RT");
  Row all = makeRow("pellixctl restore --all (4096 writes)", "slot", "2 x copy-data RT");
  const auto copyDataFloor = [&] { return bench.copyDataFloor(p.floorBatch); };
  interleave({{dump, copyDataFloor}}, o.runs,
             [&] { return perSlot("dump " + dev, dumpFile, dump); });
  interleave({{same, copyDataFloor}}, o.runs, [&] {
    return perSlot("restore " + dev + " \"" + dumpPath + "\"", "restore.txt", same);
  });
  interleave({{all, [&] { return 2 * bench.copyDataFloor(p.floorBatch); }}}, o.runs, [&] {
    return perSlot("restore " + dev + " --all \"" + dumpPath + "\"", "restore.txt", all);
  });
  for (Row* row : {&dump, &same, &all}) report.add(*row);
  directRoad(bench, report, o);
  backupAll(bench, report, o);
}

// A case of messages to the running driver: a row against its simple floor and, where it
// has one, a row against its bare transport, both from the same runs (see interleave).
struct MessageCase {
  const char* phase;  // its name for --only
  const char* progress;
  std::string name, unit;
  std::string floorName;
  std::function<double()> floor;
  std::string bareName;  // empty: no bare-transport row
  std::function<double()> bareTransport;
  std::function<double(std::vector<std::string>& problems)> run;
  std::function<void()> before = [] {}, after = [] {};
  // A memory sample of the driver after the case, under this name; empty: none.
  std::function<std::string()> memorySample = [] { return std::string(); };
};

void runMessageCase(Bench& bench, Report& report, const Options& o, const MessageCase& c) {
  progress(c.progress);
  Row row = makeRow(c.name, c.unit, c.floorName, 1.10);
  Row bareRow = makeRow("  same, against its bare transport", c.unit, c.bareName, 1.10);
  std::vector<Measured> rows{{row, c.floor}};
  if (!c.bareName.empty()) rows.push_back({bareRow, c.bareTransport});
  c.before();
  interleave(rows, o.runs, [&] { return c.run(row.notes); });
  c.after();
  report.add(row);
  if (!c.bareName.empty()) report.add(bareRow);
  const std::string sample = c.memorySample();
  if (!sample.empty()) report.addMemory(sample, memoryOf(bench.driverProcess()));
}

// Devices polled at once, each by a client process of its own.
constexpr int POLLED_DEVICES = 4;

// The message cases, in the order they run. Each warms up in `before`.
std::vector<MessageCase> messageCases(Bench& bench, const Options& o, const Plan& p,
                                      std::vector<std::string>& ignored) {
  const auto copyDataFloor = [&bench, &p] { return bench.copyDataFloor(p.floorBatch); };
  const std::string range = "IP 7 1 " + std::to_string(p.slots) + " 0";
  auto written = std::make_shared<int>(0);
  // A quarter of a poll per device: four at once send as many revertives as one full poll.
  const int devicePoll = std::max(256, p.slots / 4);
  std::vector<MessageCase> cases;
  cases.push_back({"poll", "poll", "poll " + range, "revertive", "copy-data RT", copyDataFloor,
                   "relayed CD",
                   [&bench, &p] { return bench.pollRelayFloor(p.relayRounds, false); },
                   [&bench, &p](auto& problems) { return bench.poll(p.slots, problems); },
                   [&bench] { bench.command(MSG_COMMAND_TEXT, "IP 7 1 512 0"); }});
  cases.push_back({"peers", "poll with both peers",
                   "poll with both peers (" + std::to_string(3 * p.slots) + " sends)", "send",
                   "copy-data RT", copyDataFloor, "relayed CD",
                   [&bench, &p] { return bench.pollRelayFloor(p.relayRounds, true); },
                   [&bench, &p](auto& problems) { return bench.pollWithPeers(p.slots, problems); },
                   [&bench] {
                     bench.attachPeers();
                     bench.command(MSG_EXECUTE_COMMAND, "IP 7 1 512 0");
                   },
                   [&bench] { bench.detachPeers(); },
                   [] { return std::string("after poll with peers"); }});
  cases.push_back({"writes", "write commands",
                   "write commands IW (" + std::to_string(p.writeCount) + ")", "command",
                   "2 x copy-data RT",
                   [&bench, &p] { return 2 * bench.copyDataFloor(p.floorBatch); }, "relayed CD",
                   [&bench, &p] { return bench.relayFloor(p.floorBatch); },
                   [&bench, &p](auto& problems) { return bench.writes(p.writeCount, problems); },
                   [&bench, &p, &ignored, written] {
                     bench.writes(p.writeCount / 4, ignored);
                     *written = p.writeCount / 4;
                   },
                   [&bench, &p, &o, &ignored, written] {
                     *written += o.runs * p.writeCount;
                     if (*written < p.memoryWrites)
                       bench.writes(p.memoryWrites - *written, ignored);
                     *written = std::max(*written, p.memoryWrites);
                   },
                   [written] { return "after " + std::to_string(*written) + " writes"; }});
  cases.push_back(
      {"library", "library transport",
       "IW (" + std::to_string(p.writeCount) + "), ext. driver on RARAZAD32", "command",
       "CD + 2 x lib RT",
       [&bench, &p] {
         return bench.copyDataFloor(p.floorBatch / 2) + 2 * bench.libraryFloor(p.floorBatch / 2);
       },
       "relayed lib", [&bench, &p] { return bench.libraryRelayFloor(p.floorBatch / 2); },
       [&bench, &p](auto& problems) { return bench.libraryWrites(p.writeCount, problems); },
       [&bench, &p, &ignored] {
         bench.attachLibraryPeer();
         bench.libraryWrites(p.writeCount / 4, ignored);
       },
       [&bench] { bench.detachLibraryPeer(); },
       [] { return std::string("after library writes"); }});
  // Per poll, four at once against one alone: the clock runs from the release of the polls
  // until the last answer, divided by the number of polls.
  cases.push_back(
      {"devices", "devices polled at once",
       std::to_string(POLLED_DEVICES) + " devices polled at once, " + std::to_string(devicePoll) +
           " slots each",
       "poll", "1 device alone",
       [&bench, devicePoll, &ignored] { return bench.pollsAtOnce(1, devicePoll, ignored); }, "",
       nullptr,
       [&bench, devicePoll](auto& problems) {
         return bench.pollsAtOnce(POLLED_DEVICES, devicePoll, problems);
       },
       [&bench, devicePoll, &ignored] {
         if (!bench.startPolledDevices(POLLED_DEVICES))
           ignored.push_back("the polled devices did not all start");
         bench.pollsAtOnce(POLLED_DEVICES, 256, ignored);
       },
       [&bench] { bench.closePolledDevices(); }});
  return cases;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const double began = secondsNow();
  Report report;
  report.setRuns(o.runs);
  try {
    Bench bench;
    if (!bench.startReceivers()) {
      std::fprintf(stderr, "pellix_bench: the receivers did not start\n");
      return 1;
    }
    const Plan p = makePlan(bench, o);
    if (p.scale < 1) {
      char line[256];
      std::snprintf(
          line, sizeof line,
          "scaled to %.0f%% of the full work: the first copy-data round trips took %.0f us "
          "each (the full work fits %.0f s at about %.0f us); polls of %d slots, write "
          "loops of %d commands, floor batches of %d, %d writes before the last memory sample",
          p.scale * 100, p.floorUs, o.budget, p.floorUs * p.scale, p.slots, p.writeCount,
          p.floorBatch, p.memoryWrites);
      report.note(line);
      progress(line);
    }
    if (o.wants("floors")) floors(bench, report, o, p);
    if (o.wants("startup") && inTime(o, began, report, "startup")) startup(bench, report, o);
    if (o.wants("steps") && inTime(o, began, report, "steps")) startupSteps(bench, report, o);
    if (o.wants("storm") && inTime(o, began, report, "storm")) storm(bench, report, o);

    progress("starting the driver");
    bench.forgetDevice(DEVICE);
    if (!bench.startDriver()) {
      std::fprintf(stderr, "pellix_bench: pellix.exe %d did not register and answer\n", DEVICE);
      return 1;
    }
    const MemoryFigures started = memoryOf(bench.driverProcess());
    report.addMemory("after start-up", started);
    // The trivial program's sample is listed last, after the driver's own: the steadiness
    // of the driver's memory is read from the driver's samples.
    std::optional<MemoryFigures> trivial;
    if (o.wants("startup")) {
      trivial = bench.trivialMemory();
      compareMemory(report, started, *trivial);
    }
    std::vector<std::string> ignored;
    for (MessageCase& c : messageCases(bench, o, p, ignored)) {
      if (!o.wants(c.phase) || !inTime(o, began, report, c.phase)) continue;
      runMessageCase(bench, report, o, c);
    }
    if (o.wants("backup") && inTime(o, began, report, "backup")) backup(bench, report, o, p);
    if (trivial) report.addMemory("trivial window program, ready", *trivial);
    bench.closeDriver();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pellix_bench: %s\n", e.what());
    return 1;
  }
  report.setSeconds(secondsNow() - began);
  report.print();
  if (!report.writeJson(o.json))
    std::fprintf(stderr, "pellix_bench: cannot write %s\n", o.json.c_str());
  else
    std::printf("JSON: %s\n", o.json.c_str());
  return 0;
}
