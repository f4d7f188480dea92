/*
 * Saves the streams' discard settings by index and puts them back on destruction, so the context
 * must outlive the object.
 */
#include "file/AudioVideoOnly.h"

namespace Talvek::Proc {

AudioVideoOnly::AudioVideoOnly(AVFormatContext* context) : context_(context) {
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVStream* st = context->streams[i];
    saved_.push_back(st->discard);
    const AVMediaType type = st->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) st->discard = AVDISCARD_ALL;
  }
}

AudioVideoOnly::~AudioVideoOnly() {
  // Streams added since construction have no saved setting and are left alone.
  for (size_t i = 0; i < saved_.size() && i < context_->nb_streams; ++i) context_->streams[i]->discard = saved_[i];
}

}  // namespace Talvek::Proc
