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

// Which facts a stream's entry holds. Every description carries the addresses
// of its parser's libavformat objects, which tell more (the stream's
// disposition, colours, field order, average rate), but they are there to read
// only while that parser is open: a DVD reader's descriptions of its titles
// outlive the parsers that made them.
enum class StreamFacts {
  kDescription,  // the host's description alone; the rest is null
  kWithParser,   // also its open parser's
};

// Sets out["format"] (null without a description) and out["streams"].
void AddFormatAndStreams(nlohmann::ordered_json& out, const boost::intrusive_ptr<Talvek::Conf::IFormatFile>& format,
                         const std::vector<StreamEntry>& streams, StreamFacts facts = StreamFacts::kDescription);

// Sets out["chapters"] from the format context the descriptions of an open
// parser point at; null when none of them points at one.
void AddChapters(nlohmann::ordered_json& out, const std::vector<StreamEntry>& streams);

// How many angles a DVD title's description says the title offers: its
// metadata's "angles" (the plug-in names it only above 1); 1 where it names none.
int AngleCount(const Talvek::Conf::IFormatFile& format);

// The "kind" the probe reports for a stream: "video", "audio", "subtitle" or "plain".
const char* KindName(Talvek::Conf::IFormatCodec::Kind kind);

// The media type a parser would give a stream with this description, for
// descriptions that outlived their parser.
Talvek::MediaType MediaTypeOf(const Talvek::Conf::IFormatCodec* codec);

}  // namespace VazezavProbe
