// Slot data files: opening or creating them, record reads and writes, closing.
#include "store/slot_files.h"

#include <cstring>
#include <optional>
#include <vector>

#include "driver/config.h"
#include "driver/lifecycle.h"
#include "driver/text.h"
#include "messaging/tolm_link.h"
#include "platform/platform.h"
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

// Removes the file that a failed creation left, so that the next start creates it afresh.
void removePartialFile(const std::string& path) {
  if (!platform::deleteFile(path))
    trace(formatText("Couldn't remove the partial data file '%s' - %s", path.c_str(),
                     platform::lastFileError().reason.c_str()));
}

// Opens the data file at `path` for reading and writing. Only a file that does not exist is
// created (never one that exists, which another program may be holding for a moment): filled
// with 4096 empty records, or removed again. FILE_ERROR, with the cause traced, when the
// file cannot be opened or made whole.
FileHandle openOrCreate(const std::string& path) {
  FileHandle file = platform::openFileReadWrite(path);
  if (file != FILE_ERROR) return file;
  if (platform::lastFileError().missing) {
    file = platform::createNewFile(path);
    if (file != FILE_ERROR) {
      const auto cause = fillWithEmptyRecords(file);
      if (!cause) return file;
      platform::closeFile(file);
      removePartialFile(path);
      trace(formatText("Couldn't create data file '%s' - %s", path.c_str(), cause->c_str()));
      return FILE_ERROR;
    }
  }
  trace(formatText("Couldn't open data file '%s' - %s", path.c_str(),
                   platform::lastFileError().reason.c_str()));
  return FILE_ERROR;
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
  s.primaryFile = openOrCreate(primaryPath);
  if (s.primaryFile == FILE_ERROR) {
    failStartWithBox(
        formatText("Unable to create or open primary data file '%s'", primaryPath.c_str()),
        EXIT_DATA_FILE_UNUSABLE);
  }

  const std::string secondaryPath = secondaryFilePath();
  if (secondaryPath.empty()) return;
  s.secondaryFile = openOrCreate(secondaryPath);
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
