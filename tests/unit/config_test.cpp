// DEV_NNN.INI reading and completing, and the folder rules.
#include <gtest/gtest.h>

#include "driver/config.h"
#include "driver_fixture.h"

namespace pellix::testing {
namespace {

// Drives loadConfiguration() and the path functions against the fake world of DriverTest. A test
// puts keys into the fake INI profile, loads, then compares DriverState, the recorded profile
// writes and the trace lines. SetUp of the base class has to run first, because it resets the
// world and sets iniPath. The device number 7 then has to match the dev_007.ini in that path, and
// it comes back in the default name and the window title. Tests that load several times clear the
// profile and the recorded writes between loads.
class ConfigTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    state().deviceNumber = 7;
    state().mainWindow = 0x40;
    state().traceEnabled = 1;
  }
  // Appends to the section and replaces nothing, so a test that sets the same key again clears the
  // profiles first.
  void preset(const std::string& section, const std::string& key, const std::string& value) {
    world().profiles[iniPath][section].emplace_back(key, value);
  }
  // Gives each recorded write as Section/Key=value in the order made, for example
  // "Device/EnableLocks=0", so one comparison covers both content and order.
  std::vector<std::string> writtenKeys() const {
    std::vector<std::string> keys;
    for (const auto& w : world().profileWrites) keys.push_back(w.section + "/" + w.key + "=" + w.value);
    return keys;
  }
};

TEST_F(ConfigTest, FirstStartWritesEveryDefaultInOrder) {
  loadConfiguration();
  EXPECT_EQ(writtenKeys(), (std::vector<std::string>{
                               "Device/Name=Device 7", "Device/SecondaryDATFilePath=NONE",
                               "Device/DefaultDriverMode=INTERNAL", "Device/StartupMode=TXRX",
                               "Device/GoRXOnlyOnExternalFail=1", "Device/EnableLocks=0",
                               "Security/Access=ALL"}));
  for (const auto& w : world().profileWrites) EXPECT_EQ(w.path, iniPath);
  const DriverState& s = state();
  EXPECT_EQ(s.secondaryPath, "NONE");
  EXPECT_EQ(s.defaultDriverMode, 1);
  EXPECT_EQ(s.startupMode, MODE_TXRX);
  EXPECT_EQ(s.goRxOnlyOnExternalFail, 1);
  EXPECT_FALSE(s.locksEnabled);
  EXPECT_EQ(traceTexts(), std::vector<std::string>{"ALL"});
  // The title was set on window 0x40, the handle given in SetUp, and shows the device number
  // padded to three digits.
  EXPECT_EQ(world().titles[0x40], "ID_007 - Starting - V" + std::string(PELLIX_TEST_VERSION));
}

// The first load leaves its defaults in the profile, so the second finds the Device keys present
// and leaves them alone. Access is different: the value ALL is written back even when it was read
// from the file.
TEST_F(ConfigTest, SecondStartRewritesOnlyAccess) {
  loadConfiguration();
  world().profileWrites.clear();
  // The folder layout is remembered in the state; clearing the flag makes the second load decide
  // it again, as a new start would.
  state().configLayoutDecided = false;
  loadConfiguration();
  EXPECT_EQ(writtenKeys(), std::vector<std::string>{"Security/Access=ALL"});
}

// A write-back that cannot be made (a full disk) writes no key, is traced, and leaves the values
// read in force: a present EnableLocks=1 stays on.
TEST_F(ConfigTest, FailedWriteBackChangesNoSettingAndIsTraced) {
  preset("Device", "EnableLocks", "1");
  world().profileWriteFails = true;
  loadConfiguration();
  EXPECT_TRUE(world().profileWrites.empty());
  EXPECT_TRUE(state().locksEnabled);
  EXPECT_EQ(traceTexts(), (std::vector<std::string>{
                              "ALL", "Couldn't write configuration file '" + iniPath +
                                         "' - There is not enough space on the disk"}));
}

