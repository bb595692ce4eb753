// Keys set in the text of an INI file as the settings' write-back sets them: every other line
// keeps its bytes, a key's own line gets its value, a missing key goes to the end of its section
// and a missing section to the end of the file; a text that cannot be kept whole is refused.
#include "driver/ini_text.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

using Keys = std::vector<platform::ProfileKey>;

TEST(IniText, KeysAreSetAndEveryOtherLineKept) {
  struct Case {
    const char* name;
    std::string text;
    Keys keys;
    std::string expected;
  };
  const Case cases[] = {
      {"no file yet", "", {{"Device", "Name", "Device 5"}}, "[Device]\r\nName=Device 5\r\n"},
      {"a key added at its section's end, before a blank line and the next section",
       "; kept\r\n[Device]\r\nEnableLocks=1\r\n\r\n[Security]\r\nAccess=ALL\r\n",
       {{"Device", "Name", "Device 5"}},
       "; kept\r\n[Device]\r\nEnableLocks=1\r\nName=Device 5\r\n\r\n[Security]\r\nAccess=ALL\r\n"},
      {"a value replaced on its own line, in any case and with blanks",
       "[device]\r\n  name = x \r\nEnableLocks=1\r\n", {{"Device", "Name", "Device 5"}},
       "[device]\r\nName=Device 5\r\nEnableLocks=1\r\n"},
      {"a key of the same name in another section is left",
       "[Other]\r\nName=keep\r\n[Device]\r\n", {{"Device", "Name", "Device 5"}},
       "[Other]\r\nName=keep\r\n[Device]\r\nName=Device 5\r\n"},
      {"a missing section at the end; LF line ends kept", "[Device]\nEnableLocks=1\n",
       {{"Security", "Access", "ALL"}}, "[Device]\nEnableLocks=1\n[Security]\nAccess=ALL\n"},
      {"a last line without its line end", "[Device]\r\nEnableLocks=1",
       {{"Device", "StartupMode", "TXRX"}}, "[Device]\r\nEnableLocks=1\r\nStartupMode=TXRX\r\n"},
      {"several keys in order", "[Device]\r\n",
       {{"Device", "Name", "Device 5"}, {"Device", "EnableLocks", "0"}},
       "[Device]\r\nName=Device 5\r\nEnableLocks=0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = iniTextWithKeys(c.text, c.keys);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.expected);
  }
}

TEST(IniText, TextsThatCannotBeKeptWholeAreRefused) {
  for (const std::string& text :
       {std::string("\xFF\xFE[\0D\0", 6), std::string("\xFE\xFF\0[", 4), std::string("[Device]\0x", 10)}) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_FALSE(iniTextWithKeys(text, {{"Device", "Name", "x"}}));
  }
}

}  // namespace
}  // namespace pellix
