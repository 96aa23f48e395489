// The ISO to TLX converter on real files: the exact TLX bytes of each rule of the conversion,
// the report's texts, the errors that stop a conversion, the review loop and the progress.
#include "files/iso_converter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "platform/scripted_ui_port.h"
#include "shell/wait_bar.h"
#include "support/store_fixture.h"
#include "tlx_bytes.h"

namespace kovrane::files {
namespace {

using tlx::testing::Bytes;
using tlx::testing::Cat;
using tlx::testing::F32;

// Mask bits of the axis block: first byte X Y Z A B C R, second byte U V W I J K.
constexpr std::uint8_t X = 0x40, Y = 0x20, Z = 0x10, A = 0x08, R = 0x01;
// These bits belong to the second mask byte, which exists only when the first one has 0x80 set.
// The 2 in the names keeps them from being combined with the first-byte bits, where 0x08 already
// means A.
constexpr std::uint8_t I2 = 0x08, J2 = 0x04, K2 = 0x02;

// The values must come in the order of the mask bits from high to low, one for each bit set;
// nothing here checks that the two agree. Move(1, X | Y, {10, 10}) gives 1, 0x60 and the two
// encoded floats. An arc given by its radius also uses this form, because R is a first-byte bit.
Bytes Move(std::uint8_t code, std::uint8_t mask, std::initializer_list<float> values) {
  Bytes bytes = {code, mask};
  for (const float value : values) bytes = Cat({bytes, F32(value)});
  return bytes;
}
// An axis block with two mask bytes: 0x80 in the first announces the second. Arc(3, X | Y, I2 | J2
// | K2, ...) starts 3, 0xE0, 0x0E. With mask1 at 0 the first byte is 0x80 alone, as for a full
// circle whose end point does not change. First-byte values precede those of the second byte.
Bytes Arc(std::uint8_t code, std::uint8_t mask1, std::uint8_t mask2,
          std::initializer_list<float> values) {
  Bytes bytes = {code, static_cast<std::uint8_t>(mask1 | 0x80), mask2};
  for (const float value : values) bytes = Cat({bytes, F32(value)});
  return bytes;
}
// The length is one byte counting bytes, not characters, so a text may have at most 255; the cast
// would wrap a longer one and the expected bytes would be wrong.
Bytes Text(std::uint8_t code, const std::string& text) {
  Bytes bytes = {code, static_cast<std::uint8_t>(text.size())};
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}
Bytes Comment(const std::string& text) { return Text(4, text); }
// The frame around the quoted text takes 29 bytes in UTF-8, where é counts as two, which leaves
// 226 for the text in a full 255-byte comment.
Bytes Ignored(const std::string& text) {
  return Comment("[ Commande ISO \"" + text + "\" ignorée. ]");
}
Bytes Feed(float feed) { return Cat({{5}, F32(feed)}); }
// Both numbers are 16-bit with the low byte first: Label(10, 0) is 13, 10, 0, 0, 0. An N word
// gives sub-number 0, and the G14 case expects the same block again with sub-number 1.
Bytes Label(std::uint16_t block, std::uint16_t sub) {
  return {13, static_cast<std::uint8_t>(block), static_cast<std::uint8_t>(block >> 8),
          static_cast<std::uint8_t>(sub), static_cast<std::uint8_t>(sub >> 8)};
}
// kStart and kEnd enclose a non-stop section of feed moves. They have no operands, so a misplaced
// one shifts the bytes that follow it in a comparison.
const Bytes kStart = {14}, kEnd = {15}, kEndOfProgram = {8};

// "For the command ..." (string 200) as the report and the ignored-command comment quote it.
std::string Ignored200(const std::string& word, const std::string& line, const std::string& error,
                       const std::string& rest) {
  // `word` is the command as the converter understood it, not necessarily as typed: "G91X5" is
  // reported as G1, the mode in force. `line` is the whole line without blanks, and `rest` is the
  // unconverted tail; when that is empty the two quotes stay, with nothing between them.
  return "For the command : '" + word + "' of block '" + line + "' : " + error +
         " All the bloc part which follow this command '" + rest + "' is ignored.";
}

// These texts are compared byte for byte, both in the report and inside the TLX comments, so their
// wording and punctuation are part of what the tests fix.
const std::string kNotUsed = "Command not used.";
const std::string kErr278 = "Error N 278: Incorrect parameter for this command.";
const std::string kErr388 = "Error N 388: No digits for a value.";
const std::string kErr390 = "Error N 390: Relative move without a start point.";
const std::string kErr392 = "Error N 392: No parameters defined after the G command.";

// Records what it was shown and answers from a queue (accepting when it runs out).
class ScriptedReviewer : public IsoReportReviewer {
 public:
  // The summary is copied before an answer is chosen, so a test can count the reviews whatever was
  // answered. Answers are used front to back. Accepting on an empty queue also ends a review loop
  // that asks more often than the test planned.
  ReportReview Review(const IsoConversionSummary& summary) override {
    shown.push_back(summary);
    if (answers.empty()) return {ReportDecision::kAccept, {}};
    ReportReview review = answers.front();
    answers.erase(answers.begin());
    return review;
  }
  // One entry for each review; it stays empty when a conversion had nothing to report.
  std::vector<IsoConversionSummary> shown;
  std::vector<ReportReview> answers;
};

class IsoConverterTest : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The report goes into the test's own folder instead of the program directory, and a reviewer
    // is set because a conversion with remarks is declined with 389 when there is none.
    options_.report_path = Path("report.txt");
    options_.reviewer = &reviewer_;
  }

