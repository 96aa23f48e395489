/*
 * Open() creates the pair, opens the terminal side itself and makes it raw; both descriptors
 * belong to the object until Close(), which the destructor, a repeated Open() and its failure
 * paths also run.
 */
#include "sim/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace kovrane::sim {

PseudoTerminal::~PseudoTerminal() { Close(); }

int PseudoTerminal::Open() {
  Close();
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return errno;
  char name[128];
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name)) {
    // Saved first, because the close() calls inside Close() may overwrite errno.
    const int error = errno;
    Close();
    return error;
  }
  path_ = name;
  keep_alive_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (keep_alive_ < 0) {
    const int error = errno;
    Close();
    return error;
  }
  termios raw{};
  tcgetattr(keep_alive_, &raw);
  cfmakeraw(&raw);
  tcsetattr(keep_alive_, TCSANOW, &raw);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  return 0;
}

void PseudoTerminal::Close() {
  if (keep_alive_ >= 0) close(keep_alive_);
  if (master_ >= 0) close(master_);
  // -1 marks a descriptor as closed, so a second Close() does nothing.
  keep_alive_ = master_ = -1;
}

}  // namespace kovrane::sim