// The two mode keys depend on a capital first letter: E gives 2 and R gives 1, while other text,
// lower case included, falls to 1 and 2 respectively. The numeric key skips leading blanks and
// stops at the first non-digit, so " 12x" gives 12 and "abc" gives 0. An empty value counts as
// present: GoRXOnlyOnExternalFail becomes 0 and not its default of 1.
TEST_F(ConfigTest, ValuesAreReadByTheirFirstCharacterOrLeadingNumber) {
  struct Case {
    const char* key;
    const char* value;
    // A pointer to member lets one table check different int fields of the state.
    int DriverState::*field;
    int expected;
  } cases[] = {
      {"DefaultDriverMode", "EXTERNAL", &DriverState::defaultDriverMode, 2},
      {"DefaultDriverMode", "External", &DriverState::defaultDriverMode, 2},
      {"DefaultDriverMode", "E", &DriverState::defaultDriverMode, 2},
      {"DefaultDriverMode", "external", &DriverState::defaultDriverMode, 1},
      {"DefaultDriverMode", "INTERNAL", &DriverState::defaultDriverMode, 1},
      {"DefaultDriverMode", "", &DriverState::defaultDriverMode, 1},
      {"StartupMode", "RXONLY", &DriverState::startupMode, 1},
      {"StartupMode", "Rx", &DriverState::startupMode, 1},
      {"StartupMode", "rxonly", &DriverState::startupMode, 2},
      {"StartupMode", "TXRX", &DriverState::startupMode, 2},
      {"StartupMode", "", &DriverState::startupMode, 2},
      {"GoRXOnlyOnExternalFail", "0", &DriverState::goRxOnlyOnExternalFail, 0},
      {"GoRXOnlyOnExternalFail", "abc", &DriverState::goRxOnlyOnExternalFail, 0},
      {"GoRXOnlyOnExternalFail", "2", &DriverState::goRxOnlyOnExternalFail, 2},
      {"GoRXOnlyOnExternalFail", " 12x", &DriverState::goRxOnlyOnExternalFail, 12},
      {"GoRXOnlyOnExternalFail", "", &DriverState::goRxOnlyOnExternalFail, 0},
  };
  for (const auto& c : cases) {
    world().profiles.clear();
    // Defaults for the other keys are written in each round. Without this, the StartupMode default
    // written during the first case would fail the later StartupMode cases.
    world().profileWrites.clear();
    preset("Device", c.key, c.value);
    loadConfiguration();
    EXPECT_EQ(state().*c.field, c.expected) << c.key << "=" << c.value;
    for (const auto& w : world().profileWrites) EXPECT_NE(w.key, c.key) << "present key rewritten";
  }
}

// Only a leading 1 switches locks on, so "10" does and "yes" does not. The text "-1" is treated
// like an absent key and gets the default 0 written over it, while an empty value stays as it is.
TEST_F(ConfigTest, EnableLocksLooksAtOneCharacterAndMinusOneCountsAsMissing) {
  struct Case {
    const char* value;
    bool enabled;
    bool writtenBack;
  } cases[] = {{"1", true, false}, {"10", true, false}, {"0", false, false},
               {"yes", false, false}, {"", false, false}, {"-1", false, true}};
  for (const auto& c : cases) {
    world().profiles.clear();
    world().profileWrites.clear();
    preset("Device", "EnableLocks", c.value);
    loadConfiguration();
    EXPECT_EQ(state().locksEnabled, c.enabled) << c.value;
    EXPECT_EQ(world().profileValue(iniPath, "Device", "EnableLocks"),
              c.writtenBack ? "0" : c.value);
  }
}

// Marks the length limit: two characters are replaced by the default name, three are kept.
TEST_F(ConfigTest, ShortNameIsReplacedAndLongNameKept) {
  preset("Device", "Name", "AB");
  loadConfiguration();
  EXPECT_EQ(world().profileValue(iniPath, "Device", "Name"), "Device 7");
  world().profiles.clear();
  preset("Device", "Name", "ABC");
  loadConfiguration();
  EXPECT_EQ(world().profileValue(iniPath, "Device", "Name"), "ABC");
}

