// The command tokenizer: how a command's parameters are split into commandFields.
#include "commands/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/text.h"
#include "test_platform.h"

namespace pellix::testing {
namespace {

// Checks how parseCommandFields splits a command's text into the entries of state().commandFields,
// read back through commandField as pairs of text and number. A test fills the ten entries with a
// marker, parses, then compares the entries the count covers, and in some tests those behind them,
// which must still hold the marker. The entries outlive a parse, so the marker has to be set again
// before the next one; the fixture resets the world between tests.
struct Field {
  std::string text;
  int value;
  bool operator==(const Field&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Field& f) {
  return out << "'" << f.text << "' (" << f.value << ")";
}

// Both ends are included and entries count from 1. The text is read up to its first NUL, so bytes
// behind that are not compared.
std::vector<Field> fields(int from, int to) {
  std::vector<Field> out;
  for (int k = from; k <= to; ++k)
    out.push_back({commandField(k).text.data(), commandField(k).value});
  return out;
}

// Fills all ten entries with a marker, so that an entry a parse must not touch shows.
void markAllFields() {
  for (auto& f : state().commandFields) {
    copyBounded(f.text, "old");
    f.value = 99;
  }
}

class TokenizerTest : public ::testing::Test {
 protected:
  void SetUp() override { resetWorld(); }
};

TEST_F(TokenizerTest, WorkedExamples) {
  // Blanks in a row separate once. A closing quote ends its field and the rest up to the next
  // blank is dropped, so 'it''s' gives it; a quote inside a bare word, as in ab'c, is an ordinary
  // character. The number comes from the leading digits: 12abc gives 12, x9 gives 0. In IW5 'x' 3
  // the command word is IW5, so x is field 1.
  struct Case {
    const char* text;
    int count;
    std::vector<Field> expected;
  } cases[] = {
      {"IW 5 'Studio 1 Live' 12", 3, {{"5", 5}, {"Studio 1 Live", 0}, {"12", 12}}},
      {"IP 5 1 10 77", 4, {{"5", 5}, {"1", 1}, {"10", 10}, {"77", 77}}},
      {"IQ 5  3   4 9", 4, {{"5", 5}, {"3", 3}, {"4", 4}, {"9", 9}}},
      {"IP 5 1", 4, {{"5", 5}, {"1", 1}, {"", 0}, {"", 0}}},
      {"IW 5 '' 7", 3, {{"5", 5}, {"", 0}, {"7", 7}}},
      {"IW 5 'it''s' 3", 3, {{"5", 5}, {"it", 0}, {"3", 3}}},
      {"IW 5 'abc'def 7", 3, {{"5", 5}, {"abc", 0}, {"7", 7}}},
      {"IW 5 ab'c 7", 3, {{"5", 5}, {"ab'c", 0}, {"7", 7}}},
      {"IW 005 ' lead' 0012", 3, {{"005", 5}, {" lead", 0}, {"0012", 12}}},
      {"IP 5 +4 x9 12abc", 4, {{"5", 5}, {"+4", 4}, {"x9", 0}, {"12abc", 12}}},
      {"IW5 'x' 3", 3, {{"x", 0}, {"3", 3}, {"", 0}}},
      {"IP 5 1 2 3 4 5 6", 4, {{"5", 5}, {"1", 1}, {"2", 2}, {"3", 3}}},
      {"IW 5 'abc", 3, {{"5", 5}, {"abc", 0}, {"", 0}}},
      // Beyond the worked examples: only the blank separates, a tab is an ordinary
      // character; short texts and trailing blanks give empty entries.
      {"IP 5\t1 2", 3, {{"5\t1", 5}, {"2", 2}, {"", 0}}},
      {"IP -3 ' 7'", 2, {{"-3", -3}, {" 7", 7}}},
      {"IP 5   ", 3, {{"5", 5}, {"", 0}, {"", 0}}},
      {"IP ", 2, {{"", 0}, {"", 0}}},
      {"IP", 2, {{"", 0}, {"", 0}}},
      {"", 2, {{"", 0}, {"", 0}}},
  };
  for (const auto& c : cases) {
    markAllFields();
    parseCommandFields(c.text, c.count);
    EXPECT_EQ(fields(1, c.count), c.expected) << c.text;
  }
}

TEST_F(TokenizerTest, CountDecidesWhichEntriesAreWrittenAndTheRestKeepTheirContent) {
  for (int count = 1; count <= 10; ++count) {
    SCOPED_TRACE(count);
    markAllFields();
    // Twelve fields are given, more than the ten entries, so even a count of 10 leaves some
    // unread. Entry k must hold 10 + k: entry 3 is 13.
    parseCommandFields("IP 11 12 13 14 15 16 17 18 19 20 21 22", count);
    for (int k = 1; k <= count; ++k)
      EXPECT_EQ(fields(k, k)[0], (Field{std::to_string(10 + k), 10 + k}));
    for (int k = count + 1; k <= 10; ++k) EXPECT_EQ(fields(k, k)[0], (Field{"old", 99})) << k;

    // The first parse has overwritten entries up to count; without new markers its leftovers would
    // pass for this parse's work.
    markAllFields();
    parseCommandFields("IP 11", count);  // runs out of fields: the rest up to count is emptied
    EXPECT_EQ(fields(1, 1)[0], (Field{"11", 11}));
    for (int k = 2; k <= count; ++k) EXPECT_EQ(fields(k, k)[0], (Field{"", 0})) << k;
    for (int k = count + 1; k <= 10; ++k) EXPECT_EQ(fields(k, k)[0], (Field{"old", 99})) << k;
  }
}

TEST_F(TokenizerTest, LongFieldsAreKeptUpTo259CharactersAndNeverOverflow) {
  const std::string exact(259, 'a');
  const std::string tooLong = "7" + std::string(299, 'b');  // 300 characters
  // The blank lies inside the kept part: 150 c, the blank and 108 d make 259.
  const std::string quotedLong = std::string(150, 'c') + " " + std::string(149, 'd');  // 300
  struct Case {
    std::string text;
    std::vector<Field> expected;
  } cases[] = {
      {"IW " + exact + " 12", {{exact, 0}, {"12", 12}, {"", 0}}},
      {"IW '" + exact + "' 12", {{exact, 0}, {"12", 12}, {"", 0}}},
      // The rest of a cut field is dropped, and the next field is found after it.
      {"IW " + tooLong + " 12", {{tooLong.substr(0, 259), 7}, {"12", 12}, {"", 0}}},
      {"IW '" + quotedLong + "' 12 x", {{quotedLong.substr(0, 259), 0}, {"12", 12}, {"x", 0}}},
      {"IW 5 '" + quotedLong, {{"5", 5}, {quotedLong.substr(0, 259), 0}, {"", 0}}},
  };
  for (const auto& c : cases) {
    markAllFields();
    parseCommandFields(c.text.c_str(), 3);
    EXPECT_EQ(fields(1, 3), c.expected) << c.text.size();
    // Index 259 is the place just behind the longest text, so the terminator must stand there.
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(commandField(k).text[259], '\0');
    EXPECT_EQ(fields(4, 4)[0], (Field{"old", 99})) << "the next entry is not overrun";
  }
}

}  // namespace
}  // namespace pellix::testing
