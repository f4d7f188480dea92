// The JSON of a container description and its stream list, the same for a
// file's parser and a described DVD title.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <nlohmann/json.hpp>
#include <vector>

#include "Conf/Format.h"
#include "Media/MediaType.h"

namespace VazezavProbe {

struct StreamEntry {
  unsigned index = 0;
  Talvek::MediaType type = Talvek::MEDIA_TYPE_OTHER;
  boost::intrusive_ptr<Talvek::Conf::IFormatCodec> codec;  // may be null
};

// Sets out["format"] (null without a description) and out["streams"].
void AddFormatAndStreams(nlohmann::ordered_json& out, const boost::intrusive_ptr<Talvek::Conf::IFormatFile>& format,
                         const std::vector<StreamEntry>& streams);

// The "kind" the probe reports for a stream: "video", "audio", "subtitle" or "plain".
const char* KindName(Talvek::Conf::IFormatCodec::Kind kind);

// The media type a parser would give a stream with this description, for
// descriptions that outlived their parser.
Talvek::MediaType MediaTypeOf(const Talvek::Conf::IFormatCodec* codec);

}  // namespace VazezavProbe
