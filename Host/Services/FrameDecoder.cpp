#include "Services/FrameDecoder.h"

#include <glog/logging.h>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>
#include <exception>
#include <sstream>
#include <string>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

#include "Conf/Format.h"
#include "Core/Exceptions.h"

namespace Talvek::Proc::Services {

namespace {

// A damaged or unseekable stream must not make a preview read a whole title.
constexpr int kMaxPackets = 2000;
// Times of one frame differ by rounding between the demuxer and the parser's
// microsecond time line; a frame this little early still counts as there.
constexpr int64_t kPositionTolerance = 1000;
// An aspect ratio further off square than this is a damaged value, not a picture shape.
constexpr int64_t kMaxAspectStretch = 16;

// The stream's parameters as a host finds them: through the address the parser
// wrote into the description's internal properties.
const AVCodecParameters* StreamParameters(IParser& parser, unsigned index) {
  const boost::intrusive_ptr<Conf::IFormatCodec> format = parser.GetStreamFormat(index);
  if (!format) return nullptr;
  const auto text =
      format->GetInternalProperties().get_optional<std::string>(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_CODEC_CONTEXT);
  if (!text) return nullptr;
  std::istringstream in(*text);
  void* address = nullptr;
  in >> address;
  if (in.fail()) return nullptr;
  return static_cast<const AVCodecParameters*>(address);
}

CodecContextPtr OpenDecoder(const AVCodecParameters& parameters) {
  const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
  if (!codec) return nullptr;
  CodecContextPtr decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), &parameters) < 0) return nullptr;
  // Packets go in with the parser's times, so frames come out on its time line.
  decoder->pkt_timebase = AVRational{1, AV_TIME_BASE};
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return nullptr;
  return decoder;
}

int64_t FrameTime(const AVFrame& frame) {
  return frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
}

// Everything the decoder has ready, keeping the newest frame in `last`; stops at
// the first frame at or after `earliest` and says whether one came.
class FrameChooser {
 public:
  explicit FrameChooser(int64_t earliest) : earliest_(earliest), last_(av_frame_alloc()), next_(av_frame_alloc()) {}

  bool Ready() const { return last_ && next_; }
  bool Reached() const { return reached_; }
  bool Decoded() const { return decoded_; }

  void Drain(AVCodecContext& decoder) {
    while (!reached_ && avcodec_receive_frame(&decoder, next_.get()) >= 0) {
      last_.swap(next_);
      av_frame_unref(next_.get());
      decoded_ = true;
      const int64_t time = FrameTime(*last_);
      VLOG(3) << "preview: frame " << av_get_picture_type_char(last_->pict_type) << " pts " << last_->pts
              << " best effort " << last_->best_effort_timestamp;
      reached_ = time != AV_NOPTS_VALUE && time >= earliest_;
    }
  }

  FramePtr Take() { return std::move(last_); }

 private:
  int64_t earliest_;
  FramePtr last_, next_;
  bool reached_ = false, decoded_ = false;
};

// The next packet of stream `index`, null at the end of input. A read that
// fails ends the input too: what decoded before it still makes a picture.
boost::intrusive_ptr<IDataPacket> NextPacket(IParser& parser, unsigned index, int& budget) {
  try {
    while (budget > 0) {
      --budget;
      boost::intrusive_ptr<IDataPacket> packet = parser.ReadPacket();
      if (!packet) return nullptr;
      if (packet->GetStreamIndex() == static_cast<int>(index) && packet->GetAVPacket()) return packet;
    }
  } catch (const boost::exception& e) {
    LOG(WARNING) << "preview: reading stopped: " << boost::diagnostic_information(e);
  } catch (const std::exception& e) {
    LOG(WARNING) << "preview: reading stopped: " << e.what();
  }
  return nullptr;
}

}  // namespace

DecodedFrame DecodeFrameAt(IParser& parser, unsigned index, int64_t position) {
  DecodedFrame result;
  const AVCodecParameters* parameters = StreamParameters(parser, index);
  if (!parameters || parameters->codec_type != AVMEDIA_TYPE_VIDEO) return result;
  result.streamAspect = parameters->sample_aspect_ratio;
  CodecContextPtr decoder = OpenDecoder(*parameters);
  FrameChooser chooser(position - kPositionTolerance);
  PacketPtr input(av_packet_alloc());
  if (!decoder || !chooser.Ready() || !input) return result;

  try {
    parser.Seek(index, position);
  } catch (const Exception& e) {
    // Some inputs cannot seek (a still picture, a damaged index): decoding on
    // from where the parser stands still gives a picture of the stream.
    VLOG(1) << "preview: seek to " << position << " refused: " << e.what();
  }

  int budget = kMaxPackets;
  while (!chooser.Reached()) {
    const boost::intrusive_ptr<IDataPacket> packet = NextPacket(parser, index, budget);
    if (!packet) break;
    if (av_packet_ref(input.get(), packet->GetAVPacket()) < 0) continue;
    input->pts = packet->GetPTS();
    input->dts = packet->GetDTS();
    input->duration = 0;
    // A frame shown before the position is decoded only to reach it: one that
    // nothing refers to (a B-frame) need not be decoded at all.
    decoder->skip_frame = input->pts != AV_NOPTS_VALUE && input->pts < position - kPositionTolerance
                              ? AVDISCARD_NONREF
                              : AVDISCARD_DEFAULT;
    int sent = avcodec_send_packet(decoder.get(), input.get());
    if (sent == AVERROR(EAGAIN)) {
      chooser.Drain(*decoder);
      if (!chooser.Reached()) sent = avcodec_send_packet(decoder.get(), input.get());
    }
    av_packet_unref(input.get());
    // A damaged packet is dropped; the decoder picks up again at the next key frame.
    if (sent < 0) continue;
    chooser.Drain(*decoder);
  }
  if (!chooser.Reached() && avcodec_send_packet(decoder.get(), nullptr) >= 0) chooser.Drain(*decoder);

  if (!chooser.Decoded()) return result;
  result.frame = chooser.Take();
  const int64_t time = FrameTime(*result.frame);
  result.time = time != AV_NOPTS_VALUE ? time : position;
  return result;
}

int DisplayWidth(const AVFrame& frame, AVRational streamAspect) {
  AVRational aspect = frame.sample_aspect_ratio;
  if (aspect.num <= 0 || aspect.den <= 0) aspect = streamAspect;
  if (aspect.num <= 0 || aspect.den <= 0 || aspect.num > kMaxAspectStretch * aspect.den ||
      aspect.den > kMaxAspectStretch * aspect.num) {
    aspect = AVRational{1, 1};
  }
  const int64_t half = av_rescale(frame.width, aspect.num, int64_t{2} * aspect.den);
  return static_cast<int>(half < 1 ? 2 : 2 * half);
}

}  // namespace Talvek::Proc::Services
