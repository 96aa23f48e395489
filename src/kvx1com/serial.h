// KVX1COM's own serial layer: two channels, each a port opened by number ("COM" + number,
// mapped to a device path: the environment variable KVX1COM_COM<number> names it, else
// /dev/ttyS<number - 1>), 8 data bits, no parity, 1 stop bit, no flow control. Every function
// takes the channel number; one other than 1 or 2 is refused as the library's exports say.
// Errors of the port layer are positive errno values.
//
// No lock guards a channel: the host, the streamer and the console's polling thread may use
// channel 1 at the same time, and the flush at the start of every exchange discards whatever
// another user left waiting. A channel's descriptor is atomic, so a reader sees it open or
// closed, never half-written.
#pragma once

#include <cstdint>
#include <string>

namespace kvx1com {

inline constexpr int kChannelAlreadyOpen = -257;
inline constexpr int kTimeOut = -255;

bool ValidChannel(int channel);
bool ChannelOpen(int channel);
// The device path of port `number`.
std::string PortDevicePath(int number);

// Remembers `port` as the last port number, then opens it on the channel. 0, -257, or an errno
// value (the channel then stays closed); 0 without opening anything for another channel number.
int OpenChannel(int channel, int port, int baud);
// 0 or an errno value; the descriptor is released either way (POSIX close() does not keep it).
// A channel that is not open closes with 0.
int CloseChannel(int channel);
int BytesWaiting(int channel);  // in the receive queue; 0 for a channel not open
int BytesUnsent(int channel);   // still in the transmit queue; 0 for a channel not open
// One byte into *byte; when none came *got is false and *byte one zero byte. Returns 0 or an
// errno value (EBADF for a channel not open).
int ReadOneByte(int channel, std::string* byte, bool* got);
// Reads and discards every byte waiting.
void FlushInput(int channel);
// Writes the whole text. 0 or an errno value (EBADF for a channel not open); 0 for another
// channel number.
int SendText(int channel, const std::string& text);

// SendWait's time-out for a time-out factor: factor x 1000 / 100 ms.
std::int64_t SendWaitTimeOutMs(std::int32_t factor);

// The monitor's exchange: sends `text`, collects what arrives until `expected` occurs in it or
// the time-out passes. Trailing blanks of both texts are ignored. *received holds everything
// that arrived. 0 or -255. Stores the last dialog and process times.
int SendWait(int channel, const std::string& text, const std::string& expected,
             std::string* received);

}  // namespace kvx1com
