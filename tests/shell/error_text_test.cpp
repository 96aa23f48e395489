/*
 * Checks the text produced for an error code, and above all the composite text of code 285, which
 * is put together from the controller's state. A fake controller registered as the fault source
 * supplies the fault word, the piston input and the FPGA error number, and counts the queries
 * made. Most composite tests set that state, ask for the text, then split it into sixteen values
 * and check them by place. The source is a shared registration, so whoever replaces it has to put
 * the previous one back.
 */
#include "shell/error_text.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/scripted_ui_port.h"
#include "shell/string_table.h"

namespace kovrane::shell {
namespace {

// Stands in for the controller link; counts the queries so a test sees which were made.
class FakeController : public ControllerFaultSource {
 public:
  std::uint16_t fault_word = 0;
  // 255 means that no piston input is configured, so by default the composite makes no input
  // query.
  int piston_input = 255;
  std::optional<std::uint32_t> inputs;  // unset: the query fails
  std::optional<int> fpga_error;
  int input_queries = 0, fpga_queries = 0;

  std::uint16_t FaultWord() override { return fault_word; }
  int PistonInput() override { return piston_input; }
  int ReadInputWord(std::uint32_t* word) override {
    ++input_queries;
    // A failed query returns a nonzero code and leaves the output untouched, so the caller has to
    // go by the return value.
    if (!inputs) return 283;
    *word = *inputs;
    return 0;
  }
  int ReadFpgaError(int* number) override {
    ++fpga_queries;
    if (!fpga_error) return 283;
    *number = *fpga_error;
    return 0;
  }
};

class ErrorTextTest : public ::testing::Test {
 protected:
  // The previous source is kept and put back in TearDown, since controller_ is destroyed with the
  // fixture and a registration left behind would point to a dead object.
  void SetUp() override { previous_ = SetControllerFaultSource(&controller_); }
  void TearDown() override { SetControllerFaultSource(previous_); }

  // The sixteen values placed in the composite, read back through the table's own text.
  std::vector<std::string> Values(const std::string& composite) {
    std::vector<std::string> values;
    // Skips the heading line. Without any line break, npos + 1 wraps to 0, which the loop
    // condition takes as nothing to read, and the list stays empty.
    std::size_t line_start = composite.find('\n') + 1;
    while (line_start != 0 && line_start < composite.size()) {
      std::size_t end = composite.find('\n', line_start);
      if (end == std::string::npos) end = composite.size();
      const std::string line = composite.substr(line_start, end - line_start);
      // The last " : " is the separator, so an earlier one inside a label does no harm. A line
      // without it, such as the FPGA text, is a value as a whole.
      const std::size_t colon = line.rfind(" : ");
      values.push_back(colon == std::string::npos ? line : line.substr(colon + 3));
      line_start = end + 1;
    }
    return values;
  }

  FakeController controller_;
  ControllerFaultSource* previous_ = nullptr;
};

TEST_F(ErrorTextTest, PlainCodes) {
  struct Case {
    int code;
    std::string expected;
  };
  // Negative codes share the communication text, and codes without a text of their own get the
  // bare number. 2147483647 is the largest int, so adding any positive text base to it would
  // overflow.
  const Case cases[] = {
      {-3, "Error N-3. An error occurred when communicating."},
      {-299, "Error N-299. An error occurred when communicating."},
      {144, "Error N144."},
      {99999, "Error N99999."},
      {2147483647, "Error N2147483647."},
      {241, "Error N 241: bad checksum(4 times)."},
      {136, "Erreur N°136 : The machine is in the tool changer area !"},
  };
  for (const Case& c : cases) EXPECT_EQ(TexteErreur(c.code), c.expected) << c.code;
  EXPECT_EQ(controller_.input_queries + controller_.fpga_queries, 0);
}

TEST_F(ErrorTextTest, ResetControllerGivesText263InsteadOfTheComposite) {
  // Bit 7 alone selects text 263. With 0x0281, which is bits 9, 7 and 0, the other faults must not
  // be hidden behind that text.
  controller_.fault_word = 0x0080;
  EXPECT_EQ(TexteErreur(285), LoadString(30263));
  controller_.fault_word = 0x0281;  // bit 9 as well: the composite again
  controller_.fpga_error = 4;
  EXPECT_NE(TexteErreur(285), LoadString(30263));
}

TEST_F(ErrorTextTest, DoorAloneGivesYesAfterTheDoorTextAndNoElsewhere) {
  controller_.fault_word = 0x0001;
  const std::string text = TexteErreur(285);
  EXPECT_NE(text.find("The door has been opened : YES\n"), std::string::npos) << text;
  const std::vector<std::string> values = Values(text);
  ASSERT_EQ(values.size(), 16u) << text;
  // Starts at 1 because place 1, the door, was checked above. Index 10 is the FPGA text, which is
  // a sentence and not YES or NO.
  for (std::size_t i = 1; i < values.size(); ++i) {
    EXPECT_EQ(values[i], i == 10 ? "No FPGA error." : "NO") << "place " << i + 1;
  }
  EXPECT_EQ(controller_.fpga_queries, 0);  // no FPGA fault: the number is not asked for
}

TEST_F(ErrorTextTest, EachFaultBitLandsInItsPlace) {
  // fault bit -> place (1-based) among the sixteen values
  const std::pair<int, std::size_t> bits[] = {{0, 1},   {1, 2},   {2, 3},   {3, 4},  {4, 5},
                                              {5, 6},   {6, 7},   {8, 9},   {10, 12}, {11, 13},
                                              {12, 14}, {13, 15}, {14, 16}};
  // Up to bit 6 the place is the bit plus 1. The piston at place 8 has no bit, and the FPGA text
  // at place 11 follows bit 9, so from bit 10 on the place is the bit plus 2. Bits 7 and 9 are
  // left out: the first alone gives another text, the second leads to a query, and both have their
  // own tests.
  for (const auto& [bit, place] : bits) {
    controller_.fault_word = static_cast<std::uint16_t>(1u << bit);
    const std::vector<std::string> values = Values(TexteErreur(285));
    ASSERT_EQ(values.size(), 16u);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i == 7 || i == 10) continue;  // piston and FPGA text are not fault bits
      EXPECT_EQ(values[i], i + 1 == place ? "YES" : "NO") << "bit " << bit << " place " << i + 1;
    }
  }
}

