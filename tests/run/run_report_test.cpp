// The statistics of a run and the machining report written from them.
#include "run/run_report.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/program_dir.h"
#include "platform/scripted_ui_port.h"
#include "shell/string_table.h"
#include "support/temp_folder.h"

namespace kovrane::run {
namespace {

TEST(RunStatistics, RefusalsInARowStartAgainAtEachAcceptedFrame) {
  RunStatistics s;
  // 269 is the one code given twice, and it is the checksum refusal, hence the 2 below.
  for (int code : {269, 269, 273, 270, 272, 265, -299, 0}) s.CountRefusal(code);
  EXPECT_EQ(s.consecutive.checksum, 2);
  EXPECT_EQ(s.consecutive.unknown_error, 1);
  EXPECT_EQ(s.consecutive.time_out, 1);
  EXPECT_EQ(s.consecutive.unknown_order, 1);
  // An accepted frame clears the consecutive counts and leaves the cumulative ones. The next 269
  // therefore makes 1 in a row but 3 in all.
  s.CountAccepted(3);
  s.CountRefusal(269);
  EXPECT_EQ(s.consecutive.checksum, 1);
  EXPECT_EQ(s.consecutive.time_out, 0);
  EXPECT_EQ(s.cumulative.checksum, 3);
  EXPECT_EQ(s.cumulative.time_out, 1);
}

// Counts 0 to 4 have a bucket each, followed by 5-10, 11-50, 51-450 and 451 upwards. The cases
// stand on both sides of the wider limits, and -1 must land in bucket 0 and not index before the
// array.
TEST(RunStatistics, BufferHistogramBuckets) {
  struct Case {
    int pending;
    int bucket;
  };
  const Case cases[] = {{0, 0},  {1, 1},  {4, 4},   {5, 5},   {10, 5},  {11, 6},
                        {50, 6}, {51, 7}, {450, 7}, {451, 8}, {511, 8}, {-1, 0}};
  for (const Case& c : cases) {
    RunStatistics s;
    s.CountAccepted(c.pending);
    // Comparing the whole array also catches a frame counted in a second bucket.
    std::array<int, 9> expected{};
    expected[static_cast<std::size_t>(c.bucket)] = 1;
    EXPECT_EQ(s.buffer_histogram, expected) << c.pending;
  }
}

TEST(RunStatistics, ReportTextInItsExactForm) {
  RunStatistics s;
  for (int code : {269, 270, 273, 272}) s.CountRefusal(code);
  // Ends the first row of refusals. With the eight acceptances further down, pending counts fall
  // once into each of the nine buckets, so the buffer line shows 1 everywhere.
  s.CountAccepted(0);
  s.CountRefusal(270);
  s.broken_replies = 2;
  s.reply_checksum_errors = 1;
  for (int pending : {1, 2, 3, 4, 7, 20, 100, 500}) s.CountAccepted(pending);
  // The only refusal after the last acceptance, so the consecutive line has a single 1, under
  // number 2. The cumulative line has 2 there, from both 269s.
  s.CountRefusal(269);
  // The error in the heading is the 270 passed as last argument, not the 269 counted last.
  EXPECT_EQ(FormatRunStatistics(s, 1000, 120, 100, 270),
            "\nTRAMES : total :1000, envoyées :120, effectuées :100\n\n\t\t\t\t   Erreur:270\n\n"
            "Nb Erreurs suivies\t1:0\t2:1\t3:0\t4:0\t5:0\t6:0\n"
            "\t\t\t\t   Nb Erreurs cumulées\t1:1\t2:2\t3:0\t4:2\t5:0\t6:1\t7:2\t299:1\n"
            "\t\t\t\t   Rapport buffer\t0:1\t1:1\t2:1\t3:1\t4:1\t5-10:1\t11-50:1\t51-450:1"
            "\t451-511:1\n");
}

class RunReportFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(platform::SetProgramDirectory(folder_.path().string()), 0); }
  // The program directory is set outside the fixture and would outlast it, so it is reset here,
  // before folder_ is destroyed.
  void TearDown() override { platform::SetProgramDirectory(""); }

  test::TempFolder folder_;
  // Declared before scoped_, which refers to it: members are destroyed in reverse order, so the
  // port outlives its registration.
  platform::ScriptedUiPort ui_;
  platform::ScopedUi scoped_{ui_};
};

TEST_F(RunReportFile, ReplacesTheFileWithTheStatisticsThenTheEventLog) {
  const std::string path = folder_.File(kRunReportFile);
  // A report is already there, and the comparison of the whole file fails if any of it is kept or
  // the new text is appended to it.
  test::WriteFileBytes(path, "an older and longer report\n\n\n");
  EXPECT_EQ(WriteRunReport("\nTRAMES ...\n", std::string(kIndicationsStart) + "\nPause\n"), 0);
  EXPECT_EQ(test::ReadFileBytes(path), "\nTRAMES ...\nIndications\nPause\n");
  EXPECT_TRUE(ui_.messages().empty());
}

TEST_F(RunReportFile, AFileThatCannotBeOpenedIsShownWithItsPath) {
  // Opening a directory for writing as a file fails without any change of permissions. The call
  // must then return 221 and show one message carrying the full path.
  std::filesystem::create_directory(folder_.File(kRunReportFile));  // a folder in its place
  EXPECT_EQ(WriteRunReport("text", kIndicationsStart), 221);
  ASSERT_EQ(ui_.messages().size(), 1u);
  EXPECT_EQ(ui_.messages()[0].text,
            shell::FormatString(30320, {platform::ProgramDirectory() + kRunReportFile}));
}

}  // namespace
}  // namespace kovrane::run
