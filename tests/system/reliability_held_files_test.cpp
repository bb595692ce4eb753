// System tests of another program holding the driver's files exclusively for the whole start
// (a backup tool, a virus scanner): the driver never empties or shortens a file; it fails the
// start with its box and exit code 4, the file byte for byte as it was.
#include <gtest/gtest.h>

#include <string>

#include "harness/driver_test.h"
#include "harness/reliability_support.h"

namespace pellix::systest {
namespace {

// Opens `path` with no sharing at all, as a program that wants it to itself does.
HANDLE holdExclusively(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

class ReliabilityHeldFiles : public DriverTest {
 protected:
  // Holds `held` exclusively for the whole start of a driver with stored files: the box
  // `box` with the file's path, exit code 4, and the files as they were.
  void run(const std::string& held, const std::string& box) {
    Bytes data(SLOT_FILE_BYTES, 0);
    data[11 * 256] = 'k';
    writeFileBytes(root.datPath(DEVICE), data);
    Bytes locks(SLOTS, 0);
    locks[3] = 5;
    writeFileBytes(root.lckPath(DEVICE), locks);
    prepareIni({{"Device", "EnableLocks", "1"}});
    HANDLE file = holdExclusively(held);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    startDriver();
    ASSERT_TRUE(waitForMessageBox(driver->processId()));
    EXPECT_EQ(dismissErrorBox(), box + held + "'");
    EXPECT_EQ(waitForExitCode(), static_cast<DWORD>(EXIT_DATA_FILE_UNUSABLE));
    CloseHandle(file);
    EXPECT_TRUE(readFileBytes(root.datPath(DEVICE)) == data) << "the data file changed";
    EXPECT_TRUE(readFileBytes(root.lckPath(DEVICE)) == locks) << "the lock file changed";
  }
};

TEST_F(ReliabilityHeldFiles, DataFileHeldForTheWholeStartFailsItUntouched) {
  run(root.datPath(DEVICE), "Unable to create or open primary data file '");
}

TEST_F(ReliabilityHeldFiles, LockFileHeldForTheWholeStartFailsItUntouched) {
  run(root.lckPath(DEVICE), "Unable to open lock file '");
}

}  // namespace
}  // namespace pellix::systest