  std::string Path(const std::string& name) const { return temp_.File(name); }

  std::string WriteIso(const std::string& text, const std::string& name = "prog.iso") {
    // The file is written through folder_ but returned through temp_, so both must lead to the
    // same place. Calls that keep the default name share one prog.iso, which is the file Header()
    // names.
    test::WriteFileBytes(folder_ / name, text);
    return Path(name);
  }

  // Converts `text` into prog.tlx; returns the result and the TLX bytes in *tlx.
  int Convert(const std::string& text, Bytes* tlx) {
    // The TLX file is read back whatever the result, so the caller has to check the returned code
    // before trusting the bytes.
    const int result = ConvertIsoToTlx(WriteIso(text), Path("prog.tlx"), options_, &summary_);
    const std::string bytes = test::ReadFileBytes(Path("prog.tlx"));
    tlx->assign(bytes.begin(), bytes.end());
    return result;
  }

  std::string Report() const { return test::ReadFileBytes(options_.report_path); }
  // This always names prog.iso. A test that converts another file has to spell the heading out,
  // including the two blanks before the arrow.
  std::string Header() const {
    return "ISO Conversion  -> TLX of the file " + Path("prog.iso") + " :\n\n";
  }
  static std::string Summary(int remarks, int errors) {
    return "\nISO Conversion -> TLX : " + std::to_string(remarks) + " Quote(s), " +
           std::to_string(errors) + " error(s).\n";
  }
  static std::string Quote(int line, const std::string& text, const std::string& message) {
    return "Quote on line " + std::to_string(line) + " : " + text + "\n  --> " + message + "\n\n";
  }
  static std::string Error(int line, const std::string& text, const std::string& message) {
    // `text` is the line as the converter holds it: blanks removed and letters in upper case, so
    // "N10 G1 X5 (note" appears as "N10G1X5(note" here.
    return "ERROR ---- ERROR ---- ERROR ---- ERROR ---- ERROR ---- ERROR in the line " +
           std::to_string(line) + " : " + text + "\n  --> " + message + "\n\n";
  }

  // The port is declared before the scope that refers to it, so it is built first and destroyed
  // last. Swapping the two would leave the scope holding a port that no longer exists.
  platform::ScriptedUiPort port_;
  platform::ScopedUi scoped_{port_};
  ScriptedReviewer reviewer_;
  IsoConversionOptions options_;
  IsoConversionSummary summary_;
};

struct Case {
  const char* what;
  std::string iso;
  // The complete file, including the closing end-of-program command, so that extra or missing
  // commands fail too.
  Bytes tlx;
};

