/*
 * Exercises the REGEDIT4 text form in both directions: ParseRegistryText fills a RegistryData and
 * lists the lines it skipped, FormatRegistryText writes the data out again, and Merge lays one set
 * over another. Two of the tests read the written text back, which brings out faults in escaping.
 * Failure has two levels: some input, such as text without the header, is refused whole with
 * false, while an unreadable line is skipped, reported by its number, and leaves the result true.
 */
#include "config/registry_file.h"

#include <gtest/gtest.h>

#include <optional>

namespace kovrane::config {
namespace {

TEST(RegistryText, ReadsWhatItWritesAndSkipsWhatItCannotRead) {
  const std::string text =
      "REGEDIT4\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\marvolt\\Pellarin\\Kovrane\\Settings]\n"
      "\"ModeMetrique\"=dword:00000000\n"
      "\"Path\"=\"C:\\\\parts\\\\a \\\"b\\\".tlx\"\n"
      "\"Binary\"=hex:01,02\n"
      "\"Broken\"=dword:xyz\n"
      "\"Unterminated=\"x\"\n"
      "NoQuotes=1\n"
      "\"Kind\"=float:1.0\n"
      "; a comment\n"
      "[HKEY_CURRENT_USER\\Software\\marvolt\\Pellarin\\Kovrane\\PreferenceKVX3\\Com\n"
      "\"Lost\"=dword:00000001\n"
      "[HKEY_CURRENT_USER\\Software\\marvolt\\Pellarin\\Kovrane\\PreferenceKVX3\\Com]\n"
      "\"PortCom\"=dword:00000003\n"
      "\"portcom\"=dword:00000004\n";
  RegistryData data;
  std::vector<ParseProblem> problems;
  ASSERT_TRUE(ParseRegistryText(text, &data, &problems));
  std::vector<int> lines;
  for (const ParseProblem& problem : problems) lines.push_back(problem.line);
  EXPECT_EQ(lines, (std::vector<int>{7, 8, 9, 10, 12, 13}));

  const std::string settings = "HKEY_CURRENT_USER\\Software\\marvolt\\Pellarin\\Kovrane\\Settings";
  const RegistryValue* path = data.Find(settings, "PATH");  // names ignore case
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->text, "C:\\parts\\a \"b\".tlx");
  EXPECT_EQ(data.Find(settings, "ModeMetrique")->dword, 0u);
  const RegistryValue* port =
      data.Find("hkey_current_user\\software\\marvolt\\pellarin\\kovrane\\preferencekvx3\\com",
                "PortCom");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->dword, 4u);
  EXPECT_EQ(port->name, "PortCom");  // the first spelling stays

  const std::string written = FormatRegistryText(data);
  RegistryData again;
  // Emptied so that the six problems of the first reading are not taken for problems of the
  // second.
  problems.clear();
  ASSERT_TRUE(ParseRegistryText(written, &again, &problems));
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(FormatRegistryText(again), written);
  // A hex value is neither a text nor a dword here, yet it must come through a round trip as it
  // was written.
  EXPECT_NE(written.find("\"Binary\"=hex:01,02\n"), std::string::npos);
}

// A text value holds any bytes, a file name's line break or non-UTF-8 bytes among them.
TEST(RegistryText, TextsKeepEveryByteAndControlBytesAreEscaped) {
  // Line feed, tab and carriage return have short escapes; other control bytes, 0x7F among them,
  // become \x and two lowercase digits. Bytes from 0x80 up are written raw.
  const std::pair<std::string, std::string> cases[] = {
      {"a\nb", R"("a\nb")"},
      {"tab\there\r", R"("tab\there\r")"},
      {"q\"uote back\\slash", R"("q\"uote back\\slash")"},
      {"\x01" "x\x1f\x7f", R"("\x01x\x1f\x7f")"},
      {std::string("nul\0", 4), R"("nul\x00")"},
      {"caf\xC3\xA9 \xFF\xFE", "\"caf\xC3\xA9 \xFF\xFE\""},
      {"", R"("")"},
  };
  for (const auto& [value, quoted] : cases) {
    RegistryData data;
    // The value's name holds a line break as well, since names go through the same escaping as
    // texts.
    data.Set("K", RegistryValue{"Na\nme", RegistryValue::Kind::kString, value, 0});
    const std::string text = FormatRegistryText(data);
    EXPECT_EQ(text, "REGEDIT4\n\n[K]\n\"Na\\nme\"=" + quoted + "\n");
    RegistryData again;
    std::vector<ParseProblem> problems;
    ASSERT_TRUE(ParseRegistryText(text, &again, &problems));
    EXPECT_TRUE(problems.empty()) << quoted;
    const RegistryValue* read = again.Find("K", "Na\nme");
    ASSERT_NE(read, nullptr) << quoted;
    EXPECT_EQ(read->text, value) << quoted;
  }
}

