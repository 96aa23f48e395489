/*
 * Runs the settings store against a real file: typed reads and writes, import and export, damaged
 * or oversized files, and several processes at once. A read falls back to a default when the store
 * has no value, and a write merges into what the file holds at that moment, with a separate .lock
 * file keeping writers apart. ForgetStoreCache stands for a restart, and forked children call it
 * before they write so as not to work from the parent's memory. Complaints about the file arrive
 * in `reports_`, and the bytes complained about are kept beside it as .damaged.
 */
#include "config/settings_store.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <random>

#include "config/settings.h"
#include "shell/error_codes.h"
#include "support/store_fixture.h"

namespace kovrane::config {
namespace {

using test::StoreTest;

using namespace settings;

TEST_F(StoreTest, EmptyProfileGivesTheDefaultsAndWritesNothing) {
  EXPECT_EQ(ReadInt(kModeMetrique), 1);
  EXPECT_EQ(ReadInt(kOptimiserActif), 1);
  EXPECT_EQ(ReadInt(kGenerer), 0);
  EXPECT_EQ(ReadInt(kPourcentageFacteurEchelle), 100);
  EXPECT_EQ(ReadInt(kPortCom), 0);
  EXPECT_EQ(ReadInt(kAutoBaudRate), 38400);
  EXPECT_EQ(ReadText(kMotDePasse), "tromb");
  EXPECT_DOUBLE_EQ(ReadReal(kRapportReduction4emeAxe), 1.0);
  EXPECT_DOUBLE_EQ(ReadReal(kHystY), 0.3);
  // The extra argument picks one setting out of a numbered family, here number 3.
  EXPECT_EQ(ReadText(kDimAPiece, 3), "16");
  EXPECT_EQ(ReadText(kOutPath), "");
  // The Z origin's default is the machine's Z reference as "%f" would have stored it.
  EXPECT_DOUBLE_EQ(ReadRealOr(kOriginePieceAxe, 123.4567891, 2), 123.456789);
  EXPECT_DOUBLE_EQ(ReadReal(kOriginePieceAxe, 0), 0.0);
  // Checked after all the reads, since none of them may create the file.
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(StoreTest, WrittenValuesAreReadBackAfterARestart) {
  ASSERT_EQ(WriteInt(kModeMetrique, 0), 0);
  // The number becomes part of the stored name: axis 2 is written as OriginePieceAxe2.
  ASSERT_EQ(WriteReal(kOriginePieceAxe, -12.25, 2), 0);
  ASSERT_EQ(WriteInt(kOutilPresent, 1, 7), 0);
  ASSERT_EQ(WriteText(kLastMachiningFilePath, "/parts/a \"b\".tlx"), 0);
  EXPECT_EQ(WriteText(kOutPath, "/x"), 9);  // outside the profile: read only
  ForgetStoreCache();
  EXPECT_EQ(ReadInt(kModeMetrique), 0);
  // 99.0 would come back if the stored value were not found.
  EXPECT_DOUBLE_EQ(ReadRealOr(kOriginePieceAxe, 99.0, 2), -12.25);
  EXPECT_EQ(ReadInt(kOutilPresent, 7), 1);
  // Number 8 keeps its default: writing number 7 touches no neighbour.
  EXPECT_EQ(ReadInt(kOutilPresent, 8), 0);
  EXPECT_EQ(ReadText(kLastMachiningFilePath), "/parts/a \"b\".tlx");
  const std::string text = FileText();
  // A real is stored as text with six decimals, so -12.25 becomes "-12.250000", while an integer
  // is stored as a dword of eight hexadecimal digits.
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\marvolt\\Pellarin\\Kovrane\\PreferenceKVX3\\"
                      "ParamKVX1]\n\"OriginePieceAxe2\"=\"-12.250000\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"ModeMetrique\"=dword:00000000\n"), std::string::npos);
}

TEST_F(StoreTest, ChangesByAnotherWriterAreSeenAtOnce) {
  EXPECT_EQ(ReadInt(kPortCom), 0);
  // Another process replaces the file between two reads of ours.
  WriteFile(path_,
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\marvolt\\Pellarin\\Kovrane\\PreferenceKVX3\\Com]\n"
            "\"PortCom\"=dword:00000004\n");
  // ForgetStoreCache is deliberately not called: the read itself has to notice that the file was
  // replaced since the one before.
  EXPECT_EQ(ReadInt(kPortCom), 4);
  ASSERT_EQ(WriteInt(kAutoBaudRate, 19200), 0);  // merges with what the other wrote
  EXPECT_EQ(ReadInt(kPortCom), 4);
  EXPECT_EQ(ReadInt(kAutoBaudRate), 19200);
}