// Programs without remarks or errors: the TLX bytes, and no review.
TEST_F(IsoConverterTest, ConvertsEachRule) {
  const Case cases[] = {
      {"two feed moves: automatic non-stop section", "G1X10Y10\nX20\n",
       Cat({kStart, Move(1, X | Y, {10, 10}), Move(1, X, {20}), kEnd, kEndOfProgram})},
      {"one feed move: no section", "G1X10\n", Cat({Move(1, X, {10}), kEndOfProgram})},
      {"a single feed move between rapids", "G0X0Y0\nG1Z-1\nG0Z5\n",
       Cat({Move(0, X | Y, {0, 0}), Move(1, Z, {-1}), Move(0, Z, {5}), kEndOfProgram})},
      {"rapids are written at once", "G0X1\nX2\n",
       Cat({Move(0, X, {1}), Move(0, X, {2}), kEndOfProgram})},
      {"relative after a known start", "G90X0\nG91X5\n",
       Cat({kStart, Move(1, X, {0}), Move(1, X, {5}), kEnd, kEndOfProgram})},
      {"only the changed coordinate", "G1X10\nG1X10Y5\n",
       Cat({kStart, Move(1, X, {10}), Move(1, Y, {5}), kEnd, kEndOfProgram})},
      {"an unchanged move writes nothing", "G1X10\nX10\n", Cat({Move(1, X, {10}), kEndOfProgram})},
      {"inches: X scaled, A not", "G70G1X1A1\n", Cat({Move(1, X | A, {25.4f, 1}), kEndOfProgram})},
      {"inches: the feed too", "G70F10G1X1\nG71X2\n",
       Cat({kStart, Feed(254), Move(1, X, {25.4f}), Move(1, X, {2}), kEnd, kEndOfProgram})},
      {"blanks, case and unprintables", " g 1\tx 1 . 5\r\n",
       Cat({Move(1, X, {1.5f}), kEndOfProgram})},
      {"number conversion stops at what does not fit", "G1X1,5Y-.5Z1.2.3\n",
       Cat({Move(1, X | Y | Z, {1, -0.5f, 1.2f}), kEndOfProgram})},
      {"arc with a radius", "G2X10Y0R5\n", Cat({Move(2, X | Y | R, {10, 0, 5}), kEndOfProgram})},
      {"arc with centre and pitch", "G3X10Y0I5J0K1\n",
       Cat({Arc(3, X | Y, I2 | J2 | K2, {10, 0, 5, 0, 1}), kEndOfProgram})},
      {"I and J stay absolute under G91", "G0X10Y10\nG91G2X5Y0I15J10\n",
       Cat({Move(0, X | Y, {10, 10}), Arc(2, X, I2 | J2, {15, 15, 10}), kEndOfProgram})},
      {"a full circle keeps its centre", "G0X10Y0\nG2X10Y0I5J0\n",
       Cat({Move(0, X | Y, {10, 0}), Arc(2, 0, I2 | J2, {5, 0}), kEndOfProgram})},
      {"G28 alone", "G28\n", Cat({{20, 0x10, 20, 0x60, 20, 0x08}, kEndOfProgram})},
      {"G28 with letters", "G28XY\n", Cat({{20, 0x60}, kEndOfProgram})},
      {"G28 forgets the position", "G0X1\nG28Z\nG0X1\n",
       Cat({Move(0, X, {1}), {20, 0x10}, Move(0, X, {1}), kEndOfProgram})},
      {"labels from N words", "N10G1X1\nN20X2\nX3\nN30X4\n",
       Cat({Label(10, 0), kStart, Move(1, X, {1}), Move(1, X, {2}), Label(30, 0),
            Move(1, X, {3}), Move(1, X, {4}), kEnd, kEndOfProgram})},
      {"G14 and G15", "N5\nG14G1X1\nX2\nG15\n",
       Cat({Label(5, 0), Label(5, 1), kStart, Move(1, X, {1}), Move(1, X, {2}), kEnd,
            kEndOfProgram})},
      {"G16: no automatic section", "G16G1X1\nX2\n",
       Cat({Move(1, X, {1}), Move(1, X, {2}), kEndOfProgram})},
      {"a feed goes before its move", "G1X1\nF100X2\n",
       Cat({kStart, Move(1, X, {1}), Feed(100), Move(1, X, {2}), kEnd, kEndOfProgram})},
      {"a feed after the move on its line", "G1X1F100\nX2\n",
       Cat({kStart, Feed(100), Move(1, X, {1}), Move(1, X, {2}), kEnd, kEndOfProgram})},
      {"dwell", "G4F5\n", Cat({{251, 5}, kEndOfProgram})},
      {"dwell flushes the pending move", "G1X1\nG4F2.9\n",
       Cat({Move(1, X, {1}), {251, 2}, kEndOfProgram})},
      {"spindle", "M3\nM4\nM5\nM6\n", Cat({{250, 1, 250, 2, 250, 0}, kEndOfProgram})},
      {"tool and speed forget the position and the mode", "G0X1\nT2\nX1\nS1000\nX1\n",
       Cat({Move(0, X, {1}), {7, 2, 0}, Move(1, X, {1}), {6, 0xE8, 0x03}, Move(1, X, {1}),
            kEndOfProgram})},
      {"program number", "%12\n", Cat({{18, 12, 0, 0, 0}, kEndOfProgram})},
      {"program text ends the line", "G0X1:ab c/d\n", Cat({Move(0, X, {1}), Text(19, "ABC/D"),
                                                          kEndOfProgram})},
      {"comment on a line", "G0X1(a (b) c)Y2\n",
       Cat({Move(0, X, {1}), Comment("(a (b) c)"), Move(0, Y, {2}), kEndOfProgram})},
      {"a comment across two lines", "(open\nclose)G0X0\n",
       Cat({Comment("(open"), Comment("close)"), Move(0, X, {0}), kEndOfProgram})},
      {"a comment across three lines", "G0X1(a\nb\nc)\n",
       Cat({Comment("G0X1(a"), Comment("b"), Comment("c)"), kEndOfProgram})},
      {"block delete ignores the rest", "G0X1/G0X2\n", Cat({Move(0, X, {1}), kEndOfProgram})},
      {"M02 ends the program", "G1X1\nM2G0X3\nG0X5\n", Cat({Move(1, X, {1}), kEndOfProgram})},
      {"no line feed at the end", "G0X1", Cat({Move(0, X, {1}), kEndOfProgram})},
      {"an empty file", "", kEndOfProgram},
      {"a longest line", "/" + std::string(1997, 'A') + "   \nG0X1\n",
       Cat({Move(0, X, {1}), kEndOfProgram})},
  };
  for (const Case& c : cases) {
    // The reviewer lives for the whole test, so a review from an earlier case would otherwise fail
    // the later ones.
    reviewer_.shown.clear();
    Bytes tlx;
    EXPECT_EQ(Convert(c.iso, &tlx), 0) << c.what;
    EXPECT_EQ(tlx, c.tlx) << c.what;
    // The report is printed on failure because it names the remark or error that caused the
    // review.
    EXPECT_TRUE(reviewer_.shown.empty()) << c.what << "\n" << Report();
  }
}