// Each line is read on its own: one that cannot be read costs no other.
TEST(RegistryText, EachLineIsReadOnItsOwn) {
  // The other characters of the line, `"V"=""`, number six. Dropping six letters gives a line of
  // exactly kMaxRegistryLineBytes, which is read; dropping five gives one byte too many.
  const std::string long_text(kMaxRegistryLineBytes, 'a');
  // No expected text means the line must be skipped with exactly one problem. An \x escape takes
  // two digits of either case and no more, so `\x4ab` is "J" followed by "b".
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"("V"="a\x4A\x4ab")", "aJJb"},
      {"\"V\"=\"raw\x01" "byte\ttab\"", "raw\x01" "byte\ttab"},  // as older writers stored it
      {"\"V\"=\"" + long_text.substr(6) + "\"", long_text.substr(6)},  // at the bound
      {"\"V\"=\"" + long_text.substr(5) + "\"", std::nullopt},
      {R"("V"="\q")", std::nullopt},
      {R"("V"="\x4")", std::nullopt},
      {R"("V"="\xZZ")", std::nullopt},
      {R"("V"="ab\")", std::nullopt},
      {"\"V\"=\"a", std::nullopt},  // an older writer's raw line break
  };
  for (const auto& [line, expected] : cases) {
    RegistryData data;
    std::vector<ParseProblem> problems;
    ASSERT_TRUE(ParseRegistryText("REGEDIT4\n[K]\n\"Before\"=dword:00000001\n" + line +
                                      "\n\"After\"=\"2\"\n",
                                  &data, &problems));
    const RegistryValue* read = data.Find("K", "V");
    EXPECT_EQ(read ? std::optional(read->text) : std::nullopt, expected) << line.substr(0, 40);
    EXPECT_EQ(problems.size(), expected ? 0u : 1u) << line.substr(0, 40);
    EXPECT_NE(data.Find("K", "Before"), nullptr);
    // If an unclosed quote ran on into the next line, this value would be swallowed.
    EXPECT_NE(data.Find("K", "After"), nullptr);
  }
}

TEST(RegistryText, NoTextAtAllIsRefusedWhole) {
  RegistryData data;
  // The last text has the right header but goes on in binary. Its explicit length keeps the NUL
  // byte, where a plain C string would end.
  for (const std::string& text : {std::string(""), std::string("[Settings]\n\"A\"=\"b\"\n"),
                                 std::string("REGEDIT4\n\x01\x02\xFF\x00", 14)}) {
    EXPECT_FALSE(ParseRegistryText(text, &data, nullptr));
  }
}

TEST(RegistryText, MergeAppliesDeletions) {
  RegistryData stored, incoming;
  ASSERT_TRUE(ParseRegistryText("REGEDIT4\n[K\\A]\n\"x\"=\"1\"\n\"y\"=\"2\"\n[K\\A\\B]\n\"z\"=\"3\"\n"
                                "[K\\C]\n\"w\"=\"4\"\n",
                                &stored, nullptr));
  // `[-K\A]` deletes a whole key and `"w"=-` a single value. Both have to be remembered in
  // `incoming`, which holds nothing to delete itself, until Merge applies them.
  ASSERT_TRUE(ParseRegistryText("REGEDIT4\n[-K\\A]\n[K\\C]\n\"w\"=-\n\"v\"=\"5\"\n", &incoming,
                                nullptr));
  stored.Merge(incoming);
  // K\A\B is gone although only K\A was named: deleting a key takes its subkeys along.
  EXPECT_EQ(FormatRegistryText(stored), "REGEDIT4\n\n[K\\C]\n\"v\"=\"5\"\n");
}

}  // namespace
}  // namespace kovrane::config