TEST(DecimalText, Cases) {
  // The number at the start of the text counts and the rest is ignored: "1.2.3" stops at the
  // second point and gives 1.2. A comma serves as a point, leading blanks are skipped, and a text
  // with no number gives 0.
  const std::pair<std::string, double> cases[] = {
      {"1.5", 1.5},   {"1,5", 1.5},   {"", 0.0},     {"12", 12.0},  {"-2.25", -2.25},
      {"  3.0", 3.0}, {"4abc", 4.0},  {"1.2.3", 1.2}, {"+7", 7.0},   {"abc", 0.0},
      {".5", 0.5},    {"100", 100.0}, {"-", 0.0},
  };
  for (const auto& [text, value] : cases) EXPECT_DOUBLE_EQ(ParseDecimalText(text), value) << text;
  // Here unsuitable characters are dropped instead of ending the number: "1 2" gives 12, "a1b.5"
  // gives 1.5, and the second point of "1.2.3" disappears to give 1.23. A minus counts even at the
  // end, so "5-" is -5. The two parsers are therefore not interchangeable.
  const std::pair<std::string, double> calibration_cases[] = {
      {"16", 16.0},   {"7,9", 7.9},     {"", 0.0},    {"8.15", 8.15}, {"1.2.3", 1.23},
      {"5-", -5.0},   {"-0.5", -0.5},   {"1 2", 12.0}, {"a1b.5", 1.5}, {"-", 0.0},
  };
  for (const auto& [text, value] : calibration_cases) {
    EXPECT_DOUBLE_EQ(ParseCalibrationText(text), value) << text;
  }
  EXPECT_EQ(FormatReal(0.2), "0.200000");
  EXPECT_EQ(FormatReal(-1.5), "-1.500000");
  EXPECT_EQ(FormatReal(123.4567891), "123.456789");
}

TEST_F(StoreTest, DamagedFileIsSetAsideReportedOnceAndDefaultsServe) {
  // The first text is binary, with an explicit length that keeps its NUL byte. The second has the
  // right header but breaks off inside a section name, and counts as damaged all the same.
  for (const std::string& damage : {std::string("\x7F" "ELF\x02\x01\x01\x00garbage", 16),
                                   std::string("REGEDIT4\n\n[HKEY_CURRENT_USER\\Soft")}) {
    reports_.clear();
    ForgetStoreCache();
    WriteFile(path_, damage);
    EXPECT_EQ(ReadInt(kModeMetrique), 1);
    EXPECT_EQ(ReadInt(kAutoBaudRate), 38400);
    // Two reads have been made by now, but only the first may report.
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_NE(reports_[0].find("is damaged"), std::string::npos);
    // The damaged file is moved away, not copied, which leaves the path free for a new store.
    EXPECT_FALSE(std::filesystem::exists(path_));
    std::ifstream aside(path_ + ".damaged", std::ios::binary);
    std::stringstream kept;
    kept << aside.rdbuf();
    EXPECT_EQ(kept.str(), damage);
    ASSERT_EQ(WriteInt(kModeMetrique, 0), 0);  // a fresh store from here on
    EXPECT_EQ(ReadInt(kModeMetrique), 0);
    EXPECT_EQ(reports_.size(), 1u);
    std::filesystem::remove(path_);
  }
}

