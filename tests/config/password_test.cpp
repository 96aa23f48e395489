#include "config/password.h"

#include <deque>

#include "config/settings.h"
#include "store_fixture.h"

namespace kovrane::config {
namespace {

// The operator at dialog 338: types the queued texts in turn, then cancels.
class ScriptedPasswordView : public PasswordView {
 public:
  explicit ScriptedPasswordView(std::deque<std::string> typed) : typed_(std::move(typed)) {}
  bool Ask(std::string* typed) override {
    ++asked;
    if (typed_.empty()) return false;
    *typed = typed_.front();
    typed_.pop_front();
    return true;
  }
  void ShowWrongPassword(const std::string& text) override { messages.push_back(text); }

  int asked = 0;
  std::vector<std::string> messages;

 private:
  std::deque<std::string> typed_;
};

class PasswordTest : public StoreTest {};

TEST_F(PasswordTest, RuleOfTheDialog) {
  struct Case {
    const char* what;
    bool set_empty;
    std::deque<std::string> typed;
    bool accepted;
    int asked;
    int wrong;
  };
  const Case cases[] = {
      {"default password", false, {"tromb"}, true, 1, 0},
      {"other case refused, then right", false, {"TROMB", "tromb"}, true, 2, 1},
      {"cancel after a wrong one", false, {"nope"}, false, 2, 1},
      {"cancel at once", false, {}, false, 1, 0},
      {"no password set: no dialog", true, {}, true, 0, 0},
  };
  for (const Case& c : cases) {
    if (c.set_empty) {
      ASSERT_EQ(WriteText(settings::kMotDePasse, ""), 0);
    }
    ScriptedPasswordView view(c.typed);
    EXPECT_EQ(AskSettingsPassword(view), c.accepted) << c.what;
    EXPECT_EQ(view.asked, c.asked) << c.what;
    ASSERT_EQ(static_cast<int>(view.messages.size()), c.wrong) << c.what;
    for (const std::string& message : view.messages) {
      EXPECT_EQ(message, "Wrong password!");
    }
  }
}

TEST_F(PasswordTest, HashedFormIsStoredAndNeverTheClearText) {
  ASSERT_EQ(SetSettingsPassword("Atelier-42"), 0);
  const std::string stored = ReadText(settings::kMotDePasse);
  EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;
  EXPECT_EQ(FileText().find("Atelier-42"), std::string::npos);
  EXPECT_TRUE(PasswordMatches("Atelier-42", stored));
  EXPECT_FALSE(PasswordMatches("atelier-42", stored));
  EXPECT_FALSE(PasswordMatches("", stored));
  ScriptedPasswordView view({"atelier-42", "Atelier-42"});
  EXPECT_TRUE(AskSettingsPassword(view));
  EXPECT_EQ(view.messages.size(), 1u);

  ASSERT_EQ(SetSettingsPassword(""), 0);  // no password any more
  ScriptedPasswordView none({});
  EXPECT_TRUE(AskSettingsPassword(none));
  EXPECT_EQ(none.asked, 0);
}

TEST(PasswordMatches, ClearFormComparesExactly) {
  EXPECT_TRUE(PasswordMatches("tromb", "tromb"));
  EXPECT_FALSE(PasswordMatches("tromb ", "tromb"));
  EXPECT_FALSE(PasswordMatches("Tromb", "tromb"));
  EXPECT_FALSE(PasswordMatches("", "tromb"));
}

}  // namespace
}  // namespace kovrane::config
