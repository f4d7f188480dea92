#include "Conf/Formats.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace Talvek::Conf {

namespace {

// Names are handed out by reference, so the map is filled once and never changes
// afterwards; readers need no lock.
const std::map<AVCodecID, std::string>& CodecNames() {
  static std::map<AVCodecID, std::string> names;
  static std::once_flag filled;
  std::call_once(filled, [] {
    names.emplace(AV_CODEC_ID_NONE, avcodec_get_name(AV_CODEC_ID_NONE));
    for (const AVCodecDescriptor* d = avcodec_descriptor_next(nullptr); d; d = avcodec_descriptor_next(d)) {
      names.emplace(d->id, d->name);
    }
  });
  return names;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Built on first use, so that a plug-in registering from its own static
// initialisers still finds the list filled.
std::vector<std::string>& FormatList() {
  static std::vector<std::string> formats = {"mp4",  "mov",        "3gp", "3g2", "matroska", "webm",
                                             "adts", "mpeg1video", "avi", "flv", "mpeg",     "mpegts",
                                             "asf",  "ogg",        "wav", "mp3", "mxf"};
  return formats;
}

}  // namespace

const std::vector<std::string>& GetFormatList() { return FormatList(); }

void SetFormatList(std::vector<std::string> formats) { FormatList() = std::move(formats); }

const std::string& CodecIDToTextID(AVCodecID id) {
  static const std::string kNone = "none";
  const auto& names = CodecNames();
  const auto found = names.find(id);
  return found != names.end() ? found->second : kNone;
}

// Bits per pixel per frame that give watchable quality: the newer codecs need
// about half of what MPEG-2 and MPEG-4 Visual need. `quality` (0..100,
// -1 for the default) scales that from half (0) through 1x (50) to 1.5x (100).
// Never below 100 kbit/s, so that tiny or unknown frame sizes still get a rate.
int64_t GetDefaultVideoBitrate(const std::string& codecTextID, int64_t width, int64_t height, double fps, int quality) {
  constexpr double kMinimum = 100000.0;
  constexpr double kMaximum = 1e12;
  const bool efficient = codecTextID == "h264" || codecTextID == "hevc" || codecTextID == "vp9" || codecTextID == "av1";
  double bitsPerPixel = efficient ? 0.1 : 0.2;
  if (quality != -1) bitsPerPixel *= 0.5 + std::clamp(quality, 0, 100) / 100.0;
  if (!std::isfinite(fps) || fps <= 0) fps = 25.0;
  const double pixels =
      static_cast<double>(std::max<int64_t>(width, 0)) * static_cast<double>(std::max<int64_t>(height, 0));
  const double bitrate = std::clamp(pixels * fps * bitsPerPixel, kMinimum, kMaximum);
  return static_cast<int64_t>(std::llround(bitrate));
}

bool IsImageContainer(const std::string& name) {
  return name == "image2" || name == "image2pipe" || EndsWith(name, "_pipe");
}

}  // namespace Talvek::Conf