TEST_F(IsoConverterTest, ScaleFactorMultipliesEveryCoordinate) {
  // Unlike the inch conversion, the scale also applies to angles: A90 becomes 180 and the radius 3
  // becomes 6. The feed stays at 100.
  options_.scale_factor = 2;
  Bytes tlx;
  ASSERT_EQ(Convert("G1X10A90F100\nG2X1Y1R3\n", &tlx), 0);
  EXPECT_EQ(tlx, Cat({kStart, Feed(100), Move(1, X | A, {20, 180}), Move(2, X | Y | R, {2, 2, 6}),
                      kEnd, kEndOfProgram}));
}

TEST_F(IsoConverterTest, UnitsAtTheStartComeFromTheSettings) {
  // With the metric setting at 0 the first X1 is read as one inch, 25.4 mm; G71 then switches to
  // millimetres, and X1 counts as a change from 25.4.
  ASSERT_EQ(config::WriteInt(config::settings::kModeMetrique, 0), 0);
  Bytes tlx;
  ASSERT_EQ(Convert("G0X1\nG71X1\n", &tlx), 0);
  EXPECT_EQ(tlx, Cat({Move(0, X, {25.4f}), Move(0, X, {1}), kEndOfProgram}));
}

// Errors on a word: reported with string 200, written as an ignored-command comment, and the
// rest of the line is not converted; the next line is.
TEST_F(IsoConverterTest, WordErrors) {
  // The expected file is `before`, the ignored-command comment, then `after`, so the struct also
  // fixes where the comment lands among the commands.
  struct ErrorCase {
    const char* what;
    std::string iso;
    int line_number;  // of the error
    Bytes before;  // TLX commands written before the error's comment
    std::string word, line, error, rest;
    Bytes after;
  };
  const ErrorCase cases[] = {
      {"relative before any position", "G91X5\nG90X1\n", 1, {}, "G1", "G91X5", kErr390, "",
       Cat({Move(1, X, {1}), kEndOfProgram})},
      {"I without J", "G2X10Y0I5\nG0X1\n", 1, {}, "G", "G2X10Y0I5", kErr278, "",
       Cat({Move(0, X, {1}), kEndOfProgram})},
      {"A in an arc", "G2X10A1R5\n", 1, {}, "G2", "G2X10A1R5", kErr278, "", kEndOfProgram},
      {"a linear move with R", "G1X10R5\n", 1, {}, "G1", "G1X10R5", kErr278, "", kEndOfProgram},
      {"G1 alone", "G1\n", 1, {}, "G1", "G1", kErr392, "", kEndOfProgram},
      {"G0 not followed by an axis word", "G0F100X1\n", 1, {}, "G0", "G0F100X1", kErr392,
       "F100X1", kEndOfProgram},
      {"G4 without F", "G4P5\n", 1, {}, "G4", "G4P5",
       "Erreur N°150 : The G command must be followed by an F.\n Sample G4F5 for a wait of 5 "
       "seconds.",
       "P5", kEndOfProgram},
      {"unknown G", "G17X1\n", 1, {}, "G17", "G17X1", kNotUsed, "X1", kEndOfProgram},
      {"unknown M flushes first", "G1X1\nM30X\n", 2, Move(1, X, {1}), "M30", "M30X", kNotUsed, "X",
       kEndOfProgram},
      {"unknown letter", "G0X1Q5\n", 1, Move(0, X, {1}), "Q", "G0X1Q5", kNotUsed, "Q5",
       kEndOfProgram},
      {"a value without digits", "G0XY1\n", 1, {}, "X", "G0XY1", kErr388, "Y1", kEndOfProgram},
      {"number characters without a digit", "G0Z-2\nG1X1.2.3.4Y..5Z-.-\n", 2,
       Move(0, Z, {-2}), "Y", "G1X1.2.3.4Y..5Z-.-", kErr388, "..5Z-.-", kEndOfProgram},
      {"a sign alone", "G0X1Z-\n", 1, {}, "Z", "G0X1Z-", kErr388, "-", kEndOfProgram},
      {"a program number without a digit", "%.\n", 1, {}, "%", "%.", kErr388, ".",
       kEndOfProgram},
      {"too many digits", "G0X123456789012345678901\n", 1, {}, "X", "G0X123456789012345678901",
       "Error N 387: Too many digits for a value.", "123456789012345678901", kEndOfProgram},
      {"G28 with a letter beyond A", "G28XB\n", 1, {}, "G28", "G28XB", kErr278, "B",
       Cat({{20, 0x10, 20, 0x60, 20, 0x08}, kEndOfProgram})},
  };
  for (const ErrorCase& c : cases) {
    reviewer_.shown.clear();
    Bytes tlx;
    // These errors do not fail the conversion: 0 comes back because the reviewer accepts.
    EXPECT_EQ(Convert(c.iso, &tlx), 0) << c.what;
    // One text serves both the TLX comment and the report, so the two cannot drift apart.
    const std::string text = Ignored200(c.word, c.line, c.error, c.rest);
    EXPECT_EQ(tlx, Cat({c.before, Ignored(text), c.after})) << c.what;
    EXPECT_EQ(Report(), Header() + Error(c.line_number, c.line, text) +
                            Summary(0, 1))
        << c.what;
    ASSERT_EQ(reviewer_.shown.size(), 1u) << c.what;
    EXPECT_EQ(reviewer_.shown[0].errors, 1) << c.what;
  }
}

