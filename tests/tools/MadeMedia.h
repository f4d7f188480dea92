// Media made at test time with ffmpeg, into a test's scratch folder, for facts
// no fixture carries: a stream's title and flags, pixels that are not square,
// interlaced fields and named colours, a variable frame rate, a container's
// artist and album, chapters, a channel layout beyond stereo, a creation time.
#pragma once

#include <string>
#include <vector>

namespace VazezavTest {

// ffmpeg with these arguments after "-nostdin -v error -y"; false, with a test
// failure that shows what ffmpeg said, when it fails.
bool Ffmpeg(const std::vector<std::string>& args);

// Makes one of the media below in `dir` (its ffmetadata file beside it); false,
// with a test failure, when it cannot:
//   facts.mkv     160x120 H.264 shown at 16:9 (pixels 4:3), interlaced, BT.709
//                 colours in TV range sited top left; AAC marked default; AAC
//                 titled "Commentary" marked forced; the container's artist,
//                 album, genre, track and date
//   chapters.mkv  1 s of video whose clock starts at 2 s, chapters "Opening"
//                 (2.0-2.4 s) and "Rest" (2.4-3.0 s) on that clock
//   chapters.mp4  3 s of video, chapters "Intro" (0-0.5 s) and "Main part" (0.5-1 s)
//   vfr.mp4       25 fps video that keeps 5 frames of every 10: 13.9 fps on average
//   surround.mkv  1 s of 5.1(side) AC-3 whose container was tagged as created
//                 at 2019-05-04T03:02:01Z
bool MakeMedium(const std::string& dir, const std::string& name);

// The names MakeMedium knows.
std::vector<std::string> MadeMediaNames();

}  // namespace VazezavTest