// A file name may hold a line break, a quote, a backslash, control and non-UTF-8 bytes: it is
// stored as it is, and costs no other setting.
TEST_F(StoreTest, AnyTextIsStoredAndReadBackByteForByte) {
  // The literal is split after \x01 because "f" is a hexadecimal digit and would otherwise be read
  // as part of the escape.
  const std::string name = "/parts/a\nb\tc\"d\\e\x01" "f\xFF.tlx";
  ASSERT_EQ(WriteInt(kModeMetrique, 0), 0);
  ASSERT_EQ(WriteText(kLastMachiningFilePath, name), 0);
  ForgetStoreCache();
  EXPECT_EQ(ReadInt(kModeMetrique), 0);
  EXPECT_EQ(ReadText(kLastMachiningFilePath), name);
  EXPECT_NE(FileText().find("\"LastMachiningFilePath\"=\"/parts/a\\nb\\tc\\\"d\\\\e\\x01f\xFF.tlx\"\n"),
            std::string::npos)
      << FileText();
  EXPECT_TRUE(reports_.empty());
}

TEST_F(StoreTest, LinesThatCannotBeReadCostNoOtherValue) {
  const std::string damaged =
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\marvolt\\Pellarin\\Kovrane\\Settings]\n"
      "\"ModeMetrique\"=dword:00000000\n"
      "[HKEY_CURRENT_USER\\Software\\marvolt\\Pellarin\\Kovrane\\PreferenceKVX3]\n"
      "\"LastMachiningFilePath\"=\"/parts/a\n"  // an older writer's raw line break
      "b.tlx\"\n"
      "[HKEY_CURRENT_USER\\Software\\marvolt\\Pellarin\\Kovrane\\PreferenceKVX3\\Com]\n"
      "\"PortCom\"=dword:00000004\n";
  WriteFile(path_, damaged);
  EXPECT_EQ(ReadInt(kModeMetrique), 0);
  EXPECT_EQ(ReadInt(kPortCom), 4);
  // The value's second half is on another line, so neither half can be read. The default is
  // returned, not the fragment "/parts/a".
  EXPECT_EQ(ReadText(kLastMachiningFilePath), "");
  ASSERT_EQ(reports_.size(), 1u);  // once, not at every read
  EXPECT_EQ(reports_[0], "the settings file " + path_ +
                             " has lines that cannot be read (line 6: badly quoted text, and 1 "
                             "more); they are ignored and the other values are used; the file as "
                             "it was is kept as " + path_ + ".damaged");
  // The copy must exist already after the reads, because the next write drops the bad lines from
  // the store for good.
  std::ifstream aside(path_ + ".damaged", std::ios::binary);
  std::stringstream kept;
  kept << aside.rdbuf();
  EXPECT_EQ(kept.str(), damaged);

  // The next write keeps every good value and leaves the unreadable lines out.
  ASSERT_EQ(WriteInt(kAutoBaudRate, 19200), 0);
  // Makes the reads below come from the rewritten file and not from memory.
  ForgetStoreCache();
  EXPECT_EQ(ReadInt(kModeMetrique), 0);
  EXPECT_EQ(ReadInt(kPortCom), 4);
  EXPECT_EQ(ReadInt(kAutoBaudRate), 19200);
  EXPECT_EQ(FileText().find("b.tlx"), std::string::npos);
  // The file has been read afresh, but it no longer holds a bad line, so there is nothing new to
  // report.
  EXPECT_EQ(reports_.size(), 1u);
}

