#pragma once

namespace Talvek {

// Media-type codes of streams and packets.
enum MediaType : int {
  MEDIA_TYPE_OTHER = 0,
  MEDIA_TYPE_VIDEO = 1,
  MEDIA_TYPE_AUDIO = 2,
  MEDIA_TYPE_SUBTITLE_BITMAP = 3,
  MEDIA_TYPE_SUBTITLE_TEXT = 4,
};

}  // namespace Talvek
