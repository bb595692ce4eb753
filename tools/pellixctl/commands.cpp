// pellixctl's driver commands and the table of all commands. Each driver command finds the
// device's driver (trelmolib's table, then the window title), sends what it must, and prints
// its result on stdout. Texts of commands travel as MSG_COMMAND_TEXT (2189) in a copy-data
// envelope, slot reads as MSG_SLOT_READ_IN_RANGE (2778) in an envelope whose reply block
// brings the slot's text back; the mode and the close request are plain messages with numbers
// only. The backup commands are in backup.cpp, list in list.cpp, trace in trace.cpp.
//
// The driver refuses commands silently (a locked slot, locks switched off, a command that an
// attached external control takes over): its answer to 2189 is 1 for every command it took
// in. So "write" and "lock" look afterwards at what they should have changed (the slot's
// text; the lock file, which the driver writes whole after every lock command it carries
// out) and name the reason when it did not change, from what the panel shows and the lock
// file holds.
#include "commands.h"

#include <windows.h>

#include <cstdio>

#include "device_files.h"
#include "driver_command.h"
#include "dump_format.h"
#include "dump_reader.h"
#include "envelope.h"
#include "lock_file.h"
#include "messaging/messages.h"
#include "resources/resource_ids.h"
#include "slots.h"