// An empty path is a valid value and does not turn into the default NONE. Longer text is cut, so
// 300 characters leave 255.
TEST_F(ConfigTest, SecondaryPathKeepsAnyTextButMinusOne) {
  preset("Device", "SecondaryDATFilePath", "");
  loadConfiguration();
  EXPECT_EQ(state().secondaryPath, "");
  world().profiles.clear();
  preset("Device", "SecondaryDATFilePath", std::string(300, 'p'));
  loadConfiguration();
  EXPECT_EQ(state().secondaryPath, std::string(255, 'p')) << "cut to 255";
}

// The write-back goes by the text as read, before capitals are applied: "all" is traced as ALL but
// is not written back.
TEST_F(ConfigTest, AccessIsTracedInCapitalsAndOnlyAllIsWrittenBack) {
  struct Case {
    const char* value;
    const char* traced;
    bool writtenBack;
  } cases[] = {{"ALL", "ALL", true}, {"all", "ALL", false}, {"1-10,20", "1-10,20", false}};
  for (const auto& c : cases) {
    world().profiles.clear();
    world().profileWrites.clear();
    // traceTexts() goes through all the lines collected so far, so lines from the previous case
    // would spoil the comparison.
    world().debugLines.clear();
    preset("Security", "Access", c.value);
    loadConfiguration();
    EXPECT_EQ(traceTexts(), std::vector<std::string>{c.traced});
    bool written = false;
    for (const auto& w : world().profileWrites) written |= w.key == "Access";
    EXPECT_EQ(written, c.writtenBack) << c.value;
  }
}

// With CC_ROOT set, the INI file lies under config\system and its name is put in lower case; data
// files keep their capitals. The root is CC_ROOT, then CC_SYSTEM, each followed by a backslash,
// with "." in place of a variable that is not set.
TEST_F(ConfigTest, PathRulesWithAndWithoutCcRoot) {
  world().environment["CC_ROOT"] = "C:\\cc";
  EXPECT_EQ(systemRoot(), "C:\\cc\\studio1\\");
  EXPECT_EQ(configFilePath("DEV_007.INI"), "C:\\cc\\studio1\\config\\system\\dev_007.ini");
  EXPECT_EQ(dataFilePath("DEV_007.DAT"), "C:\\cc\\studio1\\data\\DEV_007.DAT");
  EXPECT_EQ(dataFilePath("DEV_007.LCK"), "C:\\cc\\studio1\\data\\DEV_007.LCK");

  // The layout is decided once: removing CC_ROOT later keeps the config folder rule.
  world().environment.erase("CC_ROOT");
  // The root itself is read afresh and falls back to ".", while config\system and the lower case
  // stay from the earlier decision.
  EXPECT_EQ(configFilePath("DEV_007.INI"), ".\\studio1\\config\\system\\dev_007.ini");

  // Starts over without a remembered layout, so the next call decides with CC_ROOT absent and puts
  // the INI file directly in the system folder.
  resetWorld();
  world().environment["CC_SYSTEM"] = "studio1";
  EXPECT_EQ(configFilePath("DEV_007.INI"), ".\\studio1\\DEV_007.INI") << "capitals kept";
  EXPECT_EQ(dataFilePath("DEV_007.DAT"), ".\\studio1\\data\\DEV_007.DAT");
  world().environment.erase("CC_SYSTEM");
  EXPECT_EQ(systemRoot(), ".\\.\\");
}

// The root from SetUp is a folder under /tmp, so the path has no drive letter.
TEST_F(ConfigTest, LoadUsesItsOwnPathUnchangedUnderARootWithoutAColon) {
  // A root without a colon: the INI path built once is what every read and write uses.
  loadConfiguration();
  for (const auto& w : world().profileWrites) EXPECT_EQ(w.path, iniPath);
}

}  // namespace
}  // namespace pellix::testing
