// The machining-mode dialog's behaviour through a recording view over a real settings store on
// disk: what opening shows and enables, the enabling rule click by click, the translation filter,
// the numbers OK writes and their order, and Cancel leaving the store alone.
#include "operation/machining_mode.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/settings_store.h"
#include "platform/scripted_ui_port.h"
#include "support/store_fixture.h"

namespace kovrane::operation {
namespace {

using namespace machining_mode;
namespace settings = config::settings;

// Loops over this list read the ticks with at(), which throws for an id the view has no entry for,
// so a box added here must also be one that Open sets.
constexpr int kCheckBoxes[] = {kIgnoreToolChange, kClampUnclamp,  kInputClamp, kInputUnclamp,
                               kOutputClamp,      kOutputUnclamp, kDuplicate,  kDuplicateInX,
                               kDuplicateInY,     kRepeat,        kStartStop,  kParking};
// Seven of these edits hold whole numbers and show 0 when nothing is stored; the two translations
// are texts and open empty, so a loop that checks texts must tell the two sorts apart.
constexpr int kEdits[] = {kInputClampNumber, kInputUnclampNumber, kOutputClampNumber,
                          kOutputUnclampNumber, kDuplicationsInX, kTranslationInXmm,
                          kDuplicationsInY, kTranslationInYmm, kRecurrences};
// Every control the enabling rule drives.
constexpr int kDependents[] = {kParking,          kDuplicateInX,       kDuplicateInY,
                               kDuplicationsInX,  kTranslationInXmm,   kDuplicationsInY,
                               kTranslationInYmm, kRecurrences,        kInputClamp,
                               kInputUnclamp,     kOutputClamp,        kOutputUnclamp,
                               kInputClampNumber, kInputUnclampNumber, kOutputClampNumber,
                               kOutputUnclampNumber};

// Holds the controls' states as a window would (every control enabled until told otherwise) and
// records the calls that change them.
class FakeView : public MachiningModeView {
 public:
  // at() throws for a box that was never set, so reading a tick before Open has supplied it fails
  // the test instead of passing for an unticked box.
  bool Checked(int id) const override { return checked.at(id); }
  // Ticks are kept but not added to calls, so an empty calls list says nothing about boxes;
  // compare checked for that.
  void SetChecked(int id, bool value) override { checked[id] = value; }
  std::string Text(int id) const override { return text.at(id); }
  // A write is recorded even when the text equals the one already shown, so a needless rewrite is
  // visible in calls. Tests that play the operator assign to text directly and leave no trace
  // there.
  void SetText(int id, const std::string& value) override {
    text[id] = value;
    calls.push_back("text " + std::to_string(id) + " " + value);
  }
  void SetEnabled(int id, bool value) override {
    enabled[id] = value;
    calls.push_back("enable " + std::to_string(id) + (value ? " on" : " off"));
  }
  void SetCaretAtEnd(int id) override { calls.push_back("caret " + std::to_string(id)); }
  void SelectForCorrection(int id) override { calls.push_back("select " + std::to_string(id)); }

  // The count test comes first because at() would throw for a control the dialog has never enabled
  // or disabled.
  bool Enabled(int id) const { return !enabled.count(id) || enabled.at(id); }
  // Boxes outside the rule, such as kStartStop, stay out of the result, so expected sets need not
  // list them. A dependent control that the dialog forgets to disable does appear, because a
  // missing entry counts as enabled.
  std::set<int> EnabledDependents() const {
    std::set<int> result;
    for (const int id : kDependents) {
      if (Enabled(id)) result.insert(id);
    }
    return result;
  }

  std::map<int, bool> checked, enabled;
  std::map<int, std::string> text;
  std::vector<std::string> calls;
};

class MachiningModeTest : public test::StoreTest {
 protected:
  // What a click does: the box changes state, then the dialog hears of it.
  void Click(int id) {
    // Open must have run, or at() throws. The tick is turned before the call because the dialog is
    // given only the id and has to ask the view for the new state.
    view_.checked[id] = !view_.checked.at(id);
    dialog_.OnCheckBoxClicked(id);
  }
  // An edit's new text as the operator leaves it, then OK.
  int TypeAndOk(int id, const std::string& text) {
    // OnTranslationChanged is not called here, so this suits the whole-number edits; a translation
    // set this way would reach OK unfiltered.
    view_.text[id] = text;
    return dialog_.Ok();
  }

