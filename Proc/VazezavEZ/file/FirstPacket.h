// The first packet a file gives after probing, and the rewind that puts the
// demuxer right before it again.
//
// Opening reads ahead (to measure durations, frame rates, first times), and a
// time seek to 0 on the main stream would drop whatever lies before it: an Opus
// or AAC packet with a negative time, MP3 frames ahead of the start time, AAC
// priming stamped before 0. So the parser notes the first packet once and
// rewinds to it, by its byte or its time, checking that it comes next. The
// packet the check read may be kept (pending) for the next read instead of
// seeking back once more; a seek drops it.
//
// The first packet out is not always the one that starts first: a program or
// transport stream hands out a small audio packet while the large video packet
// begun before it is still being put together. Going back to the audio
// packet's byte would cut that video packet, so the rewind by bytes goes to
// the earliest byte at which any stream's first packet starts.
#pragma once

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "FFmpegDeleters.h"

namespace Talvek::Proc {

class FirstPacket {
 public:
  // How Note leaves the demuxer: past the first packet, before it, or past it
  // with the packet kept for the next read (pending).
  enum class After { Stay, Rewind, Keep };

  // Forgets everything; `bytesFirst`: the rewind tries the packet's byte before
  // its time; `overlap`: and goes to the earliest start of any stream's first packet.
  void Reset(bool bytesFirst, bool overlap);

  // Reads the input's first packet and leaves the demuxer as `after` says.
  void Note(AVFormatContext* context, After after);
  // The next packet the parser reads is the first one: NoteRead takes it.
  void NoteNextRead();
  bool NotingNextRead() const { return noting_; }
  void NoteRead(const AVPacket& packet);

  // Puts the demuxer right before the first packet; false when no way gets there.
  // With `keepPacket`, the check that the first packet comes next leaves it read
  // and pending instead of seeking back once more.
  bool RewindTo(AVFormatContext* context, bool keepPacket);
  // Makes a pending first packet unread again, by the seek that found it.
  void UnreadPending(AVFormatContext* context);

  // The pending packet, for the next read to hand out (null when none).
  PacketPtr TakePending() { return std::move(pending_); }
  AVPacket* Pending() { return pending_.get(); }
  void DropPending() { pending_.reset(); }

  bool Known() const { return known_; }
  // The byte the rewind by bytes goes to (-1 when unknown).
  int64_t Pos() const { return start_ >= 0 ? start_ : pos_; }

 private:
  // Whether the next packet is the first one; keeps it pending when it is.
  bool IsNext(AVFormatContext* context);
  void Forget();
  // Finds start_ by reading on from the first packet; leaves the demuxer anywhere.
  void FindEarliestStart(AVFormatContext* context);

  bool known_ = false;
  int stream_ = -1;
  int64_t pts_ = AV_NOPTS_VALUE;
  int64_t dts_ = AV_NOPTS_VALUE;
  int64_t pos_ = -1;
  int64_t start_ = -1;  // the earliest first byte of any stream's first packet, once looked for
  bool startLookedFor_ = false;
  bool noting_ = false;
  bool bytesFirst_ = false;
  bool overlap_ = false;
  PacketPtr pending_;
  bool pendingByBytes_ = false;  // the rewind that found the pending packet sought its byte, not its time
};

}  // namespace Talvek::Proc
