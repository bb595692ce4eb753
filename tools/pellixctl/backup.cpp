// pellixctl's backup commands: restore (a dump written back into a device, only the slots
// that differ unless --all), and file-dump and file-stat, which read a data file themselves
// and need no driver.
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "driver_command.h"
#include "dump_format.h"
#include "dump_reader.h"
#include "escape.h"
#include "messaging/messages.h"
#include "slot_file.h"
#include "slots.h"

namespace pellix::tools {
namespace {

// Larger than any dump: 4096 lines of at most 1,027 bytes (a 255-byte text of escapes, CR LF).
constexpr size_t RESTORE_INPUT_MAX = 8 * 1024 * 1024;
// Bad lines of a restore named one by one; the rest are counted.
constexpr size_t PROBLEMS_SHOWN = 10;

// The whole input of a restore: the file at `path`, or stdin for "-". Nothing after printing
// why it cannot be read.
std::optional<std::string> readRestoreInput(const std::string& path) {
  const bool fromStdin = path == "-";
  std::FILE* stream = fromStdin ? stdin : std::fopen(path.c_str(), "rb");
  if (stream == nullptr) {
    failure("cannot open '" + path + "': " + std::strerror(errno));
    return std::nullopt;
  }
  std::string input;
  char chunk[64 * 1024];
  size_t got = 0;
  while (input.size() <= RESTORE_INPUT_MAX &&
         (got = std::fread(chunk, 1, sizeof chunk, stream)) > 0)
    input.append(chunk, got);
  const bool failed = std::ferror(stream) != 0;
  if (!fromStdin) std::fclose(stream);
  const std::string name = fromStdin ? "stdin" : "'" + path + "'";
  if (failed) {
    failure("cannot read " + name);
    return std::nullopt;
  }
  if (input.size() > RESTORE_INPUT_MAX) {
    failure(name + " holds more than 8 MiB, more than any dump");
    return std::nullopt;
  }
  return input;
}

bool reportProblems(const ParsedDump& dump, const std::string& name) {
  if (dump.problems.empty()) return false;
  for (size_t i = 0; i < dump.problems.size() && i < PROBLEMS_SHOWN; ++i) {
    const DumpProblem& problem = dump.problems[i];
    failure(name + (problem.line ? " line " + std::to_string(problem.line) : "") + ": " +
            problem.reason);
  }
  if (dump.problems.size() > PROBLEMS_SHOWN)
    failure("and " + std::to_string(dump.problems.size() - PROBLEMS_SHOWN) + " more bad lines");
  return true;
}

// A progress line on stderr, only when it is a console; rewritten in place.
class Progress {
 public:
  Progress() : shown_(_isatty(_fileno(stderr)) != 0) {}
  void show(const char* what, size_t done, size_t total) {
    if (!shown_ || (done % 64 != 0 && done != total)) return;
    std::fprintf(stderr, "\r%s %zu of %zu slots ", what, done, total);
    std::fflush(stderr);
  }
  ~Progress() {
    if (shown_) std::fputs("\r                                        \r", stderr);
  }