// Lines inside an open comment are comments; a file that ends inside one is an error, reported
// on the line where that comment began.
TEST_F(IsoConverterTest, AFileEndingInsideACommentIsAnError) {
  struct OpenCase {
    const char* what;
    std::string iso;
    int line_number;
    std::string line;
    Bytes tlx;
  };
  // The opening line is quoted without its blanks, but the lines after it keep theirs, as "G1 X6"
  // does. Inside the comment an empty line still gives a comment of length 0, and M2 does not end
  // the program.
  const OpenCase cases[] = {
      {"the last line", "G0X1\n(never closed\n", 2, "(never closed",
       Cat({Move(0, X, {1}), Comment("(never closed"), kEndOfProgram})},
      {"the lines after it", "N10 G1 X5 (note\nG1 X6\n\nM2\n", 1, "N10G1X5(note",
       Cat({Comment("N10G1X5(note"), Comment("G1 X6"), Comment(""), Comment("M2"),
            kEndOfProgram})},
      {"no line feed at the end", "G0X1\nG0X2(a", 2, "G0X2(a",
       Cat({Move(0, X, {1}), Comment("G0X2(a"), kEndOfProgram})},
      {"a comment closed, then another left open", "(a)\n(b\nc\n", 2, "(b",
       Cat({Comment("(a)"), Comment("(b"), Comment("c"), kEndOfProgram})},
  };
  for (const OpenCase& c : cases) {
    reviewer_.shown.clear();
    Bytes tlx;
    EXPECT_EQ(Convert(c.iso, &tlx), 0) << c.what;
    // Unlike an error on a word, this one adds no ignored-command comment to the TLX file; only
    // the report tells of it.
    EXPECT_EQ(tlx, c.tlx) << c.what;
    EXPECT_EQ(Report(), Header() + Error(c.line_number, c.line, "Error N 252: Comment not ended.") +
                            Summary(0, 1))
        << c.what;
    ASSERT_EQ(reviewer_.shown.size(), 1u) << c.what;
    EXPECT_EQ(reviewer_.shown[0].errors, 1) << c.what;
  }
}

