// System tests of a running driver's files against another program on the same desktop
// that plants things beside them: a stale or planted "<lock file>.new" that the lock-table
// save would write through, and log paths that name the driver's own files in the forms
// the system accepts besides the plain one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/driver_test.h"
#include "harness/envelope_client.h"
#include "harness/reliability_support.h"

namespace pellix::systest {
namespace {

// A driver with locks enabled and a text in slot 12, so that its data file is not empty.
class HostileFiles : public DriverTest {
 protected:
  void startWithLocksAndAText(HWND& window) {
    prepareIni({{"Device", "EnableLocks", "1"}});
    startDriver();
    ASSERT_TRUE(waitForStartupDone());
    window = waitForDriverWindow(driver->processId());
    ASSERT_TRUE(window);
    ASSERT_TRUE(EnvelopeClient().sendText(window, MSG_COMMAND_TEXT, 0, "IW 7 'Studio' 12"));
  }
};

using HostileLockSave = HostileFiles;

// What another program leaves at the lock file's temporary name. Each case makes it and
// then undoes it, so that the test's root can be removed.
struct Planted {
  const char* name;
  void (*make)(const std::string& fresh, const std::string& dat);
  void (*undo)(const std::string& fresh);
};

void removeFileOrFolder(const std::string& fresh) {
  SetFileAttributesA(fresh.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA((fresh + "\\inside").c_str());
  RemoveDirectoryA(fresh.c_str());
  DeleteFileA(fresh.c_str());
}

const Planted kPlanted[] = {
    {"read-only file",
     [](const std::string& fresh, const std::string&) {
       writeFileBytes(fresh, Bytes(10, 'x'));
       SetFileAttributesA(fresh.c_str(), FILE_ATTRIBUTE_READONLY);
     },
     removeFileOrFolder},
    {"folder with a file in it",
     [](const std::string& fresh, const std::string&) {
       CreateDirectoryA(fresh.c_str(), nullptr);
       writeFileBytes(fresh + "\\inside", Bytes(3, 'y'));
     },
     removeFileOrFolder},
    {"hard link to the data file",
     [](const std::string& fresh, const std::string& dat) {
       CreateHardLinkA(fresh.c_str(), dat.c_str(), nullptr);
     },
     removeFileOrFolder},
};

// Whatever sits at the temporary name, a lock change reaches the lock file, and no other
// file is written through that name.
TEST_F(HostileLockSave, SomethingPlantedAtTheTemporaryNameNeitherStopsTheSaveNorIsWritten) {
  HWND window = nullptr;
  ASSERT_NO_FATAL_FAILURE(startWithLocksAndAText(window));
  EnvelopeClient client;
  const auto dat = readFileBytes(root.datPath(DEVICE));
  ASSERT_TRUE(dat);
  const std::string fresh = root.lckPath(DEVICE) + ".new";
  int value = 0;
  for (const Planted& planted : kPlanted) {
    SCOPED_TRACE(planted.name);
    planted.make(fresh, root.datPath(DEVICE));
    ASSERT_NE(GetFileAttributesA(fresh.c_str()), INVALID_FILE_ATTRIBUTES);
    value = value == 1 ? 2 : 1;
    ASSERT_TRUE(client.sendText(window, MSG_COMMAND_TEXT, 0,
                                value == 1 ? "IL 7 13 13 1" : "IL 7 13 13 2"));
    const auto lck = readFileBytes(root.lckPath(DEVICE));
    ASSERT_TRUE(lck);
    ASSERT_EQ(lck->size(), static_cast<std::size_t>(SLOTS)) << contentSummary(root.lckPath(DEVICE));
    EXPECT_EQ((*lck)[12], value) << "the lock change did not reach the lock file";
    EXPECT_TRUE(readFileBytes(root.datPath(DEVICE)) == dat) << "the data file was written";
    planted.undo(fresh);
  }
  for (const std::string& line : driver->traceLines())
    EXPECT_EQ(line.find("Couldn't write index file"), std::string::npos) << line;
}

using HostileLogPath = HostileFiles;

// The log command never writes the driver's own files, named in any form the system
// opens them by: the long-path and device prefixes, trailing dots and spaces, the data
// stream's own name, or a hard link that another program made to the file.
TEST_F(HostileLogPath, OtherFormsOfTheOwnFilesAreNotWritten) {
  HWND window = nullptr;
  ASSERT_NO_FATAL_FAILURE(startWithLocksAndAText(window));
  EnvelopeClient client;
  const std::string dat = root.datPath(DEVICE);
  const std::string linked = root.dataDir() + "\\linked.txt";
  ASSERT_TRUE(CreateHardLinkA(linked.c_str(), dat.c_str(), nullptr));
  const auto before = readFileBytes(dat);
  const auto lck = readFileBytes(root.lckPath(DEVICE));
  ASSERT_TRUE(before && lck);
  const std::vector<std::string> spellings = {
      "\\\\?\\" + dat, "\\\\.\\" + dat, dat + ".", dat + " ",
      dat + ". .",     dat + "::$DATA", linked,    root.lckPath(DEVICE) + ".",
  };
  for (const std::string& path : spellings) {
    SCOPED_TRACE(path);
    for (const char* fresh : {"0", "1"})
      ASSERT_TRUE(client.sendText(window, MSG_COMMAND_TEXT, 0,
                                  std::string("IF 7 ") + fresh + " '" + path + "' 'x'"));
    EXPECT_TRUE(readFileBytes(dat) == before) << "the data file was written";
    EXPECT_TRUE(readFileBytes(root.lckPath(DEVICE)) == lck) << "the lock file was written";
  }
  DeleteFileA(linked.c_str());
}

}  // namespace
}  // namespace pellix::systest
