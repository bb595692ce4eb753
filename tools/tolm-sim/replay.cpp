// tolm-sim's replay files: the commands of a capture, sent again to one device's driver.
//
// Each line may begin with a time stamp as record files write it ("YYYY-MM-DD HH:MM:SS.mmm"
// and a space); a line that begins with a digit must. After it, the line is
//   - blank, or begins with #: skipped;
//   - a line of one of our tools, that is its first word begins with a lowercase letter (as
//     every tolm-sim and peer-sim line does, and no command does):
//       control-command "TEXT"   peer-sim as external control: TEXT is sent
//       echo "TEXT"              peer-sim as external driver: TEXT is sent
//     where TEXT is unescaped as quoted() escaped it (\", \\, \xNN); every other line of a
//     tool (revertive, attached, write, ...) is skipped;
//   - anything else: a command text, sent as it stands from its first non-blank.
// Between two sent lines that both carry a time stamp the replay waits the difference of
// their stamps, at most the given cap; any other sent line follows the one before at once.
// Example (a peer-sim record):
//   2024-05-06 14:03:27.118 control-attached wnd=0x10052 device=5
//   2024-05-06 14:03:28.500 control-command "IW 5 'Studio' 12"
//   2024-05-06 14:03:29.750 control-command "IW 5 'say \"hi\"' 13"
// sends "IW 5 'Studio' 12", waits 1250 ms, then sends "IW 5 'say "hi"' 13".
#include <algorithm>
#include <fstream>
#include <string_view>

#include "options.h"
#include "output.h"
#include "record.h"

namespace pellix::tools {
namespace {

constexpr const char* BLANKS = " \t";

struct ReplayLine {
  bool sent = false;
  bool stamped = false;
  ULONGLONG at = 0;  // the stamp, in milliseconds
  std::string text;  // the command text to send
};

std::string_view trimLeft(std::string_view text) {
  size_t start = text.find_first_not_of(BLANKS);
  return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

bool skipped(std::string_view text) { return text.empty() || text.front() == '#'; }

// Reads one line of a replay file (line end removed); false with `error` set.
bool parseLine(std::string_view line, ReplayLine& out, std::string& error) {
  std::string_view rest = trimLeft(line);
  if (skipped(rest)) return true;
  if (rest.front() >= '0' && rest.front() <= '9') {
    if (rest.size() <= TIME_STAMP_LENGTH || rest[TIME_STAMP_LENGTH] != ' ' ||
        !parseTimeStamp(rest.substr(0, TIME_STAMP_LENGTH), out.at)) {
      error = "bad time stamp (expected YYYY-MM-DD HH:MM:SS.mmm and a space)";
      return false;
    }
    out.stamped = true;
    rest = trimLeft(rest.substr(TIME_STAMP_LENGTH + 1));
    if (skipped(rest)) return true;
  }
  if (rest.front() < 'a' || rest.front() > 'z') {
    out.sent = true;
    out.text = rest;
    return true;
  }
  size_t wordEnd = std::min(rest.find_first_of(BLANKS), rest.size());
  std::string_view word = rest.substr(0, wordEnd);
  if (word != "control-command" && word != "echo") return true;  // another message's line
  std::string_view value = trimLeft(rest.substr(wordEnd));
  value = value.substr(0, value.find_last_not_of(BLANKS) + 1);
  if (!unquote(value, out.text)) {
    error = "bad quoting in the " + std::string(word) + " line";
    return false;
  }
  out.sent = true;
  return true;
}

}  // namespace

bool readReplay(const std::string& path, int device, unsigned maxGapMs,
                std::vector<Command>& commands, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read the replay file '" + path + "'";
    return false;
  }
  bool stampSeen = false;
  ULONGLONG lastStamp = 0;  // of the last sent line that had one
  std::string line;
  for (long number = 1; std::getline(file, line); ++number) {
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // a UTF-8 mark
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ReplayLine parsed;
    std::string lineError;
    if (!parseLine(line, parsed, lineError)) {
      error = path + " line " + std::to_string(number) + ": " + lineError;
      return false;
    }
    if (!parsed.sent) continue;
    if (parsed.stamped) {
      // A stamp earlier than the last one (the clock was set back) waits nothing.
      if (stampSeen && parsed.at > lastStamp) {
        Command sleep;
        sleep.kind = CommandKind::Sleep;
        sleep.numbers[0] = static_cast<long>(std::min<ULONGLONG>(parsed.at - lastStamp, maxGapMs));
        if (sleep.numbers[0] > 0) commands.push_back(sleep);
      }
      stampSeen = true;
      lastStamp = parsed.at;
    }
    Command command;
    command.kind = CommandKind::Replay;
    command.device = device;
    command.numbers[0] = number;
    command.text = std::move(parsed.text);
    commands.push_back(std::move(command));
  }
  return true;
}

}  // namespace pellix::tools
