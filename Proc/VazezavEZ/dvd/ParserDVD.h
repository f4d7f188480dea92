// ParserDVD: the parser of one DVD title.
//
// It reads the MPEG program stream that libdvdnav plays for the title (through
// AVFormatContextInputDVD) with a demuxer core of its own (DemuxCore.h), and
// adds what a disc needs: the stream list is completed and labelled from the
// disc's tables, with the default streams a player would start with and the
// subpictures' colours, and the title's chapters go on the context
// (ParserDVD.cpp); reading and seeking rebuild one continuous time line from the
// navigation's elapsed time, and reading marks the subpictures the disc forces
// (DVDPacketTiming.cpp).
//
// It used to be a subclass of the file parser, ParserFF. What that base class
// held for it is now here:
//  - the context, the stream count, the stream and container descriptions,
//    ReadKnownPacket, the host packet, GetMainStream and the first packet's
//    byte: `core`, a DemuxCore of the title's own;
//  - FindStreamInfo: ProbeTitle, the title's own list of opening steps;
//  - CorrectDuration, the hook it overrode: CompleteFromDiscTables;
//  - VerifyFrameRates, RecoverBitrates and the program-stream start times:
//    functions over the core (DemuxCore.h);
//  - the input, its path and the reference count: members of this class.
// The file's rules (container traits, zero padding, the first packet's rewind,
// a recording's time line, the text copy) stay with ParserFF: a title has none.
#pragma once

#include <boost/shared_ptr.hpp>
#include <map>
#include <memory>
#include <vector>

#include "Core/ioPath.h"
#include "DemuxCore.h"
#include "FFmpegDeleters.h"
#include "Proc/DataInput.h"
#include "Proc/Parser.h"
#include "SeekLanding.h"
#include "dvd/FormatContextInputDVD.h"

namespace Talvek::Proc {

class ParserDVD : public virtual IParser {
 public:
  ParserDVD();
  ~ParserDVD() override;
  ParserDVD(const ParserDVD&) = delete;
  ParserDVD& operator=(const ParserDVD&) = delete;

  // Opens the title named by the input's DVD title path.
  void Open(boost::intrusive_ptr<IDataInput> input);
  // Opens over a title input that already reads the wanted title.
  void OpenContext(boost::shared_ptr<AVFormatContextInputDVD> input);

  long AddRef() override;
  long GetRefCount() const override;
  long Release() override;

  // What the core answers as it would for a file.
  int64_t GetDuration() override;
  int64_t GetFileSize() override;
  unsigned GetStreamCount() override;
  MediaType GetStreamType(unsigned index) override;
  boost::intrusive_ptr<Conf::IFormatCodec> GetStreamFormat(unsigned index) override;
  int GetMainStream() override;
  // What the title parser answers itself.
  boost::intrusive_ptr<Conf::IFormatFile> GetFormat() override;
  void Seek(unsigned stream, int64_t time) override;
  boost::intrusive_ptr<IDataPacket> ReadPacket() override;
  Core::Property GetSourceInfo() override;

