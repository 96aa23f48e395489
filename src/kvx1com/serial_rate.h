// Baud rates that have no termios constant (14400, 28800, 56000 bit/s...) set through the
// kernel's arbitrary-rate interface. Its header declares a struct termios of its own, which
// clashes with <termios.h>, so this interface has a translation unit to itself.
#pragma once

namespace kvx1com {

// Sets both directions of the port to `baud` bit/s (1 or more), every other setting left as it
// is. 0 or an errno value.
int SetArbitraryRate(int fd, int baud);

}  // namespace kvx1com
