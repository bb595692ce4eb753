// peer-sim's command line (usage below).
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pellix::tools {

// Turns the command line into the Options record that the rest of peer-sim reads, and holds the
// help text. parseOptions walks the words once and hands each option that takes a value to
// parseValue (numbers) or parseWord (texts and choices). Rules that involve several options are
// checked after the walk, so the order of the options does not matter to them. The first error
// ends the parse, and Options then keeps whatever was already stored, so a caller must not use it
// after false.
const char* const USAGE =
    "usage: peer-sim --device N [OPTIONS]\n"
    "Plays an external driver or an external control of device N's driver: attaches to it,\n"
    "prints one line per message it receives, answers with the values below, and detaches\n"
    "on request, on exit and on Ctrl-C. It exits when the driver sends MSG_CLOSE_DRIVER.\n"
    "\n"
    "options:\n"
    "  --device N             the device whose driver to attach to (required)\n"
    "  --role driver|control  external driver (default) or external control\n"
    "  --transport copydata|library\n"
    "                         how the driver's texts reach an external driver: copy-data\n"
    "                         envelopes (attach 2724, default) or RARAZAD32.dll (attach 49154);\n"
    "                         a control always uses copy-data (attach 49164)\n"
    "  --write-answer N       answer to a forwarded write, 2728 (default 1; 0 refuses)\n"
    "  --write-delay-ms N     wait N ms before answering a forwarded write (default 0)\n"
    "  --txrx-answer N        answer to 2180, the order to transmit (default 1; 0 refuses)\n"
    "  --ask-external N       answer to 2179 (default 1)\n"
    "  --ask-internal N       answer to 2181 (default 0)\n"
    "  --write-back           send each taken write back to the driver as a slot write with\n"
    "                         revertive (2726), by our transport: over copy-data from inside\n"
    "                         the handling of the forwarded write, so that the write is\n"
    "                         stored when the driver's send of it returns; over the\n"
    "                         library once the write returned\n"
    "  --ns-reply TEXT        answer each relayed NS request (2121) with TEXT as an NS reply\n"
    "                         (2123), which the driver passes on to Tolm; sent once the\n"
    "                         handling of the request has returned to the driver\n"
    "  --ns-reply-inside      send the --ns-reply answer at once, from inside the handling\n"
    "                         of the relayed request, while the driver is still inside its\n"
    "                         send of 2121 to us (by the transport we attached with)\n"
    "  --execute              control: hand each intercepted command back to the driver to\n"
    "                         execute (2777), from inside the handling of the command, so\n"
    "                         that its sender's answer comes once it was carried out\n"
    "  --send-after           send the --write-back and --execute texts only once the\n"
    "                         handling that asked for them has returned, each on its own,\n"
    "                         as a peer that queues its work does\n"
    "  --write-inside N       from inside each slot revertive received (2722), while the\n"
    "                         driver still waits in its send of it, write slot 3001 + k\n"
    "                         with \"inside-k\" and its revertive (2726), the first N\n"
    "                         times; each revertive comes back inside, so the driver\n"
    "                         nests one level deeper per write\n"
    "  --detach-after-ms MS   detach MS milliseconds after the attach, then exit\n"
    "  --wait-driver SECONDS  how long to look for the driver's window before giving up\n"
    "                         (default 10; exit code 1)\n"
    "  --timeout SECONDS      detach and exit after that long in any case (default 600;\n"
    "                         exit code 3)\n"
    "  --record FILE          also write every line to FILE (created, or truncated when it\n"
    "                         exists), each behind the local time it was printed:\n"
    "                         \"YYYY-MM-DD HH:MM:SS.mmm \" and the line; flushed at once.\n"
    "                         tolm-sim --replay sends its control-command and echo lines\n"
    "                         again. A FILE that cannot be written: exit code 1\n"
    "  --version              print \"peer-sim VERSION\" and exit\n"
    "  --help                 this text\n"
    "\n"
    "lines (one per event, flushed at once):\n"
    "  ready wnd=0x.. role=driver transport=copydata device=5 driver=0x..\n"
    "  attached wnd=0x.. device=5          control-attached wnd=0x.. device=5\n"
    "  echo \"IW 5 'x' 9\"                   write slot=9 \"x\" -> 1\n"
    "  slot device=5 \"9,x\"                 ns-relay \"NS ...\"\n"
    "  control-command \"IW 5 'x' 9\"        ask-external device=5 -> 1\n"
    "  ask-internal wparam=0 device=5 -> 0  go-txrx wparam=0 device=5 -> 1\n"
    "  go-rx-only wnd=0x.. device=5         close-driver\n"
    "  write-back slot=9 \"x\" -> 0          ns-reply \"NS ...\" -> 0\n"
    "  execute \"IW 5 'x' 9\" -> 0           detached device=5\n"
    "  ns-reply-inside \"NS ...\" -> 0       (printed after the send returned)\n"
    "  write-inside slot=3001 \"inside-0\" -> 0   (printed after the send returned)\n"
    "  envelope msg=N wparam=W \"text\"      unknown msg=N wparam=0x.. lparam=0x..\n"
    "  exit reason=closed-by-driver code=0\n"
    "\n"
    "exit codes: 0 done, 1 failed: no driver, or the attach not confirmed (the reason also\n"
    "on stderr), 2 a bad command line, 3 timed out\n";

namespace {

// Accepts a word only when strtol consumes all of it. Base 0 lets the prefix choose the base: "16"
// and "0x10" both give 16, while "010" gives 8.
bool parseNumber(const char* word, long& value) {
  // The empty word needs its own test: strtol would stop at its terminating NUL at once, and the
  // check at the end would take it for a valid 0.
  if (word == nullptr || *word == '\0') return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not reset it on success, so an older error would
  // otherwise make a good number fail.
  errno = 0;
  value = std::strtol(word, &end, 0);
  // "5x" leaves `end` on the x and is refused; "abc" leaves it on the a, since nothing was
  // converted.
  return errno == 0 && *end == '\0';
}

// Each branch tests the name and its value together, so a wrong choice, such as "--role both",
// falls through to the one error at the end.
bool parseWord(const std::string& name, const char* value, Options& options, std::string& error) {
  // A std::string must not be built from null. A missing value becomes the empty word, which
  // --role, --transport and --record refuse.
  std::string word = value != nullptr ? value : "";
  if (name == "--role" && (word == "driver" || word == "control")) {
    options.role = word == "driver" ? Role::Driver : Role::Control;
  } else if (name == "--transport" && (word == "copydata" || word == "library")) {
    options.transport = word == "copydata" ? Transport::CopyData : Transport::Library;
  } else if (name == "--ns-reply" && value != nullptr) {
    // An empty TEXT is a valid reply; only a missing one is refused. Hence the separate flag: the
    // text alone could not tell "not given" from "given as empty".
    options.nsReply = true;
    options.nsReplyText = word;
  } else if (name == "--record" && !word.empty()) {
    options.recordPath = word;
  } else {
    error = name + ": bad value '" + word + "'";
    return false;
  }
  return true;
}

// A missing value, a malformed one and one out of range all end in the same "needs a number"
// error, because parseNumber refuses all three.
bool parseValue(const std::string& name, const char* value, Options& options, std::string& error) {
  long number = 0;
  if (!parseNumber(value, number)) {
    error = name + " needs a number";
    return false;
  }
  // These are durations and a count. As unsigned, -1 ms would become 4294967295 ms, a wait of
  // about 49 days. The answers may be negative, since they are plain message results.
  if (number < 0 &&
      (name == "--timeout" || name == "--wait-driver" || name == "--detach-after-ms" ||
       name == "--write-delay-ms" || name == "--write-inside")) {
    error = name + " must not be negative";
    return false;
  }
  // On Windows long is 32 bits wide like int, so the cast loses nothing.
  int asInt = static_cast<int>(number);
  if (name == "--device") options.device = asInt;
  if (name == "--write-answer") options.writeAnswer = asInt;
  if (name == "--txrx-answer") options.txrxAnswer = asInt;
  if (name == "--ask-external") options.askExternalAnswer = asInt;
  if (name == "--ask-internal") options.askInternalAnswer = asInt;
  if (name == "--write-inside") options.writeInside = asInt;
  if (name == "--detach-after-ms") options.detachAfterMs = static_cast<unsigned>(number);
  if (name == "--write-delay-ms") options.writeDelayMs = static_cast<unsigned>(number);
  if (name == "--timeout") options.timeoutSeconds = static_cast<unsigned>(number);
  // 0 is allowed here: waitForDriver looks once before it compares the time.
  if (name == "--wait-driver") options.waitDriverSeconds = static_cast<unsigned>(number);
  return true;
}

// Must list the same names as the assignments in parseValue. A name only listed here would have
// its value read and dropped without an error; one only handled there would be reported as
// unknown.
bool isNumberOption(const std::string& name) {
  for (const char* known :
       {"--device", "--write-answer", "--txrx-answer", "--ask-external", "--ask-internal",
        "--detach-after-ms", "--timeout", "--wait-driver", "--write-delay-ms", "--write-inside"})
    if (name == known) return true;
  return false;
}

// Keep in step with the branches of parseWord: a name added only here fails there with "bad
// value".
bool isWordOption(const std::string& name) {
  return name == "--role" || name == "--transport" || name == "--ns-reply" || name == "--record";
}

}  // namespace

// An option given twice keeps the last value. The caller tells help from failure by `error` alone,
// so each failing path has to set it.
bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    // The next word is taken as it stands, even when it looks like an option: "--ns-reply --help"
    // sets the reply text to "--help" and prints no help.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (name == "--help") {
      error.clear();
      return false;
    }
    // Returns before the checks below, so "--version" works without --device. Words after it are
    // not read, but a bad one before it has already failed.
    if (name == "--version") {
      options.showVersion = true;
      return true;
    }
    if (name == "--write-back") {
      options.writeBack = true;
    } else if (name == "--ns-reply-inside") {
      options.nsReplyInside = true;
    } else if (name == "--execute") {
      options.execute = true;
    } else if (name == "--send-after") {
      // Affects what queue() in peer_window.cpp does: with false it stores the send and posts a
      // message to our window instead of sending at once.
      options.sendInside = false;
    } else if (isNumberOption(name)) {
      if (!parseValue(name, value, options, error)) return false;
      // Steps over the value just used. For "--device 5 --execute", i goes from 1 to 2 here and
      // the loop moves it on to 3.
      ++i;
    } else if (isWordOption(name)) {
      if (!parseWord(name, value, options, error)) return false;
      ++i;
    } else {
      error = "unknown option '" + name + "'";
      return false;
    }
  }
  // -1 is the default and means "not given", so a negative number on the command line ends in this
  // message too. Device 0 passes.
  if (options.device < 0) {
    error = "--device is required";
    return false;
  }
  // With 0 the deadline would be reached as soon as it is set, and the first timer tick would end
  // the run as timed out.
  if (options.timeoutSeconds == 0) {
    error = "--timeout must be at least 1 second";
    return false;
  }
  // Checked after the walk, so --ns-reply-inside may stand before the --ns-reply it depends on.
  if (options.nsReplyInside && !options.nsReply) {
    error = "--ns-reply-inside needs --ns-reply TEXT";
    return false;
  }
  // Must come before the library rule below: a control given "--transport library" is moved to
  // copy-data first and so keeps its sends from inside the handling.
  if (options.role == Role::Control) options.transport = Transport::CopyData;
  // The library hands a delivery over inside its own send: a send of ours from inside it
  // would be a delivery nested in a delivery.
  if (options.transport == Transport::Library) options.sendInside = false;
  return true;
}

}  // namespace pellix::tools
