// What the library tells its host: message boxes and beeps go to the handler the host sets
// (export KVX1COM_SetMessageHandler), or to standard error without one; debug logs keep their
// file names in the folder named by KVX1COM_LOG_DIR (default: the current folder).
#pragma once

#include <string>

#include "kvx1com/kvx1com.h"

namespace kvx1com {

// nullptr restores the default handler.
void SetMessageHandler(Kvx1MessageHandler handler);
void ShowHostMessage(const std::string& text, const std::string& caption);
void HostBeep();
std::string LogPath(const std::string& file_name);

}  // namespace kvx1com