namespace pellix::tools {
namespace {

// Characters of a command that go with a token proving the driver's reply (the driver takes
// up to 511).
constexpr size_t COMMAND_MAX = PROVEN_TEXT_MAX;
// How long "close" waits for the driver's process to end.
constexpr DWORD CLOSE_WAIT_MS = 30000;
// How long after its process began a driver may still write its own INI (100 ns ticks: 3 s).
constexpr unsigned long long INI_START_GRACE_TICKS = 30000000;

std::string slotName(long slot) { return "slot " + std::to_string(slot); }

// Whether the panel shows `field` as "External": an external control or driver is attached.
bool showsExternal(const DriverLink& link, int field) {
  // A field that gives no text is taken as empty, and so as not external. The callers then go on
  // to their own checks of the slot or the lock file, and do not end on a state that was never
  // read.
  return link.panelText(field).value_or("") == "External";
}

// This is the plain form of what write and lock do: the text goes out unchanged and sendCommand's
// exit code is returned as it is, with no look afterwards at what the command did. a[1] is read
// without a size check, so the word counts of this command's table entry (2 to 2) must hold before
// it is called.
int runSend(const Invocation& in) {
  const Arguments& a = in.words;
  auto dev = device("send", a);
  if (!dev) return EXIT_USAGE;
  // The length is checked before any link is made, so a text that is too long is a usage error
  // whether or not a driver runs. The help text in commands() gives the limit as the literal 495
  // and must change together with the constant.
  if (a[1].size() > COMMAND_MAX)
    return usageError("send", "TEXT has " + std::to_string(a[1].size()) +
                                  " characters; at most " + std::to_string(COMMAND_MAX) +
                                  " go with a token that proves the driver's answer");
  DriverLink link(static_cast<int>(*dev));
  if (!serving(link, *dev)) return EXIT_FAILED;
  return sendCommand(link, *dev, a[1]);
}

// Why a write of `text` into `slot` left the slot holding `now`; EXIT_OK with a note when a
// taken write is the external driver's to make.
int writeNotDone(const DriverLink& link, long dev, long slot, const std::string& now) {
  // The external driver is asked about first because the old text in the slot is then expected:
  // the lock file would say nothing about a write that another driver is still to make. This is
  // the one path here that returns EXIT_OK.
  if (showsExternal(link, IDC_DRIVER_STATE)) {
    std::fprintf(stderr,
                 "pellixctl: note: the write went to the external driver of device %ld, whose "
                 "write it is to make; %s holds its old text for now\n",
                 dev, slotName(slot).c_str());
    return EXIT_OK;
  }
  std::string error;
  // A lock file that cannot be read does not hide the failed write. The slot's text is still
  // reported, and the read error is added to say that a lock was not ruled out.
  auto locks = readLockFile(static_cast<int>(dev), error);
  // The lock is named as the reason only when the file was read and marks this very slot.
  // Otherwise the message falls back on what the slot was seen to hold.
  if (locks && isLocked(*locks, slot)) return failure(slotName(slot) + " is locked");
  std::string reason = slotName(slot) + " did not take the text (it holds '" + now + "')";
  if (!locks) reason += "; whether it is locked is unknown: " + error;
  return failure(reason);
}

// Everything that can be judged from the words alone is checked first, so a usage error never
// reaches the driver. Then the order is fixed: send the command, rule out an external control,
// read the slot back and compare. Only a slot that differs is handed to writeNotDone for a reason.
int runWrite(const Invocation& in) {
  const Arguments& a = in.words;
  auto dev = device("write", a);
  if (!dev) return EXIT_USAGE;
  auto slot = number("write", a, 1, "SLOT", SLOT_FIRST, SLOT_LAST);
  if (!slot) return EXIT_USAGE;
  const std::string& text = a[2];
  // For slot 12 of device 5 the hint reads printf '12\tit'"'"'s\n' | pellixctl restore 5. The
  // shell ends its quoted text, takes one single quote from between the double quotes and opens
  // the quoted text again, so restore receives 12, a tab, it's and a line feed.
  if (text.find('\'') != std::string::npos)
    return usageError("write",
                      "TEXT holds a single quote, which a slot command cannot carry (the quote "
                      "ends the quoted text); a quote is stored through restore, e.g.\n"
                      "  printf '" +
                          std::to_string(*slot) + "\\tit'\"'\"'s\\n' | pellixctl restore " +
                          std::to_string(*dev));
  // This limit also keeps the whole command short enough, so COMMAND_MAX is not checked again.
  // With 255 characters of text, a ten-digit device number and slot 4096, the command has 3 + 10 +
  // 2 + 255 + 2 + 4 = 276 characters, well under the 495 that the help of send names.
  if (text.size() > SLOT_TEXT_MAX)
    return usageError("write", "TEXT has " + std::to_string(text.size()) +
                                   " characters; a slot holds at most 255");
  DriverLink link(static_cast<int>(*dev));
  if (!serving(link, *dev)) return EXIT_FAILED;
  // The slot comes after the quoted text: write 5 12 "Studio A" becomes IW 5 'Studio A' 12. Blanks
  // in the text are kept by the quotes, which is why a quote inside it had to be refused above.
  const std::string command =
      "IW " + std::to_string(*dev) + " '" + text + "' " + std::to_string(*slot);
  // A command that was not taken in ends the run here with sendCommand's own code. Reading the
  // slot back would only add a second, misleading reason.
  if (int code = sendCommand(link, *dev, command); code != EXIT_OK) return code;
  // This must come before the read-back. A command taken by an external control leaves the slot
  // alone, and the unchanged text would otherwise be blamed on a lock, or pass as success if the
  // slot held the same text already.
  if (showsExternal(link, IDC_CONTROL_STATE))
    return failure("an external control took the command");
  std::string now;
  if (!readSlot(link, *dev, *slot, now)) return EXIT_FAILED;
  // What counts is the text the slot holds now, not that it changed: writing a text that is
  // already there gives EXIT_OK. The comparison is of the whole text, so a shortened one counts as
  // not taken.
  return now == text ? EXIT_OK : writeNotDone(link, *dev, *slot, now);
}

// One slot is fetched through the driver with the same readSlot that write uses for its check, so
// both see the slot in the same way.
int runRead(const Invocation& in) {
  const Arguments& a = in.words;
  auto dev = device("read", a);
  if (!dev) return EXIT_USAGE;
  auto slot = number("read", a, 1, "SLOT", SLOT_FIRST, SLOT_LAST);
  if (!slot) return EXIT_USAGE;
  DriverLink link(static_cast<int>(*dev));
  std::string text;
  // The order inside the condition matters: readSlot is tried only once serving() has accepted the
  // link. Either failure ends the command before anything is printed on stdout.
  if (!serving(link, *dev) || !readSlot(link, *dev, *slot, text)) return EXIT_FAILED;
  // The text goes out unescaped, unlike in a dump. A slot that holds a line feed therefore prints
  // as more than one line, and a script that needs any byte to survive should use dump.
  writeOut(text + "\n");
  return EXIT_OK;
}

// The range is settled before the driver is looked for, so bad slot numbers are a usage error even
// when no driver runs.
int runDump(const Invocation& in) {
  const Arguments& a = in.words;
  auto dev = device("dump", a);
  if (!dev) return EXIT_USAGE;
  long first = 0, last = 0;
  if (!slotRange("dump", a, 1, first, last)) return EXIT_USAGE;
  DriverLink link(static_cast<int>(*dev));
  if (!serving(link, *dev)) return EXIT_FAILED;
  // dumpOf gives the complete dump as one string or nothing, so a read that fails halfway leaves
  // stdout empty instead of showing the first part of a dump. The backup command calls the same
  // function for the full slot range, so a change to it affects both.
  const auto dump = dumpOf(link, *dev, first, last);
  if (!dump) return EXIT_FAILED;
  writeOut(*dump);
  return EXIT_OK;
}

// Asking and setting share one path: the two messages differ, but the answer to either is treated
// as the mode the driver is in now.
int runMode(const Invocation& in) {
  const Arguments& a = in.words;
  auto dev = device("mode", a);
  if (!dev) return EXIT_USAGE;
  std::optional<long> wanted;
  // The assignment inside the condition is meant. With one word, wanted stays empty and the mode
  // is only asked for; with two, an empty result means the word was not 1 or 2. Mode 0 can be
  // reported but not asked for.
  if (a.size() == 2 && !(wanted = number("mode", a, 1, "the mode", 1, 2))) return EXIT_USAGE;
  DriverLink link(static_cast<int>(*dev));
  if (!reachable(link, *dev)) return EXIT_FAILED;
  auto mode = wanted ? link.sendPlain(MSG_SET_MODE, static_cast<WPARAM>(*wanted), 0)
                     : link.sendPlain(MSG_GET_MODE, 0, 0);
  if (!mode) return failure("the driver of device " + std::to_string(*dev) + " did not answer");
  // The mode is printed before it is compared, so stdout shows the real one even when the change
  // failed. For mode 5 2 answered with 1, stdout gets 1, stderr says that the driver stayed in
  // mode 1, and the exit code is EXIT_FAILED.
  writeOut(std::to_string(*mode) + "\n");
  if (wanted && *mode != *wanted)
    return failure("the driver of device " + std::to_string(*dev) + " stayed in mode " +
                   std::to_string(*mode));
  return EXIT_OK;
}

// Why slots first-last do not hold `value` in the lock file after a lock command.
int lockNotDone(const LockFile& locks, long first, long last, long value) {
  // The caller must already have found a slot that differs; without one the loop would run on to
  // last + 1 and name that. For slots 10 to 12 to be locked, with 10 locked and 11 not, it stops
  // at 11 and reports that slot 11 is still unlocked.
  long slot = first;
  while (slot <= last && isLocked(locks, slot) == (value != 0)) ++slot;
  return failure(slotName(slot) + " is still " + (value != 0 ? "unlocked" : "locked") +
                 " in the lock file '" + locks.path + "'");
}

// The driver reads its INI at its start only: "; the INI ... changed after the driver
// started ..." when the INI's last write is later than the start of the driver's process
// by more than INI_START_GRACE (the driver itself writes its missing keys back while it
// starts), else nothing.
std::string iniChangeNote(HWND driver, int dev) {
  // The note only adds to a failure message that stands without it. So whatever cannot be found
  // out here, be it the path, the process or a time, gives an empty string and not an error of its
  // own.
  const auto ini = deviceFilePath(dev, DeviceFile::Settings);
  // The id stays 0 when the window has gone meanwhile. OpenProcess refuses id 0, so that case ends
  // as a process that could not be opened.
  DWORD processId = 0;
  GetWindowThreadProcessId(driver, &processId);
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (!ini || process == nullptr) return "";
  // GetProcessTimes fills four times and takes no null pointer for those that are not wanted. Only
  // the creation time is used.
  FILETIME created{}, exited{}, kernel{}, user{};
  const bool known = GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
  CloseHandle(process);
  WIN32_FILE_ATTRIBUTE_DATA file{};
  // A FILETIME is two 32-bit halves. The high one is widened before the shift, since shifting a
  // 32-bit value by 32 is undefined. Both times compared below count 100 ns ticks in UTC, so no
  // time zone comes in.
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  // The checks run from left to right: the file's time is read only after GetFileAttributesExA has
  // filled it. A last write up to and including 30,000,000 ticks (3 s) after the start gives no
  // note; one 3.1 s after it does.
  if (!known || !GetFileAttributesExA(ini->c_str(), GetFileExInfoStandard, &file) ||
      ticks(file.ftLastWriteTime) <= ticks(created) + INI_START_GRACE_TICKS)
    return "";
  return "; the INI '" + *ini +
         "' changed after the driver started, and the driver reads it only at its start: "
         "restart the driver for the change to take effect";
}

// The lock file is the only witness of success, so its stamp is taken before the command and
// compared after it. Failure is returned only for what is known to have gone wrong; where the
// effect cannot be told, the command ends with a note and EXIT_OK.
int runLock(const Invocation& in) {
  const Arguments& a = in.words;
  auto dev = device("lock", a);
  if (!dev) return EXIT_USAGE;
  auto first = number("lock", a, 1, "FIRST", SLOT_FIRST, SLOT_LAST);
  if (!first) return EXIT_USAGE;
  // FIRST is the lower bound for LAST, so a range such as 20 to 10 is a usage error. The check
  // loop at the end and lockNotDone both rely on a range of at least one slot.
  auto last = number("lock", a, 2, "LAST", *first, SLOT_LAST);
  if (!last) return EXIT_USAGE;
  auto value = number("lock", a, 3, "the lock value", 0, 1);
  if (!value) return EXIT_USAGE;
  DriverLink link(static_cast<int>(*dev));
  if (!serving(link, *dev)) return EXIT_FAILED;
  const std::optional<std::string> path = lockFilePath(static_cast<int>(*dev));
  // The stamp has to be taken before the command is sent, or there is nothing to compare with. It
  // is empty when the path is not known or the file gives no stamp; the test for an unchanged file
  // is then skipped and the slots alone decide.
  const std::optional<FileStamp> before = path ? stampOf(*path) : std::nullopt;
  // The words keep the order they were given in: lock 5 20 31 1 sends IL 5 20 31 1.
  const std::string command = "IL " + std::to_string(*dev) + " " + std::to_string(*first) + " " +
                              std::to_string(*last) + " " + std::to_string(*value);
  if (int code = sendCommand(link, *dev, command); code != EXIT_OK) return code;
  // As in write, this comes before the lock file is looked at: a command that went to an external
  // control would leave the file unchanged, and the note about a wrong or unwritable file would
  // mislead.
  if (showsExternal(link, IDC_CONTROL_STATE))
    return failure("an external control took the command");
  // The driver refused the command whatever any lock file here holds.
  if (link.panelText(IDC_LOCK_STATUS).value_or("") == "Disabled")
    return failure("locks are off (EnableLocks=0)" +
                   iniChangeNote(link.driverWindow(), static_cast<int>(*dev)));
  // The driver has taken the command in by now. A lock file that cannot be read leaves the result
  // open, so this is a note and not a failure, unlike in runLocks, where the file is all there is
  // to show.
  std::string error;
  auto locks = readLockFile(static_cast<int>(*dev), error);
  if (!locks) {
    std::fprintf(stderr, "pellixctl: note: the effect was not checked: %s\n", error.c_str());
    return EXIT_OK;
  }
  // The driver replaces its lock file after every lock command it carries out: one that
  // stayed as it was is not the driver's, or the driver could not write it.
  if (before && stampOf(locks->path) == before) {
    // Even locking slots that are locked already should give the file a new stamp. An unchanged
    // one thus says nothing about these slots, and comparing them could report success or failure
    // from a file that has no part in it.
    std::fprintf(stderr,
                 "pellixctl: note: the effect was not checked: the lock file '%s' did not "
                 "change, so it is not the driver's (CC_ROOT and CC_SYSTEM must be set as for "
                 "the driver) or the driver could not write it\n",
                 locks->path.c_str());
    return EXIT_OK;
  }
  // The value is 0 or 1 and is turned into a bool to match isLocked. One slot that differs is
  // enough to fail the whole command, and lockNotDone walks the range again to name it.
  for (long slot = *first; slot <= *last; ++slot)
    if (isLocked(*locks, slot) != (*value != 0)) return lockNotDone(*locks, *first, *last, *value);
  return EXIT_OK;
}

// No DriverLink is made: the answer comes from the lock file alone and shows the locks as they
// were last written there, whether or not a driver runs.
int runLocks(const Invocation& in) {
  const Arguments& a = in.words;
  auto dev = device("locks", a);
  if (!dev) return EXIT_USAGE;
  long first = 0, last = 0;
  if (!slotRange("locks", a, 1, first, last)) return EXIT_USAGE;
  std::string error;
  auto locks = readLockFile(static_cast<int>(*dev), error);
  if (!locks) return failure(error);
  writeOut(lockedRuns(*locks, first, last));
  return EXIT_OK;
}

// The process is opened before the request is sent and its end is then waited for. A window that
// has gone does not prove that the process has ended, and a script that starts the next driver
// needs the latter.
int runClose(const Invocation& in) {
  auto dev = device("close", in.words);
  if (!dev) return EXIT_USAGE;
  DriverLink link(static_cast<int>(*dev));
  if (!reachable(link, *dev)) return EXIT_FAILED;
  HWND driver = link.driverWindow();
  DWORD processId = 0;
  GetWindowThreadProcessId(driver, &processId);
  // This must precede the request: afterwards the window may be gone and its process id with it.
  // The open handle also keeps the exit code readable once the process has ended. SYNCHRONIZE is
  // for the wait, the query right for the exit code.
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  // A driver that ends while it handles the request may leave the send without an answer.
  link.sendPlain(MSG_CLOSE_DRIVER, 0, 0);
  const std::string name = "the driver of device " + std::to_string(*dev);
  // The request is already out here, so --no-wait skips only the waiting. It returns EXIT_OK
  // whether or not the driver answered, and the handle must be closed on this path too.
  if (in.has("--no-wait")) {
    if (process != nullptr) CloseHandle(process);
    return EXIT_OK;
  }
  if (process == nullptr) {
    // Its process cannot be watched: its window going is all we see.
    for (DWORD waited = 0; waited < CLOSE_WAIT_MS && IsWindow(driver); waited += 20) Sleep(20);
    return IsWindow(driver) ? failure(name + " did not close") : EXIT_OK;
  }
  const DWORD waited = WaitForSingleObject(process, CLOSE_WAIT_MS);
  DWORD exitCode = 0;
  // For a process that still runs this gives STILL_ACTIVE (259) as the code. That is why the
  // result of the wait is judged first below: a driver that did not end in time would otherwise be
  // reported as ended with exit code 259.
  GetExitCodeProcess(process, &exitCode);
  CloseHandle(process);
  if (waited != WAIT_OBJECT_0)
    return failure(name + " (process " + std::to_string(processId) + ") did not end within " +
                   std::to_string(CLOSE_WAIT_MS / 1000) + " s");
  if (exitCode != 0) return failure(name + " ended with exit code " + std::to_string(exitCode));
  return EXIT_OK;
}

}  // namespace

// Returns EXIT_USAGE so that a command can print and leave in one statement. The name is printed
// twice, the second time as the command line that shows the full help.
int usageError(const char* name, const std::string& message) {
  std::fprintf(stderr, "pellixctl %s: %s\n(pellixctl %s --help for usage)\n", name, message.c_str(),
               name);
  return EXIT_USAGE;
}

// Returns EXIT_FAILED for the same use, but it only prints and does not end anything. restoreFrom
// and reportProblems call it several times in a row for single bad slots or lines and ignore the
// result until the last call.
int failure(const std::string& message) {
  std::fprintf(stderr, "pellixctl: %s\n", message.c_str());
  return EXIT_FAILED;
}

// Returns nothing, because a warning has no part in the exit code: restoreFrom warns about a
// missing checksum and goes on.
void warning(const std::string& message) {
  std::fprintf(stderr, "pellixctl: warning: %s\n", message.c_str());
}

// Each entry holds the name, the usage line, the help, the least and greatest number of words, the
// options and the function to run. The counts must fit what the function reads without checking:
// runWrite uses a[2], so write needs 3. An option ending in = takes a value, as --file F does; the
// others are plain switches.
const std::vector<CommandEntry>& commands() {
  // The table is built on the first call and kept until the program ends, so references to it stay
  // valid. Numbers in the help, such as 495 characters, 255 characters or 30 s, are plain text and
  // do not follow the constants that the code checks.
  static const std::vector<CommandEntry> all = {
      {"send", "send DEV TEXT",
       "Sends TEXT as a command (MSG_COMMAND_TEXT, 2189) to the driver of device DEV, for\n"
       "example \"IP 5 1 10 0\". At most 495 characters. Prints nothing. Exit 0 means the\n"
       "driver took the command in, not that it carried it out.\n",
       2, 2, "", runSend},
      {"write", "write DEV SLOT TEXT",
       "Writes TEXT into slot SLOT (1-4096) of device DEV: sends \"IW DEV 'TEXT' SLOT\", then\n"
       "reads the slot back. TEXT may hold blanks but no single quote (store one through\n"
       "restore), and at most 255 characters. Prints nothing.\n"
       "Exit 1 with the reason when the slot did not take the text: \"slot 12 is locked\"\n"
       "(from the lock file, see locks), \"an external control took the command\" (the panel\n"
       "shows Control state External), or what the slot holds. A write that went to an\n"
       "attached external driver is that driver's to make: exit 0, with a note on stderr.\n",
       3, 3, "", runWrite},
      {"read", "read DEV SLOT",
       "Prints the text of slot SLOT (1-4096) of device DEV as it is, then a line feed.\n", 2, 2,
       "", runRead},
      {"dump", "dump DEV [FIRST LAST]",
       "Prints one line \"SLOT<TAB>TEXT\" for each slot from FIRST to LAST (default 1-4096).\n"
       "TEXT is escaped so that any byte survives: \\\\ for a backslash, \\t, \\n and \\r,\n"
       "and \\xHH (lowercase hex) for the other bytes below 0x20 and those from 0x7F up.\n"
       "Example: slot 12 holding Studio<TAB>A\\B and the byte 0xE9 gives\n"
       "  12<TAB>Studio\\tA\\\\B\\xe9\n"
       "The first line is a header: \"# pellix-dump device=DEV first= last= slots= time=\n"
       "version= build= source=\"; the last line \"# end of dump: N slots\" says the dump is\n"
       "whole. The slots are read from the device's data file itself (source=file) when it\n"
       "is surely the driver's: CC_ROOT\\CC_SYSTEM\\data\\DEV_NNN.DAT as set here, open for\n"
       "writing, and a sample of slots read the same through the driver; else through the\n"
       "driver, one slot at a time (source=driver). Exit 1 when the output cannot be written\n"
       "whole (a full disk): the reason is on stderr.\n",
       1, 3, "", runDump},
      {"restore", "restore DEV [FILE] [--all] [--edited]",
       "Writes the slots of a dump back into device DEV: reads the lines that \"dump\" and\n"
       "\"file-dump\" print from FILE, or from stdin when FILE is absent or \"-\". It first reads\n"
       "the device's slots and writes only those whose text differs from the dump, so that\n"
       "a restore of an unchanged device sends Tolm no revertive; --all writes every slot of\n"
       "the dump. Each write puts the line's text into its slot exactly, byte for byte\n"
       "(MSG_SLOT_WRITE, 2726, in a copy-data envelope); like any write it reaches both data\n"
       "files and sends the slot's revertive to Tolm. Slot locks do not hold it back: a\n"
       "restore brings the device back as it was dumped. Slots without a line stay as they\n"
       "are. At the end it prints \"restored N slots, M unchanged\"; on a console, a progress\n"
       "line on stderr while it works.\n"
       "The whole input is checked first. Unless every line is \"SLOT<TAB>TEXT\" with SLOT\n"
       "1-4096 in plain decimal, one tab, and TEXT escaped as dump escapes it (only the\n"
       "characters 0x20-0x7E), standing for at most 255 bytes and no zero byte, and no slot\n"
       "on two lines, restore sends nothing, names each bad line on stderr and exits 1.\n"
       "Lines may end in LF or CR LF; lines whose first non-blank is # are comments; blank\n"
       "lines may close the input; an input without any slot line is refused.\n"
       "Every line must end in its line feed; a dump with a header must end with its end\n"
       "line, and hold as many slots as it says: a dump cut short is refused whole. A dump\n"
       "whose header names another device is refused unless --device-mismatch-ok is given;\n"
       "so is one whose slot lies outside its header's range, and one whose first line looks\n"
       "like a header but is not exactly one. The end line carries a SHA-256 checksum of\n"
       "everything above it: a dump whose checksum fails (changed or damaged since it was\n"
       "written) is refused; --edited restores a dump edited on purpose, and skips only that\n"
       "check. Dumps without a checksum (of older versions, or without a header) are taken as\n"
       "they are, with a warning line on stderr.\n"
       "Example: pellixctl dump 5 > dev5.txt, later pellixctl restore 5 dev5.txt\n",
       1, 2, "--all --device-mismatch-ok --edited", runRestore},
      {"backup", "backup DIR [DEVICES|--all]",
       "Backs up each device of DEVICES (numbers and ranges: 1-16,20) or, with --all, of\n"
       "every driver on this desktop, into the folder DIR: its dump, and copies of its\n"
       "settings (config\\system\\dev_NNN.ini) and lock file (data\\DEV_NNN.LCK), as\n"
       "DEV_NNN_YYYYMMDD-HHMMSS.dump, .ini and .lck. CC_ROOT and CC_SYSTEM must be set as for\n"
       "the drivers. Prints one line per device backed up. Exit 1, naming them, when any\n"
       "device could not be backed up (no driver serves it, a file cannot be read or\n"
       "written); the others are backed up all the same. No stdout (a scheduled task) does\n"
       "not stop it; a stdout that fails is named at the end, with exit 1.\n"
       "The files are written under partial- names first; the partial files of an earlier\n"
       "backup that died are removed (a note on stderr says so).\n",
       1, 64, "--all", runBackup},
      {"restore-backup", "restore-backup DIR DEV [--all]",
       "Restores device DEV from its newest backup in DIR (see backup), as restore does,\n"
       "through the driver, then prints how to put back its settings and locks, which the\n"
       "driver reads only at its start (close it, copy the two files, start it).\n",
       2, 2, "--all", runRestoreBackup},
      {"file-dump", "file-dump PATH [FIRST LAST]",
       "Prints slots FIRST to LAST (default 1-4096) of the data file PATH (DEV_NNN.DAT) in\n"
       "the lines of \"dump\", for \"restore\". Reads the file itself: no driver is needed.\n"
       "Each slot reads as the driver reads it: a record without a zero byte as all its 256\n"
       "bytes (restore refuses such a line: a slot stores at most 255), a record cut by the\n"
       "end of a short file as the bytes it has, a slot past the end as empty text.\n"
       "Exit 1 when the file cannot be read or is a folder.\n",
       1, 3, "", runFileDump},
      {"file-stat", "file-stat PATH",
       "Prints a report on the data file PATH (DEV_NNN.DAT), reading the file itself, one\n"
       "\"key value\" line each, in this order:\n"
       "  size N                   the file's size in bytes\n"
       "  expected-size 1048576    4096 records of 256 bytes\n"
       "  records N                whole 256-byte records\n"
       "  partial-record-bytes N   bytes after the last whole record; only when not 0\n"
       "  non-empty N              slots 1-4096 whose text is not empty\n"
       "  unterminated N           slots 1-4096 whose whole record holds no zero byte\n"
       "  unterminated-slots S...  those slots, in order; only when there are any\n"
       "Exit 0 for a data file of 1048576 bytes, whatever it holds; 1 when the file cannot\n"
       "be read, is a folder, or has another size (the report is printed, and stderr says\n"
       "it is not a data file).\n",
       1, 1, "", runFileStat},
      {"mode", "mode DEV [1|2]",
       "Without a mode: prints the driver's Tx/Rx mode (MSG_GET_MODE) as a bare number:\n"
       "1 receive only (rx-only in list), 2 transmit and receive (txrx), 0 not registered. With 1 "
       "or 2: sets it (MSG_SET_MODE), then\n"
       "prints the mode the driver reports.\n",
       1, 2, "", runMode},
      {"lock", "lock DEV FIRST LAST 0|1",
       "Unlocks (0) or locks (1) slots FIRST to LAST: sends \"IL DEV FIRST LAST 0|1\", then\n"
       "reads the lock file, which the driver writes whole after every lock command it\n"
       "carries out. Prints nothing. Exit 1 with the reason when the slots are not as asked:\n"
       "\"locks are off (EnableLocks=0)\" (the panel shows Disabled; an unlock too), \"an\n"
       "external control took the command\", or the first slot that is not. The lock file is\n"
       "found as for \"locks\"; where it cannot be, or the command left it as it was (so it\n"
       "is not the driver's), the effect is not checked (a note on stderr).\n",
       4, 4, "", runLock},
      {"locks", "locks DEV [FIRST LAST]",
       "Prints the locked slots of device DEV among FIRST to LAST (default 1-4096), one run\n"
       "a line: \"12\" or \"20-31\"; nothing when none is locked. Reads the lock file\n"
       "CC_ROOT\\CC_SYSTEM\\data\\DEV_NNN.LCK itself, with CC_ROOT and CC_SYSTEM as they are\n"
       "set here (they must be as for the driver); no driver is needed. A slot past the end\n"
       "of a short lock file counts as locked, as the driver reads it.\n",
       1, 3, "", runLocks},
      {"close", "close DEV [--no-wait]",
       "Asks the driver to close (MSG_CLOSE_DRIVER, 2175) and waits until its process has\n"
       "ended (at most 30 s), so that a script can start the next one. Exit 1 when it did not\n"
       "end in time or ended with an exit code other than 0. --no-wait returns once the\n"
       "request was sent.\n",
       1, 1, "--no-wait", runClose},
      {"list", "list [--json] [--expect DEVICES]",
       "Prints every Pellix driver of this desktop, one line each, found through trelmolib's\n"
       "table and by window title (so that a driver whose table entry was taken is still\n"
       "listed): device, name, mode (not-registered, rx-only, txrx), driver state and control\n"
       "state (internal, external), the Rx and Tx counters, process id, window, and whether\n"
       "the table's entry for the device names this window (table=ok) or not (table=other,\n"
       "table=none), and its state: serving, not-responding (no answer within 1.5 s; every\n"
       "driver is asked at once, so hung ones cost one wait in all), or error-box with the\n"
       "box's text (box=\"...\"): a start that failed and waits for a person. A field the\n"
       "driver did not answer shows ? (null in JSON). No driver: a line that says so, exit 0.\n"
       "--json: one JSON array. --expect DEVICES (1-16,20): a line device=N state=missing\n"
       "for each expected device that no driver serves; exit 1 when any expected device is\n"
       "missing or not serving.\n",
       0, 0, "--json --expect=", runList},
      {"trace", "trace [DEV...] [--file F] [--max-size N]",
       "A passive monitor: listens to the debug output (OutputDebugString) as DebugView does\n"
       "and prints each driver's trace lines, with the local time, the device and the\n"
       "process id, only of the devices given (all when none). It changes nothing. Runs until\n"
       "Ctrl-C. --file F: the lines go to F instead (appended); when F reaches N bytes\n"
       "(--max-size, default 10000000) it is renamed F.1 (an older F.1 is replaced) and a\n"
       "new F is begun.\n"
       "Windows lets one program at a time listen to the debug output: DebugView and trace\n"
       "exclude each other (trace exits 1 and says so when another listener holds it).\n"
       "While pellixwatch runs it holds the debug output: trace then follows the watch's\n"
       "log from its end and prints its lines (dev=005 form) of the devices given.\n",
       0, 64, "--file= --max-size=", runTrace},
  };
  return all;
}

}  // namespace pellix::tools