// A long line with an error: its quote in the comment is cut to fit one command, and the
// conversion goes on.
TEST_F(IsoConverterTest, IgnoredCommandCommentOfALongLineIsCut) {
  const std::string line = "G0X1Q5" + std::string(200, '0');
  Bytes tlx;
  ASSERT_EQ(Convert(line + "\n", &tlx), 0);
  // The first four characters, "G0X1", were converted, so the ignored part starts at Q.
  const std::string text = Ignored200("Q", line, kNotUsed, line.substr(4));
  // The cut keeps the closing frame whole: 16 bytes before the text, 226 of the text and 13 after
  // it make 255. The report below still holds the full text.
  const std::string comment = "[ Commande ISO \"" + text.substr(0, 226) + "\" ignorée. ]";
  ASSERT_EQ(comment.size(), 255u);
  EXPECT_EQ(tlx, Cat({Move(0, X, {1}), Comment(comment), kEndOfProgram}));
  EXPECT_EQ(Report(), Header() + Error(1, line, text) + Summary(0, 1));
}

TEST_F(IsoConverterTest, RemarksAndTheirTexts) {
  Bytes tlx;
  // F200 replaces F100 because no move came between them, so a single Feed(200) is expected. The
  // two S remarks also put a comment in the TLX file, while those for F200 and "%" appear in the
  // report alone.
  ASSERT_EQ(Convert("S0\nF100\nF200\nG1X1\n%\nS-5\n", &tlx), 0);
  const std::string spindle = "Spindle Speed 0 tr/min unexpected.";
  // "%" does not flush: the move waits until S.
  EXPECT_EQ(tlx, Cat({Ignored(spindle), {6, 0, 0}, {18, 0, 0, 0, 0}, Feed(200), Move(1, X, {1}),
                      Ignored("Spindle Speed -5 tr/min unexpected."), {6, 0, 0},
                      kEndOfProgram}));
  EXPECT_EQ(Report(),
            Header() + Quote(1, "S0", spindle) + Quote(3, "F200", "Two successive speed.") +
                Quote(5, "%",
                      "Ths program start command have not any number associated. We give it "
                      "the number 0") +
                Quote(6, "S-5", "Spindle Speed -5 tr/min unexpected.") + Summary(4, 0));
  ASSERT_EQ(reviewer_.shown.size(), 1u);
  EXPECT_EQ(reviewer_.shown[0].remarks, 4);
  EXPECT_EQ(reviewer_.shown[0].errors, 0);
  // Six lines were typed; the seventh is the M02 that ends a program which has none of its own.
  EXPECT_EQ(reviewer_.shown[0].lines, 7);
  EXPECT_EQ(reviewer_.shown[0].report_path, options_.report_path);
}

// Out-of-range operands are held at the ends of their fields rather than wrapped.
TEST_F(IsoConverterTest, IntegerOperandsStayInTheirRange) {
  Bytes tlx;
  // Each value passes the end of its field: S and N hold at 65535, T at 0 and the one-byte dwell
  // at 255. Wrapping would have turned 70000 into 4464 and 300 into 44.
  ASSERT_EQ(Convert("S70000\nT-1\nG4F300\nN99999999999\n", &tlx), 0);
  EXPECT_EQ(tlx, Cat({{6, 0xFF, 0xFF, 7, 0, 0, 251, 255}, Label(0xFFFF, 0), kEndOfProgram}));
}