  // Must stay declared before dialog_, which is built on it: members are constructed in
  // declaration order and destroyed in reverse.
  FakeView view_;
  MachiningModeDialog dialog_{view_};
};

// Parking is ticked with nothing stored, so its default is 1, unlike the other boxes. It is
// disabled all the same because Start and Stop is unticked: a tick and the right to change it are
// separate things.
TEST_F(MachiningModeTest, EmptyStoreOpensWithOnlyParkingTickedAndDisabled) {
  dialog_.Open();
  for (const int id : kCheckBoxes) EXPECT_EQ(view_.checked.at(id), id == kParking) << id;
  for (const int id : kEdits) {
    const bool translation = id == kTranslationInXmm || id == kTranslationInYmm;
    EXPECT_EQ(view_.text.at(id), translation ? "" : "0") << id;
  }
  EXPECT_EQ(view_.EnabledDependents(), std::set<int>{});
  EXPECT_FALSE(std::filesystem::exists(path_));  // opening writes nothing
}

TEST_F(MachiningModeTest, OpensWithTheStoredValuesAndOkWritesThemBackUnchanged) {
  ASSERT_EQ(config::WriteInt(settings::kStartStopActif, 1), 0);
  // Stored as the opposite of its default of 1, so a dialog that ignored the store would show a
  // tick here and fail.
  ASSERT_EQ(config::WriteInt(settings::kParkingStartStop, 0), 0);
  ASSERT_EQ(config::WriteInt(settings::kBridageActif, 1), 0);
  ASSERT_EQ(config::WriteInt(settings::kSortieDebridageActif, 7), 0);  // any non-zero ticks
  // The box that goes with this number is not stored as ticked, so 12 must be shown in an edit
  // that stays disabled.
  ASSERT_EQ(config::WriteInt(settings::kEntreeBridage, 12), 0);
  // Typed as 3000000000: the dword reads back as a negative int and shows unsigned again.
  ASSERT_EQ(config::WriteInt(settings::kSortieDebridage, static_cast<int>(3000000000u)), 0);
  ASSERT_EQ(config::WriteInt(settings::kRepeterUsinage, 1), 0);
  ASSERT_EQ(config::WriteInt(settings::kNbRepetition, -2), 0);
  ASSERT_EQ(config::WriteInt(settings::kDuplicationActif, 1), 0);
  ASSERT_EQ(config::WriteInt(settings::kDuplicationY, 1), 0);
  ASSERT_EQ(config::WriteInt(settings::kNbDuplicationY, 4), 0);
  ASSERT_EQ(config::WriteText(settings::kYoffsetMm, "12,5"), 0);
  ASSERT_EQ(config::WriteText(settings::kXoffsetMm, "x"), 0);  // shown as stored, not filtered

  dialog_.Open();
  const std::set<int> ticked = {kStartStop, kClampUnclamp, kOutputUnclamp,
                                kRepeat,    kDuplicate,    kDuplicateInY};
  for (const int id : kCheckBoxes) EXPECT_EQ(view_.checked.at(id), ticked.count(id) == 1) << id;
  const std::map<int, std::string> texts = {
      {kInputClampNumber, "12"},  {kInputUnclampNumber, "0"}, {kOutputClampNumber, "0"},
      {kOutputUnclampNumber, "3000000000"}, {kRecurrences, "-2"}, {kDuplicationsInX, "0"},
      {kDuplicationsInY, "4"},    {kTranslationInXmm, "x"},   {kTranslationInYmm, "12,5"}};
  EXPECT_EQ(view_.text, texts);
  // Start and Stop frees parking, and Repeat frees the recurrences. Duplicate frees both axes, but
  // only Y is ticked, so only Y gets its count and translation. Clamping frees its four boxes, of
  // which only output unclamping is ticked and so has its number enabled.
  EXPECT_EQ(view_.EnabledDependents(),
            (std::set<int>{kParking, kDuplicateInX, kDuplicateInY, kDuplicationsInY,
                           kTranslationInYmm, kRecurrences, kInputClamp, kInputUnclamp,
                           kOutputClamp, kOutputUnclamp, kOutputUnclampNumber}));

  ASSERT_EQ(dialog_.Ok(), 0);
  EXPECT_EQ(config::ReadInt(settings::kSortieDebridageActif), 1);  // a tick is written as 1
  // 3000000000 is 3000000000 - 4294967296 = -1294967296 as a 32-bit int. OK must parse the
  // unsigned text back to the same bits for the value to survive the round trip.
  EXPECT_EQ(config::ReadInt(settings::kSortieDebridage), static_cast<int>(3000000000u));
  EXPECT_EQ(config::ReadInt(settings::kNbRepetition), -2);
  EXPECT_EQ(config::ReadInt(settings::kParkingStartStop), 0);
  EXPECT_EQ(config::ReadText(settings::kYoffsetMm), "12,5");
  // OK neither filters nor refuses a translation. Trimming happens in OnTranslationChanged, which
  // nothing has called here, since the fake's SetText does not report a change to the dialog.
  EXPECT_EQ(config::ReadText(settings::kXoffsetMm), "x");
  // Thirteen values were stored at the start. OK writes the full set of 21, so the eight that were
  // absent now exist too.
  EXPECT_EQ(config::StoreSnapshot().keys().back().values.size(), 21u);
}

// Every case opens on an empty store, where parking alone is ticked, and none of them calls OK, so
// no case can influence the next through the file.
TEST_F(MachiningModeTest, EachClickEnablesWhatItsTicksAllow) {
  struct Case {
    // Clicked in this order; an id listed twice is ticked and then unticked.
    std::vector<int> clicks;
    // The complete set after the last click, so a control enabled by mistake fails the case just
    // as one left disabled does.
    std::set<int> enabled;
  };
  // An inner tick counts only while its outer box is ticked. Clicking Duplicate, then its X box,
  // then Duplicate again leaves X ticked, yet the expected set is empty, because the axes and
  // everything below them depend on Duplicate first.
  const Case cases[] = {
      {{kStartStop}, {kParking}},
      {{kStartStop, kStartStop}, {}},
      // Duplicating enables the axes, not yet their counts and translations.
      {{kDuplicate}, {kDuplicateInX, kDuplicateInY}},
      {{kDuplicate, kDuplicateInX},
       {kDuplicateInX, kDuplicateInY, kDuplicationsInX, kTranslationInXmm}},
      {{kDuplicate, kDuplicateInY},
       {kDuplicateInX, kDuplicateInY, kDuplicationsInY, kTranslationInYmm}},
      {{kDuplicate, kDuplicateInX, kDuplicate}, {}},
      {{kRepeat}, {kRecurrences}},
      {{kClampUnclamp}, {kInputClamp, kInputUnclamp, kOutputClamp, kOutputUnclamp}},
      {{kClampUnclamp, kInputClamp},
       {kInputClamp, kInputUnclamp, kOutputClamp, kOutputUnclamp, kInputClampNumber}},
      {{kClampUnclamp, kInputUnclamp},
       {kInputClamp, kInputUnclamp, kOutputClamp, kOutputUnclamp, kInputUnclampNumber}},
      {{kClampUnclamp, kOutputClamp},
       {kInputClamp, kInputUnclamp, kOutputClamp, kOutputUnclamp, kOutputClampNumber}},
      {{kClampUnclamp, kOutputUnclamp},
       {kInputClamp, kInputUnclamp, kOutputClamp, kOutputUnclamp, kOutputUnclampNumber}},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const int id : c.clicks) name += std::to_string(id) + " ";
    FakeView view;
    MachiningModeDialog dialog(view);
    dialog.Open();
    for (const int id : c.clicks) {
      // The same two steps as Click, which cannot be used here because it acts on the fixture's
      // view and dialog and not on the local pair.
      view.checked[id] = !view.checked.at(id);
      dialog.OnCheckBoxClicked(id);
    }
    EXPECT_EQ(view.EnabledDependents(), c.enabled) << name;
  }
}

TEST_F(MachiningModeTest, IgnoreToolChangeAndParkingClicksChangeNothingElse) {
  ASSERT_EQ(config::WriteInt(settings::kStartStopActif, 1), 0);
  dialog_.Open();
  // Untick "Start and Stop" behind the dialog's back: a rule applied now would disable parking.
  view_.checked[kStartStop] = false;
  // Opening records its own texts and enabling, so the list is emptied to leave only what the two
  // clicks cause.
  view_.calls.clear();
  Click(kIgnoreToolChange);
  Click(kParking);
  EXPECT_EQ(view_.calls, std::vector<std::string>{});
}

// Disabling is all that unticking the clamping box does to the controls below it. Their ticks and
// numbers stay in the view, so ticking it again would find them as they were.
TEST_F(MachiningModeTest, UntickingClampingKeepsTicksAndNumbersThatOkWrites) {
  ASSERT_EQ(config::WriteInt(settings::kBridageActif, 1), 0);
  ASSERT_EQ(config::WriteInt(settings::kEntreeBridageActif, 1), 0);
  ASSERT_EQ(config::WriteInt(settings::kSortieDebridageActif, 1), 0);
  ASSERT_EQ(config::WriteInt(settings::kEntreeBridage, 5), 0);
  ASSERT_EQ(config::WriteInt(settings::kSortieDebridage, 9), 0);
  dialog_.Open();
  // Checked first so that the disabled state found below can only come from the click and not from
  // the opening.
  EXPECT_TRUE(view_.Enabled(kInputClampNumber));
  Click(kClampUnclamp);
  for (const int id : {kInputClamp, kInputUnclamp, kOutputClamp, kOutputUnclamp,
                       kInputClampNumber, kInputUnclampNumber, kOutputClampNumber,
                       kOutputUnclampNumber}) {
    EXPECT_FALSE(view_.Enabled(id)) << id;
  }
  // OK reads disabled controls just as it reads enabled ones: only the clamping box itself changes
  // to 0, while 5 and 9 are written again from edits the operator can no longer use.
  ASSERT_EQ(dialog_.Ok(), 0);
  EXPECT_EQ(config::ReadInt(settings::kBridageActif), 0);
  EXPECT_EQ(config::ReadInt(settings::kEntreeBridageActif), 1);
  EXPECT_EQ(config::ReadInt(settings::kEntreeDebridageActif), 0);
  EXPECT_EQ(config::ReadInt(settings::kSortieDebridageActif), 1);
  EXPECT_EQ(config::ReadInt(settings::kEntreeBridage), 5);
  EXPECT_EQ(config::ReadInt(settings::kSortieDebridage), 9);
}

// Text that is not one whole number from end to end counts as 0, apart from surrounding spaces: "
// 3 " gives 3 but "3x" and "1.5" give 0. A minus sign is valid only for counts, so "-5" is stored
// as -5 for the recurrences and as 0 for a clamping number.
TEST_F(MachiningModeTest, OkReadsClampingNumbersUnsignedAndCountsSigned) {
  struct Case {
    int control;
    const config::Setting* setting;
    const char* text;
    // The value as ReadInt returns it, so a clamping number above 2147483647 appears here as a
    // negative int.
    int written;
  };
  const Case cases[] = {
      {kInputClampNumber, &settings::kEntreeBridage, "12", 12},
      {kInputClampNumber, &settings::kEntreeBridage, "-5", 0},
      {kInputUnclampNumber, &settings::kEntreeDebridage, " 3 ", 3},
      {kInputUnclampNumber, &settings::kEntreeDebridage, "", 0},
      {kOutputClampNumber, &settings::kSortieBridage, "3x", 0},
      {kOutputClampNumber, &settings::kSortieBridage, "4294967295", -1},  // the dword 0xFFFFFFFF
      {kOutputUnclampNumber, &settings::kSortieDebridage, "1.5", 0},
      {kRecurrences, &settings::kNbRepetition, "-5", -5},
      {kRecurrences, &settings::kNbRepetition, "abc", 0},
      {kDuplicationsInX, &settings::kNbDuplicationX, "-2147483648", INT_MIN},
      {kDuplicationsInX, &settings::kNbDuplicationX, "2147483647", INT_MAX},
      {kDuplicationsInY, &settings::kNbDuplicationY, "7", 7},
      {kDuplicationsInY, &settings::kNbDuplicationY, "--7", 0},
  };
  dialog_.Open();
  // The view is shared by all cases and each control keeps its last text. That works because every
  // text here is accepted, so an earlier row never makes a later OK fail.
  for (const Case& c : cases) {
    view_.text[c.control] = "99";  // something else first, so that a skipped write shows
    ASSERT_EQ(dialog_.Ok(), 0);
    ASSERT_EQ(TypeAndOk(c.control, c.text), 0);
    EXPECT_EQ(config::ReadInt(*c.setting), c.written) << c.control << " \"" << c.text << '"';
  }
}

TEST_F(MachiningModeTest, OkRefusesANumberTooLargeForItsValueAndWritesNothing) {
  struct Case {
    int control;
    const char* text;
    const char* message;
  };
  const char* const kCountRange =
      "Please, enter a whole number between -2147483648 and 2147483647.";
  const char* const kNumberRange = "Please, enter a whole number between 0 and 4294967295.";
  // 2147483648, -2147483649 and 4294967296 lie one step outside their ranges. The longer numbers
  // catch a check made after cutting to 32 bits: 70000000000 would become 1280523264, which looks
  // like a valid count.
  const Case cases[] = {
      {kRecurrences, "2147483648", kCountRange},
      {kRecurrences, "99999999999", kCountRange},
      {kDuplicationsInX, " -2147483649 ", kCountRange},
      {kDuplicationsInY, "70000000000", kCountRange},
      {kInputClampNumber, "4294967296", kNumberRange},
      {kOutputUnclampNumber, "99999999999", kNumberRange},
  };
  for (const Case& c : cases) {
    // The corrected OK that ends each case stores 1, so the value is put back; otherwise ticking
    // the box below would be no change from the second case on.
    ASSERT_EQ(config::WriteInt(settings::kStartStopActif, 0), 0);
    const std::string stored = FileText();
    const std::string name = std::to_string(c.control) + " \"" + c.text + '"';
    platform::ScriptedUiPort ui;
    platform::ScopedUi scoped(ui);
    FakeView view;
    MachiningModeDialog dialog(view);
    dialog.Open();
    view.checked[kStartStop] = true;  // a change that a refused OK must not write either
    view.text[c.control] = c.text;
    view.calls.clear();
    // Start and Stop is the first value OK writes, so if each number were checked only just before
    // its own write, the new tick would already be on disk. The unchanged file shows that all
    // checks come before the first write.
    EXPECT_EQ(dialog.Ok(), kNumberOutOfRange) << name;
    ASSERT_EQ(ui.messages().size(), 1u) << name;
    EXPECT_EQ(ui.messages()[0].text, c.message) << name;
    EXPECT_EQ(ui.messages()[0].icon, platform::MessageIcon::kWarning) << name;
    // Beyond the message, the only thing a refusal does to the view is select the offending edit;
    // no text is replaced, so the operator can correct what was typed.
    EXPECT_EQ(view.calls, std::vector<std::string>{"select " + std::to_string(c.control)}) << name;
    EXPECT_EQ(FileText(), stored) << name;

    // Corrected, the same OK goes through.
    view.text[c.control] = "2";
    EXPECT_EQ(dialog.Ok(), 0) << name;
    EXPECT_EQ(ui.messages().size(), 1u) << name;
    EXPECT_EQ(config::ReadInt(settings::kStartStopActif), 1) << name;
  }
}

// The filter keeps the longest valid start and drops the rest, so "12a4" gives "12" and not "124".
// A second separator ends the text even if it differs from the first, as in "1,5.2". At most 11
// characters stay, separator included, which cuts "1234567890.5" after its point.
TEST_F(MachiningModeTest, TranslationEditsKeepDigitsAndOneSeparator) {
  struct Case {
    const char* typed;
    const char* kept;  // nullptr: the text stays as typed and is not written back
  };
  const Case cases[] = {
      {"12,5", nullptr},
      {"0.25", nullptr},
      {".5", nullptr},
      {"", nullptr},
      {"12345678901", nullptr},
      {"1.5.2", "1.5"},
      {"1,5.2", "1,5"},
      {"-3", ""},
      {"12a4", "12"},
      {"1 5", "1"},
      {"3\xc2\xb0", "3"},  // "3°"
      {"123456789012", "12345678901"},
      {"1234567890.5", "1234567890."},
  };
  dialog_.Open();
  for (const int id : {kTranslationInXmm, kTranslationInYmm}) {
    for (const Case& c : cases) {
      view_.text[id] = c.typed;
      view_.calls.clear();
      dialog_.OnTranslationChanged(id);
      const std::string name = std::to_string(id) + " \"" + c.typed + '"';
      if (c.kept == nullptr) {
        EXPECT_EQ(view_.text.at(id), c.typed) << name;
        EXPECT_EQ(view_.calls, std::vector<std::string>{}) << name;
      } else {
        // The caret call has to follow the text call, since it refers to the end of the new,
        // shorter text.
        EXPECT_EQ(view_.calls, (std::vector<std::string>{"text " + std::to_string(id) + " " +
                                                             c.kept,
                                                         "caret " + std::to_string(id)}))
            << name;
      }
    }
  }
  // The counts are no translation edits: a sign stays.
  view_.text[kRecurrences] = "-5";
  dialog_.OnTranslationChanged(kRecurrences);
  EXPECT_EQ(view_.text.at(kRecurrences), "-5");
}

TEST_F(MachiningModeTest, OkWritesTranslationsAsTheyStand) {
  dialog_.Open();
  view_.text[kTranslationInXmm] = "1.5.2";
  dialog_.OnTranslationChanged(kTranslationInXmm);
  view_.text[kTranslationInYmm] = "12,5";
  dialog_.OnTranslationChanged(kTranslationInYmm);
  ASSERT_EQ(dialog_.Ok(), 0);
  // The change handler had already trimmed the edit, so OK found "1.5" there. Readers of these two
  // values must expect either separator.
  EXPECT_EQ(config::ReadText(settings::kXoffsetMm), "1.5");
  EXPECT_EQ(config::ReadText(settings::kYoffsetMm), "12,5");  // the comma is kept
}

TEST_F(MachiningModeTest, OkWritesEveryValueInItsOrder) {
  dialog_.Open();
  ASSERT_EQ(dialog_.Ok(), 0);
  // On an empty store each new value is added after those already there.
  const config::RegistryData data = config::StoreSnapshot();
  ASSERT_EQ(data.keys().size(), 1u);
  EXPECT_EQ(data.keys()[0].path, config::SectionKey(settings::kStartStopActif));
  std::vector<std::string> names;
  for (const config::RegistryValue& value : data.keys()[0].values) names.push_back(value.name);
  const std::vector<std::string> expected = {
      "StartStopActif",     "ParkingStartStop", "BridageActif",    "EntreeBridageActif",
      "EntreeDebridageActif", "SortieBridageActif", "SortieDebridageActif", "EntreeBridage",
      "EntreeDebridage",    "SortieBridage",    "SortieDebridage", "IgnorerChgmOutil",
      "RepeterUsinage",     "NbRepetition",     "DuplicationActif", "DuplicationX",
      "DuplicationY",       "NbDuplicationX",   "NbDuplicationY",  "XoffsetMm",
      "YoffsetMm"};
  EXPECT_EQ(names, expected);
  // Nothing stored this value before; the tick shown by default on opening becomes an explicit 1
  // once OK is pressed.
  EXPECT_EQ(config::ReadInt(settings::kParkingStartStop), 1);
}

TEST_F(MachiningModeTest, CancelAfterChangesLeavesTheStoreAsItWas) {
  // Two values are stored first so that the file exists with content that a stray write would
  // alter.
  ASSERT_EQ(config::WriteInt(settings::kNbRepetition, 3), 0);
  ASSERT_EQ(config::WriteText(settings::kXoffsetMm, "2.5"), 0);
  const std::string stored = FileText();
  dialog_.Open();
  for (const int id : kCheckBoxes) Click(id);
  for (const int id : kEdits) view_.text[id] = "8";
  dialog_.Cancel();
  EXPECT_EQ(FileText(), stored);
}

TEST_F(MachiningModeTest, OkReturnsTheStoresError) {
  // Open comes while the store can still be reached, because it fills the boxes and edits that Ok
  // reads.
  dialog_.Open();
  // A store whose folder cannot be made: a file stands where it should be.
  WriteFile((folder_ / "blocker").string(), "");
  const std::string blocked = (folder_ / "blocker" / "registry.reg").string();
  setenv(config::kSettingsFileVariable, blocked.c_str(), 1);
  // The cache is dropped so that Ok turns to the new path and not to what was loaded from the old
  // one.
  config::ForgetStoreCache();
  EXPECT_EQ(dialog_.Ok(), 221);
}

}  // namespace
}  // namespace kovrane::operation
