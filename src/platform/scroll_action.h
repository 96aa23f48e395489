// How a scroll bar or slider moved (the desktop's scroll codes), as the windows hand it to the
// dialogs' logic.
#pragma once

namespace kovrane::platform {

enum class ScrollAction { kLineLeft, kLineRight, kPageLeft, kPageRight, kThumbTrack, kThumbPosition };

}  // namespace kovrane::platform
