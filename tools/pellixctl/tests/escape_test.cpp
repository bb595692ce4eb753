// The dump escaping of pellixctl: the documented example, every byte value through a round
// trip, and the malformed escapes that a restore must refuse.
#include "escape.h"

#include <gtest/gtest.h>

#include <string>

using pellix::tools::escapeSlotText;
using pellix::tools::unescapeSlotText;

TEST(DumpEscaping, TheDocumentedExample) {
  EXPECT_EQ(escapeSlotText("Studio\tA\\B\x01\xE9"), "Studio\\tA\\\\B\\x01\\xe9");
  EXPECT_EQ(escapeSlotText("\r\n\x1F\x7F ~"), "\\r\\n\\x1f\\x7f ~");
}

TEST(DumpEscaping, EveryByteRoundTripsAndTheLineStaysPrintable) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  const std::string escaped = escapeSlotText(all);
  for (unsigned char c : escaped) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << int(c);
  EXPECT_EQ(unescapeSlotText(escaped), all);
}

TEST(DumpEscaping, MalformedEscapesAreRefused) {
  for (const char* bad : {"end\\", "\\q", "\\x4", "\\x", "\\xg0", "a\\x0"})
    EXPECT_FALSE(unescapeSlotText(bad).has_value()) << bad;
  EXPECT_EQ(unescapeSlotText("\\x4A\\x4a"), "JJ");
}
