/*
 * Writes a Matroska file through libavformat into a descriptor the caller owns. The constructor
 * joins an IO buffer to two callbacks that write and seek on that descriptor, sharing one Sink
 * with the muxer object. Title, streams, attachments and chapters gather in the format context,
 * and Start turns them into the header. Write then rescales each packet's microsecond times and
 * hands it over for interleaving, and Finish drains what is still queued or buffered. A failed
 * write leaves its errno in the Sink, where Check finds it once libavformat reports the failure.
 */
#include "remux/RemuxMuxer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include "remux/RemuxFile.h"

namespace VazezavProbe {

namespace {

const char kMuxerName[] = "matroska";
constexpr int kIOBufferBytes = 256 * 1024;  // few system calls for a file written in one go
constexpr int64_t kWriteBehindBytes = 8 * 1024 * 1024;
constexpr AVRational kMicroseconds = {1, AV_TIME_BASE};

std::string AVErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

void ThrowIfFailed(int result, const std::string& what) {
  if (result < 0) throw RemuxError(what + ": " + AVErrorText(result));
}

std::string ErrnoText(int error) { return std::strerror(error); }

// libavformat 59 passes the buffer without const.
int WriteToFile(void* opaque, uint8_t* data, int size) {
  auto& sink = *static_cast<MatroskaMuxer::Sink*>(opaque);
  // write() may take fewer bytes than asked, so the loop goes on from `done`; a signal that
  // interrupts it before any byte is written just repeats the call.
  for (int done = 0; done < size;) {
    const ssize_t written = write(sink.fd, data + done, static_cast<size_t>(size - done));
    if (written < 0) {
      if (errno == EINTR) continue;
      // The first errno stays, so a later failure cannot hide the cause that Check reports.
      if (sink.error == 0) sink.error = errno;
      return AVERROR(errno);
    }
    done += static_cast<int>(written);
  }
  // The file is synced to the disk before it gets its name; handing the disk
  // the data as it comes leaves that final sync little to wait for.
  sink.unflushed += size;
  if (sink.unflushed >= kWriteBehindBytes) {
    // Offset 0 and length 0 mean the whole file, so parts the muxer went back to rewrite are
    // covered too. With full 256 KiB buffers this runs at every 32nd write.
    sync_file_range(sink.fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // starts the writing, waits for nothing
    sink.unflushed = 0;
  }
  return size;
}

int64_t SeekInFile(void* opaque, int64_t offset, int whence) {
  const int fd = static_cast<const MatroskaMuxer::Sink*>(opaque)->fd;
  // A question about the file's size, which must leave the position where it is.
  if (whence & AVSEEK_SIZE) {
    struct stat info;
    return fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
  }
  // AVSEEK_FORCE is libavformat's own flag bit; lseek would reject a `whence` that still held it.
  const off_t at = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

// Rounds to the nearest tick: 1234567 us in a 1/1000 time base gives 1235. AV_NOPTS_VALUE would be
// scaled like a number, so times must be set before they come here.
int64_t ToStream(int64_t us, AVRational timeBase) { return av_rescale_q(us, kMicroseconds, timeBase); }

}  // namespace

MatroskaMuxer::MatroskaMuxer(int fd, const std::string& name) : sink_{fd}, name_(name), packet_(av_packet_alloc()) {
  AVFormatContext* context = nullptr;
  ThrowIfFailed(avformat_alloc_output_context2(&context, nullptr, kMuxerName, nullptr),
                "cannot set up the Matroska muxer");
  context_.reset(context);
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIOBufferBytes));
  // The IO context keeps the address of sink_, so this object must stay where it was built.
  if (buffer) io_.reset(avio_alloc_context(buffer, kIOBufferBytes, 1, &sink_, nullptr, WriteToFile, SeekInFile));
  if (!io_ || !packet_) {
    // Once the IO context exists the buffer belongs to it; only when its creation failed is the
    // buffer still ours to free.
    av_free(io_ ? nullptr : buffer);
    throw RemuxError("out of memory setting up the Matroska muxer");
  }
  // Lets the muxer go back and fill in what it learns only at the end, such as the duration.
  io_->seekable = AVIO_SEEKABLE_NORMAL;
  context_->pb = io_.get();
}

bool MatroskaMuxer::Carries(AVCodecID codec) {
  static const AVOutputFormat* const muxer = av_guess_format(kMuxerName, nullptr, nullptr);
  // The query answers 1 for yes, 0 for no and a negative value when it cannot tell; the last
  // counts as no.
  return codec != AV_CODEC_ID_NONE && muxer && avformat_query_codec(muxer, codec, FF_COMPLIANCE_NORMAL) == 1;
}

void MatroskaMuxer::SetTitle(const std::string& title) {
  if (!title.empty()) av_dict_set(&context_->metadata, "title", title.c_str(), 0);
}

int MatroskaMuxer::AddStream(const AVCodecParameters& parameters, const std::string& language, AVRational frameRate,
                             const std::string& title, int disposition) {
  AVStream* stream = avformat_new_stream(context_.get(), nullptr);
  if (!stream) throw RemuxError("out of memory adding a stream");
  Check(avcodec_parameters_copy(stream->codecpar, &parameters), "cannot copy a stream's parameters");
  // A tag means something only in the container it came from.
  stream->codecpar->codec_tag = 0;
  stream->time_base = kMicroseconds;  // a wish; the muxer settles on its own in Start
  stream->sample_aspect_ratio = parameters.sample_aspect_ratio;
  if (frameRate.num > 0 && frameRate.den > 0) stream->avg_frame_rate = frameRate;
  if (!language.empty()) av_dict_set(&stream->metadata, "language", language.c_str(), 0);
  if (!title.empty()) av_dict_set(&stream->metadata, "title", title.c_str(), 0);
  // What a player picks or always shows; the rest (an attached picture, ...)
  // means nothing in the Matroska file.
  stream->disposition =
      disposition & (AV_DISPOSITION_DEFAULT | AV_DISPOSITION_FORCED | AV_DISPOSITION_HEARING_IMPAIRED |
                     AV_DISPOSITION_VISUAL_IMPAIRED | AV_DISPOSITION_COMMENT | AV_DISPOSITION_ORIGINAL);
  return stream->index;
}

// An attachment is a stream to libavformat and takes an index too, so one added between two
// AddStream calls shifts the second one's number.
void MatroskaMuxer::AddAttachment(const AVStream& from) {
  AVStream* stream = avformat_new_stream(context_.get(), nullptr);
  if (!stream) throw RemuxError("out of memory adding an attachment");
  Check(avcodec_parameters_copy(stream->codecpar, from.codecpar), "cannot copy an attachment");
  stream->codecpar->codec_tag = 0;
  // The tags hold the attachment's file name, which the muxer needs to write it.
  av_dict_copy(&stream->metadata, from.metadata, 0);
}

void MatroskaMuxer::AddChapters(const AVFormatContext& from) {
  for (unsigned i = 0; i < from.nb_chapters; ++i) {
    const AVChapter* source = from.chapters[i];
    if (!source) continue;
    // libavformat frees the context's chapters, and what they hold, with it.
    auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (!chapter) throw RemuxError("out of memory copying a chapter");
    chapter->id = source->id;
    // Start and end are counted in this time base, so copying all three together needs no
    // rescaling.
    chapter->time_base = source->time_base;
    chapter->start = source->start;
    chapter->end = source->end;
    int count = static_cast<int>(context_->nb_chapters);
    if (av_dict_copy(&chapter->metadata, source->metadata, 0) < 0 ||
        av_dynarray_add_nofree(&context_->chapters, &count, chapter) < 0) {
      // The chapter is not in the context's list yet, so nothing else would free it.
      av_dict_free(&chapter->metadata);
      av_free(chapter);
      throw RemuxError("out of memory copying a chapter");
    }
    context_->nb_chapters = static_cast<unsigned>(count);
  }
}

void MatroskaMuxer::Check(int result, const std::string& what) const {
  if (result >= 0) return;
  // With a full disk, "cannot write a packet" becomes "cannot write <name>: No space left on
  // device".
  if (sink_.error != 0) throw RemuxError("cannot write " + name_ + ": " + ErrnoText(sink_.error));
  ThrowIfFailed(result, what);
}

void MatroskaMuxer::Start() { Check(avformat_write_header(context_.get(), nullptr), "cannot start the Matroska file"); }

void MatroskaMuxer::ReplaceExtradata(int stream, const std::string& data) {
  AVCodecParameters* parameters = context_->streams[stream]->codecpar;
  av_freep(&parameters->extradata);
  // Pointer and size are cleared together, so the parameters stay consistent if the data is empty
  // or the allocation fails.
  parameters->extradata_size = 0;
  if (data.empty()) return;
  // libavcodec expects zeroed padding behind the data, which extradata_size leaves out.
  parameters->extradata = static_cast<uint8_t*>(av_mallocz(data.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!parameters->extradata) throw RemuxError("out of memory copying a stream's set-up data");
  std::memcpy(parameters->extradata, data.data(), data.size());
  parameters->extradata_size = static_cast<int>(data.size());
}

void MatroskaMuxer::Write(int stream, const AVPacket& packet, const PacketTimes& times, const std::string* data) {
  if (data) {
    Check(av_new_packet(packet_.get(), static_cast<int>(data->size())), "cannot make a packet");
    std::memcpy(packet_->data, data->data(), data->size());
    // This brings over flags such as the key frame mark, but also the input's times and stream
    // index, so those are set afterwards.
    Check(av_packet_copy_props(packet_.get(), &packet), "cannot make a packet");
  } else {
    Check(av_packet_ref(packet_.get(), &packet), "cannot take a packet");
  }
  // Read for each packet because Start may have replaced the time base AddStream asked for.
  const AVRational timeBase = context_->streams[stream]->time_base;
  packet_->stream_index = stream;
  packet_->pts = ToStream(times.pts, timeBase);
  packet_->dts = ToStream(times.dts, timeBase);
  packet_->duration = ToStream(times.duration, timeBase);
  packet_->pos = -1;
  // Takes the reference over, also when it fails.
  Check(av_interleaved_write_frame(context_.get(), packet_.get()), "cannot write a packet");
}

void MatroskaMuxer::Finish() {
  Check(av_write_trailer(context_.get()), "cannot finish the Matroska file");
  avio_flush(io_.get());
  // avio_flush returns nothing; a failure of the last buffered write shows only here.
  Check(io_->error, "cannot write the Matroska file");
}

}  // namespace VazezavProbe