// Errors of the line reader end the program at their line; the rest is converted as usual.
TEST_F(IsoConverterTest, ReaderErrorsEndTheProgram) {
  struct ReaderCase {
    const char* what;
    std::string iso;
    std::string line;  // as read when the error came
    std::string error;
  };
  // One character more than the reader keeps; the line it reports therefore has 1998.
  const std::string a1999(1999, 'A');
  const ReaderCase cases[] = {
      {"a line longer than the reader allows", "G1X1\n" + a1999 + "\nG1X2\n", a1999.substr(1),
       "Error N° 302 : ISO Line too long."},
      {"a closing bracket outside comments", "G1X1\nG0)X5\nG1X2\n", "G0",
       "Error N 386: End bracket not expected."},
  };
  for (const ReaderCase& c : cases) {
    Bytes tlx;
    EXPECT_EQ(Convert(c.iso, &tlx), 0) << c.what;
    // The move of the first line was still pending when the error came and is written all the
    // same; the G1X2 after the bad line is never converted.
    EXPECT_EQ(tlx, Cat({Move(1, X, {1}), kEndOfProgram})) << c.what;
    // The converter adds its own ". File processing not ended." to the error text, so a text that
    // already ends in a point shows two.
    EXPECT_EQ(Report(), Header() + Error(2, c.line, c.error + ". File processing not ended.") +
                            Summary(0, 1))
        << c.what;
    EXPECT_EQ(summary_.lines, 2) << c.what;
  }
}

TEST_F(IsoConverterTest, ReadErrorIsReportedAndTheFileEnded) {
  // A directory can be opened like a file but not read, which gives a read error without a damaged
  // disk.
  std::filesystem::create_directory(folder_ / "folder.iso");
  ASSERT_EQ(ConvertIsoToTlx(Path("folder.iso"), Path("prog.tlx"), options_), 0);
  EXPECT_EQ(test::ReadFileBytes(Path("prog.tlx")), "\x08");
  EXPECT_EQ(Report(), "ISO Conversion  -> TLX of the file " + Path("folder.iso") + " :\n\n" +
                          Error(1, "", "Error N 222: Error reading the file.. File processing "
                                       "not ended.") +
                          Summary(0, 1));
}

// Errors that stop the conversion: the message 188 with the error's text, and 389.
TEST_F(IsoConverterTest, FatalErrorsShowTheirMessage) {
  // With its brackets the comment has 257 bytes, two more than the length byte of a text command
  // can state.
  const std::string comment = "(" + std::string(255, 'c') + ")";
  const std::string text = "G0X1\n" + comment + "\n";
  EXPECT_EQ(ConvertIsoToTlx(WriteIso(text), Path("prog.tlx"), options_), 389);
  EXPECT_EQ(ConvertIsoToTlx(WriteIso("G0X1\n"), "/dev/full", options_), 389);
  const auto messages = port_.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, "Erroe converting file " + Path("prog.iso") +
                                  " \nin tlx at the line 2 and at block :\n " + comment +
                                  ".\n\nError N 328: The file cannot be opened, or a text is too "
                                  "long for one command.");
  EXPECT_EQ(messages[0].icon, platform::MessageIcon::kError);
  EXPECT_EQ(messages[1].text, "Erroe converting file " + Path("prog.iso") +
                                  " \nin tlx at the line 2 and at block :\n M02.\n\nError N 223: "
                                  "Error writing the file.");
  // A conversion that stops this way never reaches the review.
  EXPECT_TRUE(reviewer_.shown.empty());
}

TEST_F(IsoConverterTest, OpenErrorsAreReturnedAsTheyAre) {
  // Here the caller gets the specific code and no message is shown, whereas a failure during the
  // conversion shows its message and returns 389.
  EXPECT_EQ(ConvertIsoToTlx(Path("missing.iso"), Path("prog.tlx"), options_), 236);
  EXPECT_EQ(ConvertIsoToTlx(WriteIso("G0X1\n"), Path("no/such/prog.tlx"), options_), 221);
  options_.report_path = Path("no/such/report.txt");
  EXPECT_EQ(ConvertIsoToTlx(WriteIso("G0X1\n"), Path("prog.tlx"), options_), 221);
  // The report file opens but cannot be written: that gives 223, not the 221 of a file that cannot
  // be created.
  options_.report_path = "/dev/full";
  EXPECT_EQ(ConvertIsoToTlx(WriteIso("G0X1\n"), Path("prog.tlx"), options_), 223);
  EXPECT_TRUE(port_.messages().empty());
}

