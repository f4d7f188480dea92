// What the file parser's rules need to know of a container, decided once at
// opening from libavformat's demuxer (its name, long name and flags) and the
// file's own name, never its folders'. Every test of a container's or a file's
// name that a rule makes is here; the rules read the fields.
//
// libavformat names families of formats by shared parts ("mov,mp4,m4a,...",
// "matroska,webm"), so a demuxer name is tested for a part, as the rules always
// did; the table test pins each field for the demuxers that matter.
#pragma once

#include <string>

namespace Talvek::Proc {

enum class ContainerKind {
  ProgramStream,    // MPEG-PS, a DVD recorder's .vob/.vro among them
  TransportStream,  // mpegts
  MpegVideo,        // raw MPEG-1/2 video
  QuickTime,        // mov, mp4, m4a, 3gp, ...
  Matroska,         // matroska, webm
  Flv,
  Asf,  // asf, wmv, wma
  Swf,
  Mp3,
  Adts,  // raw AAC
  Wav,
  Mxf,
  Image,  // image2 and the image pipes
  Other,
};

struct ContainerTraits {
  ContainerKind kind = ContainerKind::Other;

  // Reading and seeking.
  bool recording = false;            // a recorder's program stream (.vob, .dat, .vro) whose clock may restart: its
                                     // time line is scanned and its packets are put on it
  bool seeksByBytes = false;         // a seek goes to a byte first: recordings and transport streams
  bool seeksMainStreamOnly = false;  // only the main stream is sought (a transport stream)
  bool seeksToStartOnly = false;     // a seek restarts the file by bytes (SWF); forward seeks are ignored
  bool seeksQuickTimeTime = false;   // a seek is to the container's time over every stream
  bool searchesBytes = false;        // a seek searches over bytes, reading where each try lands: program and
                                     // transport streams, which have no index to find a time with
  bool everyVideoPacketKey = false;  // SWF marks no key frames; every picture stands alone
  bool image = false;                // a picture or a sequence of them: no seek but to 0, sizes of their own
  bool rewindsByBytesFirst = false;  // the rewind to the first packet tries its byte before its time
  bool firstPacketsOverlap = false;  // program and transport streams: a stream's first packet may start before
                                     // the first packet out, so the rewind goes to the earliest start
  bool tailByTime = false;           // a duration scan reaches the tail by a time seek (ASF's parsing state)

  // Parameters that reading may change: a transport stream parses every
  // stream; these containers carry AAC without ADTS headers, which the parser
  // cannot average.
  bool parsesEveryStream = false;
  bool carriesRawAac = false;

  // Opening.
  bool programStream = false;        // MPEG-PS: its start times are fixed from the first decoding times
  bool firstTimesByPreroll = false;  // ASF: a stream that gave no packet while probing starts at the preroll
  bool refusesJpeg2000 = false;      // MXF with JPEG 2000, whose parameters libavformat cannot find

  // Duration.
  bool endIsNotLength = false;           // Matroska: the header gives the end on a time line from 0
  bool endMayNotBeLength = false;        // QuickTime: the header may give the end, or the length
  bool durationFromSize = false;         // a .vob program stream's length is its size at its bit rate
  bool trustsLargeFlvHeader = false;     // FLV: a large file's header length stands when its streams tell none
  bool distrustsHeader = false;          // raw AAC and SWF headers give no length worth keeping
  bool wavMayHoldMp3 = false;            // WAV: a lone MP3 stream's length comes from a scan
  bool mp3FrameSizesMatter = false;      // MP3: a length from the first frame's rate holds only at a constant rate
  bool smallFileLengthFromScan = false;  // FLV and Windows Media: a small file whose length disagrees is scanned
  bool shortStreamsStand = false;        // image2: a sequence shorter than a second keeps its length
  bool dataSizedByHeader = false;  // WAV, RF64, W64, AIFF, CAF: the header gives the data's length, silence included

  // Naming, in the host's vocabulary (ContainerName).
  bool namedWebm = false, named3g2 = false, named3gp = false, namedMov = false;
};

// The traits of the demuxer `name` (libavformat's short name, possibly a list),
// `longName`, its `flags` (AVInputFormat::flags) and the file's own name.
ContainerTraits TraitsOf(const char* name, const char* longName, int flags, const std::string& ownName);

}  // namespace Talvek::Proc
