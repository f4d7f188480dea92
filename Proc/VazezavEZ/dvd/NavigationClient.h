// The plug-in's navigation of one disc, through a helper process of its own
// (HelperProcess.h) that runs libdvdnav (dvdnav/): a disc or block the
// libraries choke on kills the helper, never the host, and the call then fails
// as a navigation that cannot go on fails.
//
// libavformat reads the title through the two AVIO callbacks, Read and Seek
// (their opaque pointer is the client). Blocks come from the helper in batches,
// each block with the navigation state it was read at, and are handed out one
// read at a time; while one batch is handed out the helper reads the next. What
// the helper says is checked before it is used. The process-wide list of
// scrambled discs is kept here, in the host's process (ScrambledDiscs.h).
// Nothing here throws; one thread at a time per client.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "dvd/HelperProcess.h"
#include "navproto/NavigationTypes.h"
#include "navproto/Protocol.h"

class NavigationClient {
 public:
  // Null when no helper could be started or the disc does not open; a helper that
  // could not be started leaves its cause in *why (a system error, say). `title` 0
  // plays nothing; otherwise that title is played and measured.
  static std::unique_ptr<NavigationClient> Open(const char* path, int title, std::string* why = nullptr);
  // Stops the helper: its owner kills and reaps it.
  ~NavigationClient() = default;
  NavigationClient(const NavigationClient&) = delete;
  NavigationClient& operator=(const NavigationClient&) = delete;

  // Plays `title` from its start for a new reader. A helper lost under an earlier
  // title is replaced by a new one first.
  bool RestartTitle(int title, int angle = 1);

  // libavformat's read and seek callbacks over the title; `opaque` is the client.
  // Read: up to `size` bytes, AVERROR_EOF at the end of the title or -1 once the
  // navigation stopped, AVERROR(EIO) when the helper was lost (it failed, or read on
  // far past the title's size without a seek). Seek: SEEK_SET to a byte offset (the
  // answer is where the navigation landed) or AVSEEK_SIZE; -1 for anything else or
  // on failure.
  static int Read(void* opaque, uint8_t* buffer, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);

  // False when the helper failed or holds no libdvdnav handle.
  bool Usable() const;
  // The helper was lost: it died, was killed, stopped answering in time or said what
  // is not valid. Reading and seeking fail until a restart brings a new one.
  bool Lost() const;
  // Why, in words; empty when it was not lost.
  std::string LostReason() const;
  const std::string& RootPath() const { return root_; }
  bool Scrambled() const { return scrambled_; }
  int32_t CurrentTitle() const { return place_.current_title; }
  // The helper's navigation reached a stop (the end of the program chain, say).
  bool Stopped() const { return place_.stopped; }
  // 90 kHz ticks within the program chain of the block last handed out; -1 unknown.
  int64_t CurrentTime() const { return place_.current_time; }

  // The disc's title table: -1 for a title there is none of, 0 for a title's unknown
  // chapters or length. Microseconds; a negative title gives the current program
  // chain's length.
  int32_t TitleCount() const { return disc_.title_count; }
  int32_t ChapterCount(int title) const;
  int32_t AngleCount(int title) const;  // 0 unknown
  int64_t TotalDuration() const { return disc_.total_duration; }
  int64_t TitleDuration(int title) const;

  // The current title's stream tables and the disc's title; false when unknown.
  bool CurrentStreamTables(StreamTables* tables);
  // Where each chapter of `title` starts, in microseconds from the title's start: the
  // first at 0, none before the one ahead of it. False when the disc does not tell.
  bool ChapterStarts(int title, std::vector<int64_t>* starts);
  // What the disc's information files say of `title` without playing it (its picture
  // shape, the streams its first program chain offers); false when they do not tell.
  bool Attributes(int title, TitleAttributes* attributes);

 private:
  // A batch being handed out.
  struct PendingBatch {
    navproto::Batch batch;
    size_t next = 0;       // the block to hand out next
    size_t handedOut = 0;  // bytes of it handed out already
  };

  NavigationClient() = default;

  int ReadData(uint8_t* buffer, int size);
  int64_t SeekData(int64_t offset, int whence);
  // Has the helper open the disc (and play `title` unless 0); the disc's scrambling
  // as the helper's libdvdcss saw it in *cssScrambled.
  bool OpenDisc(int title, bool* cssScrambled);
  bool ReplaceLostHelper();
  // A request and its reply, after the reply of a read still in flight.
  bool Call(navproto::Message request, const std::string& payload, navproto::Message expected, std::string* reply);
  // Takes the disc and place that end a reply; false (and the helper stopped) when they are not valid.
  bool TakeState(const navproto::Disc& disc, const navproto::Place& place);
  bool AskForBlocks();
  // Takes the Blocks reply of the read in flight; false (and the helper stopped)
  // when it does not come or is not valid.
  bool TakeBlocks();
  // Takes the reply of a read still in flight before another request is made.
  bool Settle();
  void ForgetBlocks();
  // Hands out what the batch at the front holds, as many whole blocks as fit or the
  // part of one that does; the bytes written.
  int HandOut(uint8_t* buffer, int size);
  // The most a title may read without a seek (kReadOnFactor).
  int64_t ReadOnLimit() const;

  std::unique_ptr<HelperProcess> helper_;
  std::string given_;  // the disc path as opened, for a helper that replaces a lost one
  std::string root_;
  bool scrambled_ = false;
  navproto::Disc disc_;
  navproto::Place place_;
  // Batches read from the helper, not yet handed out. While one is handed out the
  // helper reads the next (readAhead_): the two processes work side by side.
  std::deque<PendingBatch> batches_;
  bool readAhead_ = false;
  // The stream tables the helper gave with its last seek's answer, as it would have
  // answered a Streams request then. They are the answer until the title is read
  // from or another request is made, while the read asked for with the seek goes on.
  bool seekTablesValid_ = false;
  bool seekTablesKnown_ = false;
  StreamTables seekTables_;
  int64_t readSinceMove_ = 0;  // bytes handed out since the last seek or restart
};
