#include "shell/format.h"

#include <gtest/gtest.h>

namespace kovrane::shell {
namespace {

TEST(FormatText, Cases) {
  struct Case {
    std::string format;
    std::string expected;
  };
  // The conversions of the string table, and what a wrong translation must not break.
  const Case cases[] = {
      {"Error N%i.", "Error N-3."},
      {"%i/%i pages sent of %s", "-3/7 pages sent of file"},
      {"On %c : expected position:%3.2f mm", "On X : expected position:1.50 mm"},
      {"%4.3f|%6.2f", "1.500|  2.25"},
      {"100%% done %i", "100% done -3"},
      {"%d then %x then %05i", "-3 then 7 then 00001"},
      {"%ld and %lli", "-3 and 7"},
  };
  EXPECT_EQ(FormatText(cases[0].format, {-3}), cases[0].expected);
  EXPECT_EQ(FormatText(cases[1].format, {-3, 7, "file"}), cases[1].expected);
  EXPECT_EQ(FormatText(cases[2].format, {'X', 1.5}), cases[2].expected);
  EXPECT_EQ(FormatText(cases[3].format, {1.5, 2.25}), cases[3].expected);
  EXPECT_EQ(FormatText(cases[4].format, {-3}), cases[4].expected);
  EXPECT_EQ(FormatText(cases[5].format, {-3, 7, 1}), cases[5].expected);
  EXPECT_EQ(FormatText(cases[6].format, {-3, 7}), cases[6].expected);
}

TEST(FormatText, HostileFormatsNeverReachPrintfUnchecked) {
  struct Case {
    std::string format;
    std::string expected;
  };
  const Case cases[] = {
      {"%s and %s", "-3 and %s"},         // missing argument: kept as written
      {"%n%p", "%n%p"},                   // conversions we never honour
      {"%s", "-3"},                       // a number given to %s
      {"%*d", "%*d"},                     // width from an argument
      {"%99999d", "%99999d"},             // width beyond three digits
      {"end %", "end %"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatText(c.format, {-3}), c.expected) << c.format;
  EXPECT_EQ(FormatText("%i", {"text"}), "text");
  EXPECT_EQ(FormatText("%f", {"text"}), "text");
  EXPECT_EQ(FormatText("%s %s", {1.5, 'c'}), "1.500000 c");
  EXPECT_EQ(FormatText("no conversions", {1, 2, 3}), "no conversions");
  // Flags and precisions printf leaves undefined for the conversion are dropped.
  EXPECT_EQ(FormatText("%#08s|%.5c|%#i", {"ab", 'Z', 7}), "      ab|Z|7");
}

}  // namespace
}  // namespace kovrane::shell