TEST_F(IsoConverterTest, ReportDefaultsToTheProgramDirectory) {
  // Without this the default report would not land in the test's folder, where it is looked for
  // below.
  ASSERT_EQ(UseFolderAsProgramDirectory(), 0);
  const int result = ConvertIsoToTlx(WriteIso("S0\n"), Path("prog.tlx"), 1.0f);
  EXPECT_EQ(result, 389);  // no reviewer installed: declined
  // The report is complete even though the conversion was declined, because it is written before
  // the decision is asked.
  EXPECT_EQ(test::ReadFileBytes(Path(kIsoReportFileName)),
            Header() + Quote(1, "S0", "Spindle Speed 0 tr/min unexpected.") + Summary(1, 0));
}

TEST_F(IsoConverterTest, ReviewDecisions) {
  const std::string bad = WriteIso("G1X1Q\n");
  reviewer_.answers = {{ReportDecision::kCancel, {}}};
  EXPECT_EQ(ConvertIsoToTlx(bad, Path("prog.tlx"), options_), 389);
  // The TLX file is written either way.
  EXPECT_EQ(test::ReadFileBytes(Path("prog.tlx")).back(), '\x08');

  reviewer_.answers = {{ReportDecision::kAccept, {}}};
  EXPECT_EQ(ConvertIsoToTlx(bad, Path("prog.tlx"), options_), 0);

  // A corrected file is converted again from a fresh state, with a new report.
  const std::string fixed = WriteIso("G70\nG1X2\n", "fixed.iso");
  reviewer_.shown.clear();
  // One answer is enough: the corrected program has no remarks, so it is not shown and the count
  // below stays at 1.
  reviewer_.answers = {{ReportDecision::kConvertSaved, fixed}};
  IsoConversionSummary summary;
  EXPECT_EQ(ConvertIsoToTlx(WriteIso("G70G1X1Q\n"), Path("prog.tlx"), options_, &summary), 0);
  EXPECT_EQ(reviewer_.shown.size(), 1u);
  // The summary describes the last conversion, with the corrected file's path, and nothing of the
  // first run's error.
  EXPECT_EQ(summary.iso_path, fixed);
  EXPECT_EQ(summary.errors, 0);
  // Two inches are 50.8 mm; nothing of the first run's move to 25.4 remains in the file.
  const Bytes expected = Cat({Move(1, X, {50.8f}), kEndOfProgram});
  EXPECT_EQ(test::ReadFileBytes(Path("prog.tlx")), std::string(expected.begin(), expected.end()));
  EXPECT_EQ(Report(), "ISO Conversion  -> TLX of the file " + fixed + " :\n\n" + Summary(0, 0));
}

// The percentage of the ISO file read goes to the wait bar as each line is converted.
TEST_F(IsoConverterTest, ReportsProgressToTheWaitBar) {
  // The wait bar's timer is fired by hand around the conversion, so the recorded progress does not
  // depend on how fast the machine runs.
  shell::SetWaitBarTickPeriod(0);
  shell::ChangeIndication("Converting");
  shell::WaitBarStart();
  shell::FireWaitBarTimer();
  Bytes tlx;
  // The percentage counts bytes: 6 of 12 is 50 after the first line, 12 of 12 is 100 after the
  // second.
  const int result = Convert("G0X10\nG0X20\n", &tlx);  // 12 bytes, the first line 6
  shell::FireWaitBarTimer();
  shell::PumpMessages();
  shell::WaitBarStop();
  shell::DeleterBarrePatientez(true);
  // The period is shared by the whole process and is put back for the tests that follow. The
  // result is checked only afterwards, since a failed ASSERT returns at once and would skip this.
  shell::SetWaitBarTickPeriod(shell::kWaitBarTickMs);
  ASSERT_EQ(result, 0);

  std::vector<std::string> progress;
  for (const std::string& line : port_.wait_bar()) {
    // rfind with position 0 tests for the prefix. The lines that show or hide the bar share it but
    // carry no percentage.
    if (line.rfind("progress ", 0) == 0 && line != "progress shown" && line != "progress hidden") {
      progress.push_back(line);
    }
  }
  EXPECT_EQ(progress, (std::vector<std::string>{"progress 0", "progress 50", "progress 100",
                                                 "progress 0"}));
}

}  // namespace
}  // namespace kovrane::files
