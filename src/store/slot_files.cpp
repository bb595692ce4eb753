// Slot data files: opening or creating them, record reads and writes, closing.
#include "store/slot_files.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "driver/config.h"
#include "driver/lifecycle.h"
#include "driver/text.h"
#include "messaging/tolm_link.h"
#include "platform/platform.h"
#include "store/lock_table.h"
#include "store/write_failures.h"
#include "ui/trace.h"

namespace pellix {

namespace {

// 4096 empty records are 1 MiB of zero bytes, written at once and through to the disk: a
// file that the disk cannot hold whole fails here, not at a later write. The cause, if so.
std::optional<std::string> fillWithEmptyRecords(FileHandle file) {
  const std::vector<char> records(static_cast<std::size_t>(SLOT_COUNT) * SLOT_RECORD_BYTES);
  const int size = static_cast<int>(records.size());
  if (!platform::seekFile(file, 0)) return platform::lastFileError().reason;
  const int written = platform::writeFile(file, records.data(), size);
  if (written < 0) return platform::lastFileError().reason;
  if (written != size) return formatText("wrote %d of %d bytes (disk full)", written, size);
  if (!platform::flushFile(file)) return platform::lastFileError().reason;
  return std::nullopt;
}

// Looks at a stored data file that is missing, while another program may have moved it aside
// for a moment (a backup agent, a scanner, a sync tool): this many looks, this far apart.
constexpr int kLooksForAMissingFile = 20;
constexpr unsigned kPauseBetweenLooksMs = 100;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::pair<std::string, std::string> folderAndName(const std::string& path) {
  std::size_t cut = path.size();
  while (cut > 0 && !isSeparator(path[cut - 1])) --cut;
  std::size_t end = cut;
  while (end > 1 && isSeparator(path[end - 1])) --end;
  return {path.substr(0, end), path.substr(cut)};
}

bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Why the open data file is not the plain file of one name that `path` names, or nothing when
// it is: a link at its name would make this device write into the file it leads to (another
// device's), and a second name may be any file's.
std::optional<std::string> notPlainFile(FileHandle file, const std::string& path) {
  platform::OpenFileFacts facts;
  if (!platform::openFileFacts(file, facts)) return platform::lastFileError().reason;
  if (facts.link || facts.folder) return std::string("it is a link or a folder, not a data file");
  if (facts.links != 1)
    return formatText("the file has %u names (hard links); a data file has one", facts.links);
  const auto [finalFolder, finalName] = folderAndName(facts.finalPath);
  const auto [folder, name] = folderAndName(path);
  if (!sameNameIgnoringCase(finalName, name) || !platform::sameFile(finalFolder, folder))
    return formatText("its name leads to '%s'", facts.finalPath.c_str());
  return std::nullopt;
}

enum class Opened { File, Failed, MissingStored };

// Opens the data file at `path` for reading and writing, checked on its handle to be the plain
// file of that name. Only a file that does not exist is created (never one that exists, which
// another program may be holding for a moment): filled with 4096 empty records, or removed
// again by its handle. A device that has stored data (`stored`) never gets a new, empty file:
// a missing one is looked for again for a while, then the start is refused. The cause of a
// failure is traced.
Opened openOrCreate(const std::string& path, bool stored, FileHandle& file) {
  for (int look = 1;; ++look) {
    file = platform::openFileReadWrite(path);
    if (file != FILE_ERROR || !platform::lastFileError().missing) break;
    if (stored && look < kLooksForAMissingFile) {
      platform::pause(kPauseBetweenLooksMs);
      continue;
    }
    if (stored) {
      trace(formatText("Data file '%s' is missing, but the device has stored data - not started "
                       "empty",
                       path.c_str()));
      return Opened::MissingStored;
    }
    file = platform::createNewFile(path);
    if (file == FILE_ERROR) break;
    const auto cause = fillWithEmptyRecords(file);
    if (!cause) break;
    // Removed by its name once closed (a data file is held without sharing its deletion), and
    // only when the file there is still the one made here.
    platform::OpenFileFacts made;
    const bool known = platform::openFileFacts(file, made);
    platform::closeFile(file);
    file = FILE_ERROR;
    if (!known || !platform::deletePlainFile(path, made.identity))
      trace(formatText("Couldn't remove the partial data file '%s' - %s", path.c_str(),
                       platform::lastFileError().reason.c_str()));
    trace(formatText("Couldn't create data file '%s' - %s", path.c_str(), cause->c_str()));
    return Opened::Failed;
  }
  if (file == FILE_ERROR) {
    trace(formatText("Couldn't open data file '%s' - %s", path.c_str(),
                     platform::lastFileError().reason.c_str()));
    return Opened::Failed;
  }
  if (const auto why = notPlainFile(file, path)) {
    platform::closeFile(file);
    file = FILE_ERROR;
    trace(formatText("Couldn't open data file '%s' - %s", path.c_str(), why->c_str()));
    return Opened::Failed;
  }
  return Opened::File;
}

// Whether the device has run before: the start found its lock file, or its mirror exists.
bool hasStoredData() {
  const std::string mirror = secondaryFilePath();
  return state().lockFileFound || (!mirror.empty() && !platform::fileIdentity(mirror).empty());
}

std::int32_t recordOffset(int slot) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(slot - 1) * SLOT_RECORD_BYTES);
}

}  // namespace

