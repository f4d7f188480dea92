/*
 * Builds the text for a version report, one newline-ended line per component. The FFmpeg libraries
 * are asked for their version at run time and compared with the headers' value, so a mismatch
 * shows up in the line. The other lines use values fixed at compile time.
 */
#include "Version.h"

#include <boost/version.hpp>
#include <nlohmann/json.hpp>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswscale/swscale.h>
}

namespace VazezavProbe {

namespace {

// FFmpeg packs a version into one integer, with the minor and micro numbers in the two low bytes:
// 0x010203 becomes "1.2.3".
std::string Dotted(unsigned version) {
  return std::to_string(AV_VERSION_MAJOR(version)) + "." + std::to_string(AV_VERSION_MINOR(version)) + "." +
         std::to_string(AV_VERSION_MICRO(version));
}

// The library in use, and the one built against when they differ.
std::string FFmpegLine(const char* name, unsigned running, unsigned built) {
  std::string line = std::string(name) + " " + Dotted(running);
  if (running != built) line += " (built with " + Dotted(built) + ")";
  return line + "\n";
}

}  // namespace

std::string VersionText() {
  std::string text = "vazezav-probe " VAZEZAV_PROBE_VERSION "\n";
  text += FFmpegLine("libavformat", avformat_version(), LIBAVFORMAT_VERSION_INT);
  text += FFmpegLine("libavcodec", avcodec_version(), LIBAVCODEC_VERSION_INT);
  text += FFmpegLine("libavutil", avutil_version(), LIBAVUTIL_VERSION_INT);
  text += FFmpegLine("libswscale", swscale_version(), LIBSWSCALE_VERSION_INT);
  // The plug-in, not this program, links these; their versions are the build's.
  text += "libdvdnav " VAZEZAV_DVDNAV_VERSION " (at build time)\n";
  text += "libdvdread " VAZEZAV_DVDREAD_VERSION " (at build time)\n";
  // BOOST_VERSION is a decimal packing: 100203 gives 100203 / 100000 = 1, 1002 % 1000 = 2 and
  // 100203 % 100 = 3, printed as "1.2.3".
  text += "Boost " + std::to_string(BOOST_VERSION / 100000) + "." + std::to_string(BOOST_VERSION / 100 % 1000) + "." +
          std::to_string(BOOST_VERSION % 100) + "\n";
  text += "nlohmann_json " + std::to_string(NLOHMANN_JSON_VERSION_MAJOR) + "." +
          std::to_string(NLOHMANN_JSON_VERSION_MINOR) + "." + std::to_string(NLOHMANN_JSON_VERSION_PATCH) + "\n";
  return text;
}

}  // namespace VazezavProbe
