// libavformat's Matroska muxer, writing into a file the caller opened.
//
// The muxer gets its bytes through an IO context over the descriptor (not a
// path of its own), so it writes exactly the file PartialFile made. Streams
// are added first, then Start writes the header, Write takes packets with
// microsecond times and Finish writes the index and the duration.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Services/FFmpegOwners.h"
#include "remux/RemuxTimes.h"

namespace VazezavProbe {

class MatroskaMuxer {
 public:
  // `fd` must stay open, seekable and writable while the muxer lives; `name`
  // is the file's, for the messages.
  MatroskaMuxer(int fd, const std::string& name);
  MatroskaMuxer(const MatroskaMuxer&) = delete;
  MatroskaMuxer& operator=(const MatroskaMuxer&) = delete;

  // Whether a Matroska file can hold a stream of this codec.
  static bool Carries(AVCodecID codec);

  void SetTitle(const std::string& title);
  // A new output stream, numbered from 0 in the order added. `language` is an
  // ISO 639-2 code or empty; `frameRate` {0, 1} when unknown; `title` (a
  // stream's name, "Commentary") empty for none; `disposition` the input's
  // AV_DISPOSITION_* flags.
  int AddStream(const AVCodecParameters& parameters, const std::string& language, AVRational frameRate,
                const std::string& title = {}, int disposition = 0);
  // An attachment (a font an ASS subtitle names), as the input stream `from` holds it.
  void AddAttachment(const AVStream& from);
  // The chapters of `from` (on the parser's time line), with their titles.
  void AddChapters(const AVFormatContext& from);

  // The stream's codec set-up data (a text subtitle's header) replaced.
  void ReplaceExtradata(int stream, const std::string& data);

  void Start();
  // Copies `packet`'s data (a reference when it is reference-counted), or
  // `data` instead when given, and writes it into `stream` with `times`; the
  // muxer interleaves by time.
  void Write(int stream, const AVPacket& packet, const PacketTimes& times, const std::string* data = nullptr);
  // Everything written and flushed to the descriptor.
  void Finish();

  // Where the IO context writes.
  struct Sink {
    int fd;
    int64_t unflushed = 0;  // bytes written since the disk was last asked to take them
    int error = 0;          // the errno of the first write that failed
  };

 private:
  // Throws RemuxError for a negative `result`: the file's write error when
  // there was one (the muxer's own words for it name no file), else `what`.
  void Check(int result, const std::string& what) const;

  Sink sink_;  // the IO context's opaque pointer points here
  std::string name_;
  Talvek::Proc::Services::IOContextPtr io_;
  Talvek::Proc::Services::FormatContextPtr context_;  // closed before io_
  Talvek::Proc::Services::PacketPtr packet_;
};

}  // namespace VazezavProbe