// A store that is there but cannot be read at that moment (here: not allowed) is never replaced
// by one holding only the new value.
TEST_F(StoreTest, StoreUnreadableAtTheMomentIsNotRewrittenFromNothing) {
  ASSERT_EQ(WriteInt(kModeMetrique, 0), 0);
  const std::string before = FileText();
  ASSERT_EQ(chmod(path_.c_str(), 0), 0);
  // The child may run as another user. Opening up the lock file and the folder leaves the store
  // itself as the one thing it cannot read, so the error can only be about that.
  ASSERT_EQ(chmod((path_ + ".lock").c_str(), 0666), 0);
  ASSERT_EQ(chmod(folder_.c_str(), 0777), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The switch of user happens in a child because a process that has given up root cannot take it
  // back. The group is changed first, since that is no longer allowed once the user is changed.
  // Exit code 99 marks a failed switch.
  if (child == 0) {
    // Root reads any file: the writer becomes a user that cannot.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    ForgetStoreCache();
    // The result travels as the exit status, which holds eight bits, so this works for codes up to
    // 255. _exit leaves without running the exit handlers inherited from the test program.
    _exit(WriteInt(kPortCom, 4));
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 221);
  // The access rights come back before the comparison, as a parent that is not root could not read
  // the file either.
  ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
  EXPECT_EQ(FileText(), before);
}

// A writer stopped while holding the lock (here another descriptor holding it) holds the others
// up a few seconds at most: they report the store busy and change nothing.
TEST_F(StoreTest, LockHeldByAStoppedWriterMakesOthersReportBusy) {
  ASSERT_EQ(WriteInt(kModeMetrique, 0), 0);
  const std::string before = FileText();
  // Opened without O_CREAT: the lock file is there because the write above made it.
  const int holder = open((path_ + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // A flock belongs to the open file description. A writer that opens the lock file for itself is
  // therefore held up, even though the child inherits `holder`.
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ForgetStoreCache();
    _exit(WriteInt(kPortCom, 4));
  }
  int status = 0;
  // waitpid with WNOHANG returns 0 while the child runs. Polling every 100 ms lets the test fail
  // after about 30 seconds, where a blocking wait could hang for ever.
  for (int waited_ms = 0; waitpid(child, &status, WNOHANG) == 0; waited_ms += 100) {
    if (waited_ms == 30'000) {  // far beyond the bound: the writer would wait for ever
      // The child is killed and collected before FAIL, which leaves the test function at once and
      // would otherwise leave the child running.
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "the writer still waits for the lock";
    }
    usleep(100'000);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), err::kSettingsBusy);
  EXPECT_EQ(ReadInt(kModeMetrique), 0);  // readers take no lock
  // The child has ended, so this closes the last descriptor on that description and frees the
  // lock. The write below would find the store busy without it.
  close(holder);
  EXPECT_EQ(FileText(), before);
  EXPECT_EQ(WriteInt(kPortCom, 4), 0);
}

TEST_F(StoreTest, FilesAndLinesBeyondTheBoundsAreRefused) {
  ASSERT_EQ(WriteInt(kModeMetrique, 0), 0);
  const std::string before = FileText();
  const std::string big = (folder_ / "big.reg").string();
  // The header line adds nine bytes to a run of line breaks that already fills the limit. Blank
  // lines are valid, so size is the only reason to refuse the file.
  WriteFile(big, "REGEDIT4\n" + std::string(kMaxRegistryFileBytes, '\n'));
  EXPECT_EQ(ImportRegistryFile(big, nullptr), err::kFileTooLarge);
  // A value whose line could not be read back is not written.
  EXPECT_EQ(WriteText(kLastMachiningFilePath, std::string(kMaxRegistryLineBytes, 'x')),
            err::kFileTooLarge);
  EXPECT_EQ(FileText(), before);

  // A store grown beyond the bound by some other program is set aside whole.
  WriteFile(path_, before + std::string(kMaxRegistryFileBytes, '\n'));
  // The oversized file begins with a readable ModeMetrique of 0. Getting the default 1 shows that
  // nothing is taken from its front part.
  EXPECT_EQ(ReadInt(kModeMetrique), 1);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("is damaged (larger than 4194304 bytes)"), std::string::npos)
      << reports_[0];
}

TEST_F(StoreTest, ImportMergesAndReportsBadLines) {
  ASSERT_EQ(WriteInt(kPortCom, 2), 0);
  const std::string regconf = (folder_ / "regconf").string();
  WriteFile(regconf,
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\marvolt\\Pellarin\\Kovrane\\Settings]\n"
            "\"CorrectionDentale\"=dword:00000001\n"
            "\"Oops\"=dword:12345678901\n"
            "[HKEY_CURRENT_USER\\Software\\marvolt\\Pellarin\\Kovrane\\PreferenceKVX3\\ParamKVX1]\n"
            "\"HystX\"=\"0.5\"\n");
  std::vector<std::string> problems;
  // Returns 0 in spite of the bad line: that line is only listed in `problems`, and the good ones
  // are imported.
  EXPECT_EQ(ImportRegconfIfNeeded(folder_.string() + "/", &problems), 0);
  EXPECT_EQ(problems,
            std::vector<std::string>{"line 5: bad dword (eight hexadecimal digits expected)"});
  EXPECT_EQ(ReadInt(kCorrectionDentale), 1);
  EXPECT_DOUBLE_EQ(ReadReal(kHystX), 0.5);
  EXPECT_EQ(ReadInt(kPortCom), 2);  // merged, not replaced
  EXPECT_EQ(FileText().find("RegconfAjoute"), std::string::npos);  // never written by us

  // Once the defaults file says it has been applied, start-up leaves the store alone.
  WriteFile(regconf,
            "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\marvolt\\Pellarin\\Kovrane\\Settings]\n"
            "\"RegconfAjoute\"=dword:00000001\n\"CorrectionDentale\"=dword:00000000\n");
  EXPECT_EQ(ImportRegconfIfNeeded(folder_.string() + "/", nullptr), 0);
  // The flag does not keep its own file out: this file is still applied, and CorrectionDentale
  // goes from 1 to 0.
  EXPECT_EQ(ReadInt(kCorrectionDentale), 0);
  WriteFile(regconf,
            "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\marvolt\\Pellarin\\Kovrane\\Settings]\n"
            "\"CorrectionDentale\"=dword:00000001\n");
  EXPECT_EQ(ImportRegconfIfNeeded(folder_.string() + "/", nullptr), 0);
  // Now the import is skipped. This file carries no flag, but RegconfAjoute reached the store with
  // the previous one, so the value stays 0 although the file says 1.
  EXPECT_EQ(ReadInt(kCorrectionDentale), 0);

  EXPECT_EQ(ImportRegistryFile((folder_ / "none").string(), nullptr), 236);
  WriteFile(regconf, "not a registry file\n");
  // A missing file and a file that is no registry text are told apart by their codes, 236 and 222.
  EXPECT_EQ(ImportRegistryFile(regconf, nullptr), 222);
}

TEST_F(StoreTest, ExportThenImportGivesTheSameStore) {
  ASSERT_EQ(WriteInt(kModeMetrique, 0), 0);
  ASSERT_EQ(WriteText(kPupitre, "OK"), 0);
  ASSERT_EQ(WriteReal(kEpaisCorrect, 2.5), 0);
  const std::string exported = (folder_ / "export.reg").string();
  ASSERT_EQ(ExportRegistryFile(exported), 0);
  const std::string before = FileText();
  // Both the file and what is remembered of it must go, or the import would merge into the old
  // values and prove nothing.
  std::filesystem::remove(path_);
  ForgetStoreCache();
  ASSERT_EQ(ImportRegistryFile(exported, nullptr), 0);
  // Comparing whole texts also requires the keys and values to come out in the same order.
  EXPECT_EQ(FileText(), before);
}

// A writer killed at any moment leaves the old or the new store, whole: here two keys written
// together always agree, and the counter never goes back.
TEST_F(StoreTest, WriterKilledAtRandomMomentsNeverLeavesAHalfWrittenStore) {
  // The fixed seed repeats the same delays in every run, though where exactly a kill lands still
  // depends on scheduling.
  std::mt19937 random(20261214);
  int last_seen = -1;
  for (int round = 0; round < 300; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ForgetStoreCache();
      // The loop has no end; only the parent's SIGKILL stops it. Counting goes on from the last
      // number seen in the store, so a lower number later could only come from an older store.
      for (int i = last_seen + 1;; ++i) {
        RegistryData data;
        RegistryValue a, b;
        a.name = "A";
        b.name = "B";
        a.kind = b.kind = RegistryValue::Kind::kDword;
        a.dword = b.dword = static_cast<std::uint32_t>(i);
        data.Set("HKEY_CURRENT_USER\\Test", a);
        data.Set("HKEY_CURRENT_USER\\Test", b);
        // Both values go in by one merge, hence one replacement of the store. Two separate writes
        // could rightly be caught with A and B apart.
        MergeIntoStore(data);
      }
    }
    // Waits between 0 and 2999 microseconds, so kills fall before, during and after a write.
    usleep(static_cast<useconds_t>(random() % 3000));
    kill(child, SIGKILL);
    // A kill takes effect only some time after the call. Once the child has been collected, no
    // write can still be going on while the file is read.
    waitpid(child, nullptr, 0);

    RegistryData data;
    std::vector<ParseProblem> problems;
    const std::string text = FileText();
    if (text.empty()) continue;  // killed before its first write
    ASSERT_TRUE(ParseRegistryText(text, &data, &problems)) << "round " << round;
    // A store cut off in the middle would show up here as an unreadable line.
    ASSERT_TRUE(problems.empty()) << "round " << round;
    const RegistryValue* a = data.Find("HKEY_CURRENT_USER\\Test", "A");
    const RegistryValue* b = data.Find("HKEY_CURRENT_USER\\Test", "B");
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->dword, b->dword) << "round " << round;
    // Equal is allowed, because a child may be killed before it completes a single write.
    ASSERT_GE(static_cast<int>(a->dword), last_seen);
    last_seen = static_cast<int>(a->dword);
  }
  // Rounds that find no file are skipped, so without this check the test could pass with nothing
  // ever written.
  EXPECT_GT(last_seen, 0);
}