TEST_F(ErrorTextTest, PistonInputIsActiveLow) {
  struct Case {
    int input;
    std::optional<std::uint32_t> inputs;
    std::string expected;
    int queries;
  };
  // Input n is bit n - 6 of the word, so 6 to 37 cover bits 0 to 31. Input 40 would be bit 34, and
  // is answered as undefined without a query.
  const Case cases[] = {
      {255, 0u, "NO", 0},                  // not configured: nothing is read
      {6, 0xFFFFFFFEu, "YES", 1},          // input 6 is bit 0, low = active
      {6, 0x00000001u, "NO", 1},
      {37, 0x7FFFFFFFu, "YES", 1},         // the last input, bit 31
      {9, std::nullopt, "Undefined.", 1},  // the query failed
      {40, 0u, "Undefined.", 0},           // not an input of the word
  };
  for (const Case& c : cases) {
    // Assigning a fresh object resets the state and the query counters, while the address
    // registered in SetUp stays valid.
    controller_ = FakeController();
    controller_.fault_word = 0x0040;
    controller_.piston_input = c.input;
    controller_.inputs = c.inputs;
    const std::vector<std::string> values = Values(TexteErreur(285));
    ASSERT_EQ(values.size(), 16u);
    EXPECT_EQ(values[7], c.expected) << "input " << c.input;
    EXPECT_EQ(values[6], "YES");  // the spindle bit beside it
    EXPECT_EQ(controller_.input_queries, c.queries) << "input " << c.input;
  }
}

TEST_F(ErrorTextTest, FpgaErrorNumberIsReadOnlyWithTheFpgaBit) {
  struct Case {
    std::optional<int> number;
    std::string expected;
  };
  // Numbers without a text, here 9 and -1, give the generic form, and a failed query gives
  // "Undefined." so that it cannot be mistaken for number 0, no error.
  const Case cases[] = {{0, "No FPGA error."},
                        {5, "BAD CHECKSUM DETECTED BY FPGA"},
                        {8, "UNEXPECTED FPGA VERSION."},
                        {9, "Error N9."},
                        {-1, "Error N-1."},
                        {std::nullopt, "Undefined."}};
  for (const Case& c : cases) {
    controller_ = FakeController();
    controller_.fault_word = 0x0200;
    controller_.fpga_error = c.number;
    const std::vector<std::string> values = Values(TexteErreur(285));
    ASSERT_EQ(values.size(), 16u);
    // Place 10 reports bit 9 itself and place 11 the number behind it, so the fault still reads
    // YES when its number cannot be fetched.
    EXPECT_EQ(values[9], "YES");
    EXPECT_EQ(values[10], c.expected);
    // One query in every case, the failed one included: it is not repeated.
    EXPECT_EQ(controller_.fpga_queries, 1);
  }
}

TEST(ErrorTextShow, ShowsTheTextWithTheErrorIconAndOk) {
  platform::ScriptedUiPort port;
  platform::ScopedUi ui(port);
  EXPECT_EQ(TexteErreur(-3, true), "Error N-3. An error occurred when communicating.");
  // The text is returned in both cases, but with false nothing is shown, which is why the port
  // holds a single message.
  EXPECT_EQ(TexteErreur(241, false), "Error N 241: bad checksum(4 times).");
  const auto shown = port.messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Error N-3. An error occurred when communicating.");
  EXPECT_EQ(shown[0].caption, "Error");
  EXPECT_EQ(shown[0].buttons, platform::MessageButtons::kOk);
  EXPECT_EQ(shown[0].icon, platform::MessageIcon::kError);
}

TEST(ErrorTextWithoutController, CompositeReadsAsNoFault) {
  ControllerFaultSource* previous = SetControllerFaultSource(nullptr);
  const std::string text = TexteErreur(285);
  // Put back before the checks, so that later tests find the source they expect whatever the
  // outcome here.
  SetControllerFaultSource(previous);
  EXPECT_NE(text.find("The door has been opened : NO\n"), std::string::npos);
  EXPECT_NE(text.find("\nNo FPGA error.\n"), std::string::npos);
}

}  // namespace
}  // namespace kovrane::shell