std::string slotFileName() { return formatText("DEV_%03d.DAT", state().deviceNumber); }

std::string primaryFilePath() { return dataFilePath(slotFileName()); }

std::string secondaryFilePath() {
  const std::string& folder = state().secondaryPath;
  return folder == "NONE" ? std::string()
                          : formatText("%s\\%s", folder.c_str(), slotFileName().c_str());
}

void openSlotFiles() {
  DriverState& s = state();
  const std::string primaryPath = primaryFilePath();
  const Opened primary = openOrCreate(primaryPath, hasStoredData(), s.primaryFile);
  if (primary != Opened::File) {
    // A first start that made the lock file and cannot make the data file leaves neither: the
    // next start is a first start again, not a device whose data went missing.
    if (s.lockFileMade && platform::deletePlainFile(lockFilePath())) s.lockTableLoaded = false;
    failStartWithBox(
        primary == Opened::MissingStored
            ? formatText("The primary data file '%s' is missing, but device %d has stored data "
                         "(its lock file or mirror is there). It was not started empty: put the "
                         "file back, or see the user guide to start the device afresh",
                         primaryPath.c_str(), s.deviceNumber)
            : formatText("Unable to create or open primary data file '%s'", primaryPath.c_str()),
        EXIT_DATA_FILE_UNUSABLE);
  }

  const std::string secondaryPath = secondaryFilePath();
  if (secondaryPath.empty()) return;
  openOrCreate(secondaryPath, false, s.secondaryFile);
  if (s.secondaryFile != FILE_ERROR)
    sendStatusText(formatText("Pellix %d opening secondary data file '%s'", s.deviceNumber,
                              secondaryPath.c_str()));
  else
    sendStatusText(formatText("! Error - Pellix %d unable to open secondary data file '%s'",
                              s.deviceNumber, secondaryPath.c_str()));
}

std::optional<std::string> writeSlotRecord(FileHandle file, int slot, const char* text) {
  char record[SLOT_RECORD_BYTES] = {};
  std::memcpy(record, text, ::strnlen(text, SLOT_RECORD_BYTES - 1));
  if (!platform::seekFile(file, recordOffset(slot))) return platform::lastFileError().reason;
  const int written = platform::writeFile(file, record, SLOT_RECORD_BYTES);
  if (written < 0) return platform::lastFileError().reason;
  if (written != SLOT_RECORD_BYTES)
    return formatText("wrote %d of %d bytes (disk full)", written, SLOT_RECORD_BYTES);
  return std::nullopt;
}

void writeSlot(int slot, const char* text) {
  const DriverState& s = state();
  const auto writeTo = [&](FileHandle file, StoredFile which, const std::string& path) {
    if (file == FILE_ERROR) return;
    if (const auto failure = writeSlotRecord(file, slot, text))
      noteWriteFailed(which, path, formatText("slot %d", slot), *failure);
    else
      noteWriteDone(which, path);
  };
  writeTo(s.primaryFile, StoredFile::Primary, primaryFilePath());
  writeTo(s.secondaryFile, StoredFile::Mirror, secondaryFilePath());
}

bool readSlot(int slot, char (&buffer)[SLOT_READ_BYTES]) {
  std::memset(buffer, 0, sizeof buffer);
  if (!isSlot(slot) || state().primaryFile == FILE_ERROR) return true;
  if (platform::seekFile(state().primaryFile, recordOffset(slot)) &&
      platform::readFile(state().primaryFile, buffer, SLOT_RECORD_BYTES) >= 0)
    return true;
  std::memset(buffer, 0, sizeof buffer);
  trace(formatText("Couldn't read slot %d from '%s' - %s", slot, primaryFilePath().c_str(),
                   platform::lastFileError().reason.c_str()));
  return false;
}

bool slotFilesOpen() { return state().primaryFile != FILE_ERROR; }

void closeSlotFiles() {
  DriverState& s = state();
  const auto close = [](FileHandle& file, const std::string& path) {
    if (file != FILE_ERROR && !platform::closeFile(file))
      trace(formatText("Couldn't close data file '%s' - %s", path.c_str(),
                       platform::lastFileError().reason.c_str()));
    file = FILE_ERROR;
  };
  close(s.primaryFile, primaryFilePath());
  close(s.secondaryFile, secondaryFilePath());
}

}  // namespace pellix