TEST_F(StoreTest, TwoProcessesWritingDifferentValuesLoseNone) {
  constexpr int kWrites = 150;
  pid_t children[2];
  for (int writer = 0; writer < 2; ++writer) {
    // Both children are started before either is waited for, so that their writes overlap.
    children[writer] = fork();
    ASSERT_GE(children[writer], 0);
    if (children[writer] == 0) {
      ForgetStoreCache();
      int failures = 0;
      for (int i = 0; i < kWrites; ++i) {
        RegistryValue value;
        // No two writes share a name, so an update lost to the other process shows up as a missing
        // name and not as a changed number.
        value.name = "W" + std::to_string(writer) + "_" + std::to_string(i);
        value.kind = RegistryValue::Kind::kDword;
        value.dword = static_cast<std::uint32_t>(i);
        // A write given up because the store is busy counts as a failure too.
        failures += WriteStoredValue("HKEY_CURRENT_USER\\Test", value) != 0;
      }
      _exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Taken only after both writers have ended. The parent does not forget its cache, so the
  // snapshot has to pick up the children's changes by itself.
  const RegistryData data = StoreSnapshot();
  int found = 0;
  for (int writer = 0; writer < 2; ++writer) {
    for (int i = 0; i < kWrites; ++i) {
      found += data.Find("HKEY_CURRENT_USER\\Test",
                         "W" + std::to_string(writer) + "_" + std::to_string(i)) != nullptr;
    }
  }
  // Two writers with 150 names each make 300. Reading and replacing the file without holding the
  // lock throughout would lose some of them.
  EXPECT_EQ(found, 2 * kWrites);
}

}  // namespace
}  // namespace kovrane::config