 private:
  bool shown_;
};

}  // namespace

int runRestore(const Invocation& in) {
  const Arguments& a = in.words;
  auto dev = device("restore", a);
  if (!dev) return EXIT_USAGE;
  const std::string path = a.size() == 2 ? a[1] : "-";
  return restoreFrom(*dev, path, in.has("--all"), in.has("--device-mismatch-ok"), in.has("--edited"));
}

int restoreFrom(long dev, const std::string& path, bool all, bool otherDeviceOk, bool edited) {
  const std::string name = path == "-" ? "stdin" : path;
  auto input = readRestoreInput(path);
  if (!input) return EXIT_FAILED;

  // Nothing is sent unless every line is good and the checksum holds (--edited: a dump edited
  // on purpose, whose checksum alone is not asked).
  const ParsedDump dump = parseDump(*input);
  if (reportProblems(dump, name)) return failure("nothing was restored");
  if (dump.device && *dump.device != dev && !otherDeviceOk)
    return failure(name + " is a dump of device " + std::to_string(*dump.device) + ", not of " +
                   std::to_string(dev) +
                   "; nothing was restored (--device-mismatch-ok restores it all the same)");
  if (dump.checksum == DumpChecksum::Bad && !edited)
    return failure(name + ": " + dump.checksumReason +
                   "; nothing was restored (--edited restores a dump edited on purpose)");
  if (dump.checksum == DumpChecksum::Bad)
    warning(name + ": " + dump.checksumReason + "; restored as edited (--edited)");
  if (dump.checksum == DumpChecksum::None)
    warning(name + " carries no checksum (a dump of an older version, or written by hand): "
                   "whether it is whole and unaltered is not known");

  DriverLink link(static_cast<int>(dev));
  if (!serving(link, dev)) return EXIT_FAILED;
  SlotReader reader(link, dev);
  Progress progress;
  std::vector<const DumpEntry*> changed;
  for (size_t i = 0; i < dump.entries.size(); ++i) {
    const DumpEntry& entry = dump.entries[i];
    std::string now;
    if (!all && !reader.read(entry.slot, now)) return failure("nothing was restored");
    if (all || now != entry.text) changed.push_back(&entry);
    progress.show("reading", i + 1, dump.entries.size());
  }
  size_t done = 0;
  for (const DumpEntry* entry : changed) {
    // The driver answers every slot write with 0; an answer at all means it was done.
    if (!link.sendText(MSG_SLOT_WRITE, static_cast<unsigned>(entry->slot), entry->text))
      return failure("the driver of device " + std::to_string(dev) +
                     " did not answer the write of slot " + std::to_string(entry->slot) + " (" +
                     name + " line " + std::to_string(entry->line) + "); " + std::to_string(done) +
                     " slots were restored before it");
    progress.show("writing", ++done, changed.size());
  }
  // An answered write is not yet a stored one: a driver that is ending has closed its data
  // files, and a data file that refuses the write keeps the old text. Each written slot is
  // read back, from the data file itself when it is read directly.
  std::string why;
  if (!reader.refresh(why))
    return failure("the restore was not checked (" + why + "); " + std::to_string(done) +
                   " slots were written");
  size_t notHeld = 0;
  for (size_t i = 0; i < changed.size(); ++i) {
    const DumpEntry& entry = *changed[i];
    std::string now;
    if (!reader.read(entry.slot, now))
      return failure("the restore was not checked; " + std::to_string(done) +
                     " slots were written");
    if (now != entry.text && ++notHeld <= PROBLEMS_SHOWN)
      failure("slot " + std::to_string(entry.slot) + " (" + name + " line " +
              std::to_string(entry.line) + ") does not hold its text after the write: it holds '" +
              escapeSlotText(now) + "'");
    progress.show("checking", i + 1, changed.size());
  }
  if (notHeld != 0)
    return failure(std::to_string(notHeld) + " of the " + std::to_string(done) +
                   " slots written do not hold the dump's text");
  writeOut("restored " + std::to_string(done) + " slots, " +
           std::to_string(dump.entries.size() - done) + " unchanged\n");
  return EXIT_OK;
}

namespace {

// The data file at `path`; nothing after printing why it cannot be read.
std::optional<SlotFile> loadDataFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    failure("'" + path + "' is a folder, not a data file");
    return std::nullopt;
  }
  std::string error;
  auto file = loadSlotFile(path, error);
  if (!file) failure(error);
  return file;
}

}  // namespace

int runFileDump(const Invocation& in) {
  const Arguments& a = in.words;
  long first = 0, last = 0;
  if (!slotRange("file-dump", a, 1, first, last)) return EXIT_USAGE;
  auto file = loadDataFile(a[0]);
  if (!file) return EXIT_FAILED;
  DumpHeader header;
  header.file = a[0];
  header.first = first;
  header.last = last;
  std::string out = dumpHeaderLine(header);
  for (long slot = first; slot <= last; ++slot) out += dumpLine(slot, slotTextOf(*file, slot));
  writeOut(out + dumpEndLine(last - first + 1, out));
  return EXIT_OK;
}

int runFileStat(const Invocation& in) {
  auto file = loadDataFile(in.words[0]);
  if (!file) return EXIT_FAILED;
  writeOut(formatSlotFileStats(statSlotFile(*file)));
  if (file->size != SLOT_FILE_BYTES)
    return failure("'" + in.words[0] + "' is not a data file: it has " +
                   std::to_string(file->size) + " bytes, a data file " +
                   std::to_string(SLOT_FILE_BYTES));
  return EXIT_OK;
}

}  // namespace pellix::tools
