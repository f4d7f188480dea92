// The host's helpers around FFmpeg (FFWrapper).
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/rational.h>
}

#include "Conf/Layouts.h"

namespace Talvek {

// A new heap packet that references the same data as `packet`, owned by the
// caller (free it with av_packet_free). When `packet`'s data is reference
// counted no byte is copied: the new packet shares the buffer, and once the
// source packet is unreferenced the new one owns it alone. Null on failure.
AVPacket* CopyPacket(const AVPacket* packet);

// av_read_frame, for the host's packet type: 0 or a negative AVERROR.
int av_read_frame_fixed(AVFormatContext* context, AVPacket* packet);

// A time in `timeBase` units to microseconds; AV_NOPTS_VALUE stays unset.
int64_t stream_to_global(int64_t time, AVRational timeBase);

// Text of an FFmpeg error code (av_strerror).
std::string GetErrorDescriptionFFMPEG(int error);

bool IsTextSubtitle(AVCodecID id);

// The decoder's long name when libavcodec has one, else the codec's name.
std::string GetCodecName(const AVCodecParameters* codec);

// The stream's bit rate; for PCM, rate x channels x bits per sample when unset.
int GetAudioBitrate(const AVCodecParameters* codec);

// The stream's pixel aspect ratio (1/1 when unknown).
void GetStreamAspect(const AVStream* stream, int64_t& num, int64_t& den);

void PutMetadata(AVDictionary** dictionary, const char* key, const char* value);

// First occurrence of `needle` in `haystack` ignoring ASCII case, or null.
char* stristr(char* haystack, const char* needle);
const char* stristr(const char* haystack, const char* needle);

namespace Proc {
SampleFormats SampleFormatTalvekFromFFMPEG(AVSampleFormat format);
// FFmpeg's native channel mask to the host's layout; CHANNEL_LAYOUT_UNMAPPED
// for a mask the host has no name for, CHANNEL_LAYOUT_UNKNOWN for 0.
ChannelLayout ChannelLayoutTalvekFromFFMPEG(uint64_t mask);
uint64_t ChannelLayoutFFMPEGFromTalvek(ChannelLayout layout);
}  // namespace Proc

}  // namespace Talvek
