// The settings password that guards the actions able to damage the machine or change its
// configuration (dialog 338, "Password").
//
// The expected password is the text "MotDePasse", read each time the dialog opens; empty means
// no password. It may be stored in the clear (as older installations have it, and as the
// default "tromb" is) or, as `kovrane-cli settings set-password` stores it, as a salted
// Argon2id hash in its self-describing form ("$argon2id$v=19$m=...,t=...,p=...$salt$hash").
// Only a text of that whole form, with its 22-character salt and 43-character hash, is taken for
// a hash; any other text, "$argon2..." included, is a clear password. Either way the comparison is
// exact, case-sensitive and takes the same time whatever the text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kovrane::platform {
class PasswordQuestion;
}

namespace kovrane::config {

bool IsHashedPassword(std::string_view stored);
// The hashed form of `password`. Returns 0, or 208 when memory for the hash is lacking.
int HashPassword(const std::string& password, std::string* hashed);
// Whether `typed` is the password `stored` (clear or hashed) stands for.
bool PasswordMatches(const std::string& typed, const std::string& stored);
// Stores `password` hashed ("" stores no password). Returns 0 or an error code.
int SetSettingsPassword(const std::string& password);

// The window of dialog 338: edit 1448 (masked), OK and Cancel.
class PasswordView {
 public:
  virtual ~PasswordView() = default;
  // Shows the dialog with *typed in the edit; false on Cancel, else *typed holds the text.
  virtual bool Ask(std::string* typed) = 0;
  // A message box over the dialog (string 611 "Wrong password!").
  virtual void ShowWrongPassword(const std::string& text) = 0;
};

// The dialog through the UI port: one question kept open from the first Ask on, so that a window
// shows the message over it with the wrong text still typed.
class UiPortPasswordView : public PasswordView {
 public:
  UiPortPasswordView();
  ~UiPortPasswordView() override;
  bool Ask(std::string* typed) override;
  void ShowWrongPassword(const std::string& text) override;

 private:
  std::unique_ptr<platform::PasswordQuestion> question_;
};

// True when the protected action may go on: no password set, or the operator typed it.
bool AskSettingsPassword(PasswordView& view);
bool AskSettingsPassword();

}  // namespace kovrane::config