 protected:
  AVFormatContext* Context() const { return core.Context(); }
  // The navigation of the title input this parser reads, or null.
  NavigationClient* Navigation() const { return titleInput ? titleInput->Navigation() : nullptr; }
  // Opening's steps once the title input is in place, in their order; false when
  // libavformat finds no stream information. Throws when the title has no duration.
  bool ProbeTitle();
  // The next packet of a known stream, on the title's continuous time line and
  // owned by the caller; null at the end of the title.
  PacketPtr ReadRawPacket();
  // That packet as the host's: what ReadPacket hands out when nothing is pending.
  boost::intrusive_ptr<IDataPacket> ReadTitlePacket();
  void ForgetTiming();
  // Throws when the navigation's helper was lost: reading failed, the title did not end.
  void ThrowIfReadingFailed();
  // Puts one packet of a stream of `type` on the title's continuous time line;
  // `nav` is the navigation's elapsed time in 90 kHz ticks.
  void RepairTimes(AVPacket& packet, AVMediaType type, int64_t nav);
  bool HasVideo();
  // Completes the streams libavformat found from the disc's tables, in the steps
  // below, and takes the title's name and duration from them.
  void CompleteFromDiscTables();
  // The steps of CompleteFromDiscTables, in order.
  // Reads on while streams the disc's tables announce have not been seen yet.
  void FindMissingStreams(const StreamTables& tables);
  // Channels, rate and sample format the title's packets did not show, from the tables.
  void CompleteAudioParameters(const StreamTables& tables);
  // Adds the announced subpicture streams, labels languages, discards unannounced ones
  // and other displays' variants.
  void CompleteSubtitleStreams(const StreamTables& tables);
  // Makes the kept subtitle streams with a language the candidates for the main one.
  void MarkLabelledSubtitlesDefault();
  // Renumbers the streams with the discarded ones behind the kept, and reads again
  // from the title's start.
  void PutStreamsInDiscOrder(const StreamTables& tables);
  void PutDiscardedStreamsLast();
  // Marks the title's default streams: the audio stream a player starts with (the
  // lowest logical stream the title carries, logical stream 0 wherever it is there) and
  // the main subtitle stream when it is one of the labelled ones; no other audio or
  // subtitle stream stays marked. The main streams are those marks' ranking picks.
  void MarkDefaultStreams(const StreamTables& tables);
  // Gives each DVD subtitle stream the program chain's colours and the picture's size as
  // its codec-private data, in the text libavcodec's DVD subtitle decoder reads.
  void SetSubpicturePalettes(const StreamTables& tables);
  // The rate at which each video stream's pictures come, where the frame-rate check
  // (VerifyFrameRates) left another: NTSC film with repeat-field flags codes its
  // pictures at 30000/1001 and shows some for three fields, so libavformat's guess is
  // the field rate, 60000/1001, and the check's lowest rate is above film's.
  void SetPictureRates();
  // Counts a video packet for SetPictureRates while countingPictures; false when its
  // stream has been counted for long enough and reading may stop.
  bool CountPicture(const IDataPacket& packet);
  // The disc's title and the title's duration from the navigation.
  void SetTitleAndDuration(const StreamTables& tables);
  // One chapter per part of the title on the context, in microseconds on the title's
  // time line: each ends where the next starts, the last at the title's duration.
  void AddChapters();
  // Marks a whole subpicture the disc shows with its forced-display command (side data
  // AV_PKT_DATA_STRINGS_METADATA holding "forced" = "1") and counts it for its stream.
  void NoteSubpicture(AVPacket& packet);
  // At the end of a title read from its start: a subtitle stream whose subpictures were
  // all forced is AV_DISPOSITION_FORCED, any other is not.
  void SettleForcedStreams();
  // Fresh mergers for the subpicture streams added from the disc's tables (after a
  // seek, so that no half subpicture from before it is finished with later bytes).
  void StartSubpictureMerging();
  // Takes one fragment of a merged subpicture stream; the whole subpicture once its
  // last fragment came, else null.
  PacketPtr MergeSubpicture(PacketPtr fragment);
  // A libavcodec parser that joins the 2 KB pieces of one subpicture stream, as
  // libavformat does for the streams it finds itself.
  struct SubpictureMerger {
    ParserContextPtr parser;
    CodecContextPtr codec;  // the parser API wants one
  };

  RefCountImpl refCount;
  boost::intrusive_ptr<IDataInput> dataInput;
  // The title's path, which descriptions and errors name.
  ioPath inputPath;
  // The context, the streams the host sees, their descriptions and packet reading.
  DemuxCore core;
  // The title input; the same object as the core's context, with its DVD side.
  boost::shared_ptr<AVFormatContextInputDVD> titleInput;
  int32_t referenceStream = -1;
  // Packets handed to the host since the title was opened; a title that ends before
  // its first one could not be read (a damaged disc), which is not an empty title.
  int64_t packetsHandedOut = 0;
  bool opened = false;
  // The seek, and the packets it read ahead, handed out first.
  SeekLanding landing;
  // Ids of the subpicture streams added after probing, which libavformat does not merge.
  std::vector<int> addedSubpictureIds;
  std::map<int, SubpictureMerger> subpictureMergers;  // by stream index
  // What a stream's forced disposition is settled on: the subpictures of each subtitle
  // stream read since the title was last read from its start, all and those forced.
  // readFromStart while that reading goes on without a seek elsewhere: only a title read
  // whole tells what all of a stream's subpictures are.
  struct SubpictureCount {
    int64_t all = 0;
    int64_t forced = 0;
  };
  std::map<int, SubpictureCount> subpictureCounts;  // by stream index
  bool readFromStart = false;
  // The decoding times of each video stream's pictures read while the frame-rate check
  // reads the title's first seconds (microseconds), by stream index.
  struct PictureCount {
    int64_t firstDts = AV_NOPTS_VALUE;
    int64_t lastDts = AV_NOPTS_VALUE;
    int64_t pictures = 0;
  };
  std::map<int, PictureCount> pictureCounts;
  bool countingPictures = false;
  int64_t lastNavTime = AV_NOPTS_VALUE;      // 90 kHz ticks
  int64_t timestampOffset = AV_NOPTS_VALUE;  // 90 kHz ticks
  bool provisionalOffset = false;            // timestampOffset comes from a packet before the reference stream's first
  // What RepairTimes keeps per stream, in 90 kHz ticks on the title's line
  // (DVDPacketTiming.cpp writes and reads all of it; Open and ForgetTiming reset it).
  struct StreamTiming {
    int64_t nextDts = AV_NOPTS_VALUE;  // the last packet's dts plus its duration
    int64_t lastDts = AV_NOPTS_VALUE;  // the last packet's dts, to catch one that goes back
    int64_t endTime = 0;               // where the stream's last packet ended, to catch a jump
  };
  StreamTiming timing[kMaxStreams];
};

// A ParserDVD over `input`, which OpenTitle has moved to the wanted title.
boost::intrusive_ptr<IParser> CreateParserDVD(boost::shared_ptr<AVFormatContextInputDVD> input);

}  // namespace Talvek::Proc
