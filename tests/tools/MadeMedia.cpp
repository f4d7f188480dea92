/*
 * Turns a table of ffmpeg argument lists into small media files on request. MakeMedium looks a
 * name up in the table, writes the entry's metadata text beside the output if it has one, and
 * passes the finished argument list to Ffmpeg. Ffmpeg reports a non-zero exit code both as a gtest
 * failure and as false. MadeMediaNames reads the same table, so the names it lists are the ones
 * MakeMedium accepts.
 */
#include "MadeMedia.h"

#include <gtest/gtest.h>

#include <fstream>

#include "Subprocess.h"

namespace VazezavTest {
namespace {

constexpr const char* kTags = R"(;FFMETADATA1
artist=The Quartet
album=Live at the Hall
genre=Jazz
track=3/12
date=2019-05-04
)";

// With a time base of 1/1000, 2000 to 3000 is the second from 2 s to 3 s: the span of the 1 s
// video once -output_ts_offset 2 has moved it.
constexpr const char* kChaptersAfterTwoSeconds = R"(;FFMETADATA1
[CHAPTER]
TIMEBASE=1/1000
START=2000
END=2400
title=Opening
[CHAPTER]
TIMEBASE=1/1000
START=2400
END=3000
title=Rest
)";

constexpr const char* kChaptersFromZero = R"(;FFMETADATA1
[CHAPTER]
TIMEBASE=1/1000
START=0
END=500
title=Intro
[CHAPTER]
TIMEBASE=1/1000
START=500
END=1000
title=Main part
)";

struct Medium {
  const char* name;
  const char* metadata;  // an ffmetadata file, input 0 (the media's own inputs count from 1); or null
  // Holds no output path, as MakeMedium appends it. An entry with metadata must map its own inputs
  // from 1, one without from 0.
  std::vector<std::string> args;
};

// In vfr.mp4, select keeps frames 0-4 and drops 5-9 of each ten: 25 of 50 stay, the last being
// frame 44, so 25 frames span 1.8 s.
const std::vector<Medium>& Media() {
  static const std::vector<Medium> media = {
      {"facts.mkv",
       kTags,
       {"-f",
        "lavfi",
        "-i",
        "testsrc=d=1:s=160x120:r=25",
        "-f",
        "lavfi",
        "-i",
        "sine=d=1",
        "-f",
        "lavfi",
        "-i",
        "sine=d=1:f=880",
        "-map",
        "1:v",
        "-map",
        "2:a",
        "-map",
        "3:a",
        "-map_metadata",
        "0",
        "-vf",
        "setfield=tff",
        "-c:v",
        "libx264",
        "-flags",
        "+ildct+ilme",
        "-pix_fmt",
        "yuv420p",
        "-aspect",
        "16:9",
        "-color_range",
        "tv",
        "-colorspace",
        "bt709",
        "-color_primaries",
        "bt709",
        "-color_trc",
        "bt709",
        "-chroma_sample_location",
        "topleft",
        "-c:a",
        "aac",
        "-metadata:s:a:1",
        "title=Commentary",
        "-disposition:a:0",
        "default",
        "-disposition:a:1",
        "forced"}},
      {"chapters.mkv",
       kChaptersAfterTwoSeconds,
       {"-f", "lavfi", "-i", "testsrc=d=1:s=160x120:r=25", "-map", "1:v", "-map_chapters", "0", "-c:v", "libx264",
        "-pix_fmt", "yuv420p", "-output_ts_offset", "2"}},
      {"chapters.mp4",
       kChaptersFromZero,
       {"-f", "lavfi", "-i", "testsrc=d=3:s=160x120:r=25", "-map", "1:v", "-map_chapters", "0", "-c:v", "libx264",
        "-pix_fmt", "yuv420p"}},
      {"vfr.mp4",
       nullptr,
       {"-f", "lavfi", "-i", "testsrc=d=2:s=160x120:r=25", "-vf", "select='lt(mod(n,10),5)'", "-fps_mode", "vfr",
        "-c:v", "libx264", "-pix_fmt", "yuv420p"}},
      {"surround.mkv",
       nullptr,
       {"-f", "lavfi", "-i", "sine=d=1", "-af", "aformat=channel_layouts=5.1(side)", "-c:a", "ac3", "-metadata",
        "creation_time=2019-05-04T03:02:01.000000Z"}},
  };
  return media;
}

}  // namespace

bool Ffmpeg(const std::vector<std::string>& args) {
  // -nostdin keeps ffmpeg off the test's standard input; -y overwrites an existing output without
  // asking.
  std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  command.insert(command.end(), args.begin(), args.end());
  const Completed run = Run(command);
  if (run.exitCode == 0) return true;
  ADD_FAILURE() << "ffmpeg failed (" << run.exitCode << "):\n" << run.err;
  return false;
}

bool MakeMedium(const std::string& dir, const std::string& name) {
  for (const Medium& medium : Media()) {
    if (name != medium.name) continue;
    std::vector<std::string> args;
    if (medium.metadata) {
      const std::string metadata = dir + "/" + name + ".ffmetadata";
      // The temporary stream is closed at the end of this statement, so the text is on disk before
      // ffmpeg opens it.
      std::ofstream(metadata) << medium.metadata;
      // Must come before the entry's own inputs: -map_metadata 0 and -map_chapters 0 count on this
      // file being input 0.
      args = {"-f", "ffmetadata", "-i", metadata};
    }
    args.insert(args.end(), medium.args.begin(), medium.args.end());
    // ffmpeg applies options to the file that follows them, so the output goes last; its extension
    // picks the container.
    args.push_back(dir + "/" + name);
    return Ffmpeg(args);
  }
  ADD_FAILURE() << name << " is none of the media MadeMedium makes";
  return false;
}

std::vector<std::string> MadeMediaNames() {
  std::vector<std::string> names;
  for (const Medium& medium : Media()) names.push_back(medium.name);
  return names;
}

}  // namespace VazezavTest
