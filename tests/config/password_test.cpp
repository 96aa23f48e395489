/*
 * Checks the settings password from both ends: what SetSettingsPassword leaves in the store, and
 * how AskSettingsPassword and PasswordMatches judge typed text against it. A scripted view plays
 * the operator: it hands out queued answers and records prompts and refusals, so that a test can
 * compare the number of dialogs with the number of messages. The stored text has to be written
 * before the view is asked, since the verdict depends on it.
 */
#include "config/password.h"

#include <deque>

#include "config/settings.h"
#include "support/store_fixture.h"

namespace kovrane::config {
namespace {

using test::StoreTest;

// The operator at dialog 338: types the queued texts in turn, then cancels.
class ScriptedPasswordView : public PasswordView {
 public:
  explicit ScriptedPasswordView(std::deque<std::string> typed) : typed_(std::move(typed)) {}
  bool Ask(std::string* typed) override {
    // Counted before the queue is looked at, so the prompt that ends in a cancel counts too:
    // {"nope"} gives two prompts and one message.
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
    // Rows that write nothing rely on the default "tromb". The row storing an empty text has to
    // stay last, because all rows share one store.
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
  // With an empty script any prompt would be a cancel, so a true result means that no dialog was
  // needed.
  ScriptedPasswordView none({});
  EXPECT_TRUE(AskSettingsPassword(none));
  EXPECT_EQ(none.asked, 0);
}

// Only the whole form set-password writes is a hash; a clear password may start like one and is
// still typed right.
TEST_F(PasswordTest, ClearPasswordsThatLookLikeHashesMatchWhenTyped) {
  // As set-password wrote it into existing stores for "Atelier-42".
  const std::string hashed =
      "$argon2id$v=19$m=65536,t=2,p=1$NqL61hxvWCzcWOjoBbVFNQ$"
      "HzWNCzGqd9nhQTTg01KNaIydLwdNj/fEHp9tLc2pI/c";
  struct Case {
    std::string stored;
    std::string typed;
    bool hash;
  };
  // Laid out like `hashed`, but its last two fields are far shorter, so it counts as clear text.
  const std::string short_salt = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA";
  const Case cases[] = {
      {"$argon2xyz", "$argon2xyz", false},
      {"$argon2", "$argon2", false},
      {"$argon2id$", "$argon2id$", false},
      {short_salt, short_salt, false},
      {hashed + " ", hashed + " ", false},
      {"$" + hashed, "$" + hashed, false},
      {hashed, "Atelier-42", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsHashedPassword(c.stored), c.hash) << c.stored;
    ASSERT_EQ(WriteText(settings::kMotDePasse, c.stored), 0);
    // Only one answer is queued: a refusal would be followed by a cancel, so true means accepted
    // at the first try.
    ScriptedPasswordView view({c.typed});
    EXPECT_TRUE(AskSettingsPassword(view)) << c.stored;
    EXPECT_EQ(view.messages.size(), 0u) << c.stored;
  }
  EXPECT_FALSE(PasswordMatches(hashed, hashed));  // the hash is no password itself
}

TEST(PasswordMatches, ClearFormComparesExactly) {
  EXPECT_TRUE(PasswordMatches("tromb", "tromb"));
  // The typed text comes first and the stored one second; a trailing space is not trimmed away.
  EXPECT_FALSE(PasswordMatches("tromb ", "tromb"));
  EXPECT_FALSE(PasswordMatches("Tromb", "tromb"));
  EXPECT_FALSE(PasswordMatches("", "tromb"));
}

}  // namespace
}  // namespace kovrane::config
