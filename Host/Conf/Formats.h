// The host's knowledge of containers and codecs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace Talvek::Conf {

// The container names the host knows; the parser factory is registered for each.
const std::vector<std::string>& GetFormatList();
// Replaces the list, as a host configured with other containers would have it.
// Not synchronised: set it before plug-ins register.
void SetFormatList(std::vector<std::string> formats);

// libavcodec's name of the codec ("h264", "aac", ...); "none" for unknown ids.
const std::string& CodecIDToTextID(AVCodecID id);

// A plausible bit rate, bits per second, for a video stream without one.
int64_t GetDefaultVideoBitrate(const std::string& codecTextID, int64_t width, int64_t height, double fps, int quality);

// Whether a libavformat demuxer name holds still images (image2, *_pipe).
bool IsImageContainer(const std::string& name);

}  // namespace Talvek::Conf
