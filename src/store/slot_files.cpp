// Slot data files: opening or creating them, record reads and writes, closing.
#include "store/slot_files.h"

#include <cstring>
#include <vector>

#include "driver/config.h"
#include "driver/lifecycle.h"
#include "driver/text.h"
#include "messaging/tolm_link.h"
#include "platform/platform.h"

namespace pellix {

namespace {

// 4096 empty records are 1 MiB of zero bytes, written at once.
void fillWithEmptyRecords(FileHandle file) {
  const std::vector<char> records(static_cast<std::size_t>(SLOT_COUNT) * SLOT_RECORD_BYTES);
  platform::seekFile(file, 0);
  platform::writeFile(file, records.data(), static_cast<int>(records.size()));
}

// Opens `path` for reading and writing; a file that does not exist is created,
// filled with 4096 empty records and opened again. FILE_ERROR when that fails.
FileHandle openOrCreate(const std::string& path) {
  FileHandle file = platform::openFileReadWrite(path);
  if (file != FILE_ERROR) return file;
  file = platform::createFile(path);
  if (file == FILE_ERROR) return FILE_ERROR;
  platform::closeFile(file);
  file = platform::openFileReadWrite(path);
  if (file == FILE_ERROR) return FILE_ERROR;
  fillWithEmptyRecords(file);
  platform::closeFile(file);
  return platform::openFileReadWrite(path);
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
    platform::messageBox(s.mainWindow,
                         formatText("Unable to create or open primary data file '%s'",
                                    primaryPath.c_str()),
                         "! Error !");
    failStart(EXIT_DATA_FILE_UNUSABLE);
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

void writeSlotRecord(FileHandle file, int slot, const char* text) {
  char record[SLOT_RECORD_BYTES] = {};
  std::memcpy(record, text, ::strnlen(text, SLOT_RECORD_BYTES - 1));
  platform::seekFile(file, recordOffset(slot));
  platform::writeFile(file, record, SLOT_RECORD_BYTES);
}

void readSlot(int slot, char (&buffer)[SLOT_READ_BYTES]) {
  std::memset(buffer, 0, sizeof buffer);
  if (!isSlot(slot) || state().primaryFile == FILE_ERROR) return;
  platform::seekFile(state().primaryFile, recordOffset(slot));
  platform::readFile(state().primaryFile, buffer, SLOT_RECORD_BYTES);
}

bool slotFilesOpen() { return state().primaryFile != FILE_ERROR; }

void closeSlotFiles() {
  DriverState& s = state();
  if (s.primaryFile != FILE_ERROR) platform::closeFile(s.primaryFile);
  if (s.secondaryFile != FILE_ERROR) platform::closeFile(s.secondaryFile);
  s.primaryFile = FILE_ERROR;
  s.secondaryFile = FILE_ERROR;
}

}  // namespace pellix
