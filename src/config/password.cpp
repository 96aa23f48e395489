/*
 * Checks a typed password against the one in the settings and stores new ones as Argon2id hashes
 * made by libsodium. AskSettingsPassword reads the stored text, then loops between the view and
 * PasswordMatches until a match or a Cancel; the overload without arguments runs that loop on the
 * UI port's view. SetSettingsPassword is the writing side and goes through HashPassword.
 */
#include "config/password.h"

#include <sodium.h>

#include <regex>

#include "config/settings.h"
#include "platform/ui_port.h"
#include "shell/error_codes.h"
#include "shell/message_box.h"
#include "shell/string_table.h"

namespace kovrane::config {
namespace {

constexpr int kStringWrongPassword = 611;

bool SodiumReady() {
  // sodium_init returns 0 the first time, 1 when already done and -1 on failure, hence the >= 0.
  // The static keeps the first outcome, so a failure lasts for the whole process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

// The whole of what crypto_pwhash_str writes, not a prefix: a clear password may well begin
// with "$argon2", and one taken for a hash could never be typed right.
bool IsHashedPassword(std::string_view stored) {
  static const std::regex hashed(
      R"(\$argon2id\$v=19\$m=[0-9]{1,10},t=[0-9]{1,10},p=[0-9]{1,10})"  // parameters
      R"(\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})");                 // salt, hash
  return std::regex_match(stored.begin(), stored.end(), hashed);
}

int HashPassword(const std::string& password, std::string* hashed) {
  if (!SodiumReady()) return err::kNoMemory;
  char text[crypto_pwhash_STRBYTES];
  // Each call draws a new random salt, so one password hashed twice gives two different texts;
  // only crypto_pwhash_str_verify can tell that they match.
  if (crypto_pwhash_str(text, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return err::kNoMemory;
  }
  *hashed = text;
  return 0;
}

bool PasswordMatches(const std::string& typed, const std::string& stored) {
  if (!SodiumReady()) return false;
  if (IsHashedPassword(stored)) {
    return crypto_pwhash_str_verify(stored.c_str(), typed.data(), typed.size()) == 0;
  }
  // Clear form: compare digests, so that neither the length nor the first difference shows.
  unsigned char a[crypto_generichash_BYTES], b[crypto_generichash_BYTES];
  crypto_generichash(a, sizeof a, reinterpret_cast<const unsigned char*>(typed.data()),
                     typed.size(), nullptr, 0);
  crypto_generichash(b, sizeof b, reinterpret_cast<const unsigned char*>(stored.data()),
                     stored.size(), nullptr, 0);
  return sodium_memcmp(a, b, sizeof a) == 0;
}

int SetSettingsPassword(const std::string& password) {
  std::string stored;
  if (!password.empty()) {
    // A failed hash returns before WriteText, so the password stored earlier stays in force.
    if (const int error = HashPassword(password, &stored)) return error;
  }
  return WriteText(settings::kMotDePasse, stored);
}

UiPortPasswordView::UiPortPasswordView() = default;
UiPortPasswordView::~UiPortPasswordView() = default;

bool UiPortPasswordView::Ask(std::string* typed) {
  if (!question_) question_ = platform::Ui().OpenPasswordQuestion("Password");
  return question_->Ask(typed);
}

void UiPortPasswordView::ShowWrongPassword(const std::string& text) {
  shell::MessageBox(text);
}

bool AskSettingsPassword(PasswordView& view) {
  const std::string expected = ReadText(settings::kMotDePasse);
  if (expected.empty()) return true;
  std::string typed;
  // The typed text lives outside the loop, so a retry hands the view the text just refused.
  for (;;) {
    if (!view.Ask(&typed)) return false;
    if (PasswordMatches(typed, expected)) return true;
    view.ShowWrongPassword(shell::LoadString(kStringWrongPassword));
  }
}

bool AskSettingsPassword() {
  UiPortPasswordView view;
  return AskSettingsPassword(view);
}

}  // namespace kovrane::config
