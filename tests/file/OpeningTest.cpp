// Opening: the additional parameters, the refusals, the host's container names,
// and paths that are files whatever their names or folders look like.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "Conf/Format.h"
#include "TestSupport.h"

namespace {

using namespace Talvek;
using vztest::Fixture;

struct ParamsCase {
  const char* name;
  std::string path;
  std::string cutPath;
  Proc::AdditionalParams expected;
};

class AdditionalParamsParsing : public ::testing::TestWithParam<ParamsCase> {};

TEST_P(AdditionalParamsParsing, KeepsOnlyCompletePairsAndCutsThePath) {
  std::string path = GetParam().path;
  EXPECT_EQ(Proc::CutAdditionalParams(path), GetParam().expected);
  EXPECT_EQ(path, GetParam().cutPath);
}

const std::string kMarker = Conf::IFormatFile::POSTFIX_ADDITIONAL_PARAMS;

INSTANTIATE_TEST_SUITE_P(Paths, AdditionalParamsParsing,
                         ::testing::Values(ParamsCase{"NoMarker", "/a/b.srt", "/a/b.srt", {}},
                                           ParamsCase{"EmptyParameterString", "/a/b.srt" + kMarker, "/a/b.srt", {}},
                                           ParamsCase{"MixedPieces",
                                                      "/a/b.srt" + kMarker + "&a=1&&b=&=c&novalue&a=2&x=y=z",
                                                      "/a/b.srt",
                                                      {{"a", "2"}, {"x", "y=z"}}},
                                           ParamsCase{"SecondMarkerBelongsToTheValue",
                                                      "/a/b.srt" + kMarker + "k=v" + kMarker + "w",
                                                      "/a/b.srt",
                                                      {{"k", "v" + kMarker + "w"}}}),
                         [](const ::testing::TestParamInfo<ParamsCase>& info) { return std::string(info.param.name); });

struct NameCase {
  const char* file;
  const char* name;
};

class ContainerNaming : public ::testing::TestWithParam<NameCase> {};

TEST_P(ContainerNaming, NamesTheContainerInTheHostsVocabulary) {
  VZ_REQUIRE_FIXTURE(GetParam().file);
  auto parser = vztest::Open(Fixture(GetParam().file));
  EXPECT_EQ(parser->GetFormat()->GetFormatName(), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Files, ContainerNaming,
                         ::testing::Values(NameCase{"av.mp4", "mp4"},
                                           // The ".mov" test is case-sensitive: an upper-case extension says nothing.
                                           NameCase{"av_upper.MOV", "mp4"}, NameCase{"pcm.mov", "mov"},
                                           NameCase{"h263.3gp", "3gp"}, NameCase{"h263_in_mp4.mp4", "3gp"},
                                           NameCase{"h264_amr.mp4", "3g2"}, NameCase{"av.webm", "webm"},
                                           NameCase{"webm_as.mkv", "matroska"}, NameCase{"sub.mkv", "matroska"},
                                           NameCase{"adts.aac", "adts"}, NameCase{"av.flv", "flv"},
                                           NameCase{"av.ts", "mpegts"}, NameCase{"plain.mpg", "mpeg"},
                                           // Only the file's own name counts.
                                           NameCase{"clips.mov.d/av.mp4", "mp4"}));

// Runs the test in another working directory and comes back.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& dir) : old_(boost::filesystem::current_path()) {
    boost::filesystem::current_path(dir);
  }
  ~ScopedWorkingDirectory() { boost::filesystem::current_path(old_); }

 private:
  boost::filesystem::path old_;
};

// libavformat reads a relative name with a colon as a URL: "pipe:0.mp4" would
// be standard input and "concat:a|b" two other files.
TEST(Names, ARelativeNameIsNeverAUrl) {
  VZ_REQUIRE_FIXTURE("pipe:0.mp4");
  vztest::ScratchDir dir;
  boost::filesystem::copy_file(Fixture("av.mp4"), dir / "concat:av.mp4|av.mp4");
  boost::filesystem::copy_file(Fixture("pipe:0.mp4"), dir / "pipe:0.mp4");
  ScopedWorkingDirectory here(dir.Path());
  for (const char* name : {"pipe:0.mp4", "concat:av.mp4|av.mp4"}) {
    SCOPED_TRACE(name);
    const vztest::Failure f = vztest::Capture([&] {
      auto parser = vztest::Open(name);
      EXPECT_EQ(parser->GetFormat()->GetFormatName(), "mp4");
      EXPECT_EQ(parser->GetDuration(), 2000000);
    });
    EXPECT_FALSE(f.thrown) << f.type << ": " << f.description;
  }
}

TEST(Names, OnlyTheFilesOwnNameMakesARecorderStream) {
  VZ_REQUIRE_FIXTURE("rec.dat/plain.mpg");
  VZ_REQUIRE_FIXTURE("restart.vob");
  vztest::ScratchDir dir;
  // A recording whose clock restarts is joined on one time line under any name:
  // the clock's fall, not the name, tells. Under a recorder's name, in a folder
  // with one, or under neither, it lasts what its two parts last.
  const std::string recorder = dir / "restart.dat";
  boost::filesystem::copy_file(Fixture("restart.vob"), recorder);
  boost::filesystem::create_directories(dir / "rec.dat");
  const std::string inFolder = dir / "rec.dat/restart.mpg";
  boost::filesystem::copy_file(Fixture("restart.vob"), inFolder);
  const int64_t joined = vztest::Open(Fixture("restart.vob"))->GetDuration();
  EXPECT_NEAR(vztest::Open(recorder)->GetDuration(), joined, 1000);
  EXPECT_NEAR(vztest::Open(inFolder)->GetDuration(), joined, 1000);
  const int64_t plainMpeg = vztest::Open(Fixture("plain.mpg"))->GetDuration();
  EXPECT_EQ(vztest::Open(Fixture("rec.dat/plain.mpg"))->GetDuration(), plainMpeg);
  // Nor does a folder named like a DVD's title file change how the duration is worked out.
  boost::filesystem::create_directories(dir / "rec.vob.d");
  boost::filesystem::copy_file(Fixture("plain.mpg"), dir / "rec.vob.d/plain.mpg");
  EXPECT_EQ(vztest::Open(dir / "rec.vob.d/plain.mpg")->GetDuration(), plainMpeg);
}

TEST(Refusals, HevcIsNotSupported) {
  VZ_REQUIRE_FIXTURE("hevc.mkv");
  const vztest::Failure f = vztest::Capture([] { vztest::Open(Fixture("hevc.mkv")); });
  EXPECT_EQ(f.type, "ParserException");
  EXPECT_EQ(f.description, "This codec is not supported");
  EXPECT_EQ(f.code, TRANSCODING_ERROR_UNSUPPORTED);
  EXPECT_EQ(f.filename, Fixture("hevc.mkv"));
}

TEST(Refusals, MxfWithJpeg2000HasNoStreamInfo) {
  VZ_REQUIRE_FIXTURE("j2k.mxf");
  const vztest::Failure f = vztest::Capture([] { vztest::Open(Fixture("j2k.mxf")); });
  EXPECT_EQ(f.type, "ParserException");
  EXPECT_EQ(f.description, "Can't find stream info");
  EXPECT_EQ(f.code, TRANSCODING_ERROR_NO_STREAM_INFO);
  EXPECT_EQ(f.filename, Fixture("j2k.mxf"));
  EXPECT_EQ(f.muxer, "mxf");
  EXPECT_EQ(f.streamIndex, 0) << "probing never ran, so no stream was counted";
}

TEST(Refusals, GarbageIsNotOpened) {
  vztest::ScratchDir dir;
  const std::string path = dir / "noise.bin";
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 7919) & 0xFF));
  }
  const vztest::Failure f = vztest::Capture([&] { vztest::Open(path); });
  EXPECT_TRUE(f.thrown);
  EXPECT_EQ(f.type, "ParserException");
}

TEST(Opening, FirstPacketComesFromTheStartOfTheFile) {
  auto parser = vztest::Open(Fixture("av.mp4"));
  boost::intrusive_ptr<IDataPacket> first = parser->ReadPacket();
  ASSERT_TRUE(first);
  EXPECT_LE(first->GetDTS(), 0);
  EXPECT_LT(first->GetPTS(), 100000);
}

// A writer feeding `bytes` into a FIFO, as a recording or a shell pipeline does.
class FifoWriter {
 public:
  FifoWriter(const std::string& fifo, std::string bytes) : fifo_(fifo) {
    thread_ = std::thread([this, data = std::move(bytes)] {
      const int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      size_t done = 0;
      while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      written_ = done;
      ::close(fd);
    });
  }
  // Everything the writer managed to write before the reader let go.
  size_t Finish() {
    // A writer still waiting for a reader (the parser never opened the FIFO) is let go.
    const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    thread_.join();
    return written_;
  }

 private:
  std::string fifo_;
  size_t written_ = 0;
  std::thread thread_;
};

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Stream and presentation time of every packet, in read order.
std::vector<std::pair<int, int64_t>> PacketTimes(Proc::IParser& parser) {
  std::vector<std::pair<int, int64_t>> times;
  while (auto packet = parser.ReadPacket()) times.emplace_back(packet->GetStreamIndex(), packet->GetPTS());
  return times;
}

struct FifoCase {
  const char* file;
  std::vector<MediaType> types;
  bool readWhole;  // the demuxer reads it all while opening (text subtitles): the writer finishes
};

class FifoInput : public ::testing::TestWithParam<FifoCase> {};

// A FIFO is opened once, read from its first byte, and never sniffed: a second
// open would block for ever, and the first reader's close kills the writer.
TEST_P(FifoInput, IsDescribedFromOneReadOfItsStart) {
  VZ_REQUIRE_FIXTURE(GetParam().file);
  vztest::ScratchDir dir;
  const std::string fifo = dir / (std::string("in-") + GetParam().file);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string bytes = ReadWhole(Fixture(GetParam().file));
  // A writer whose reader left dies of SIGPIPE; here it must only see EPIPE.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  // A parser that blocks on a second open would hang the suite; end it loudly.
  ::alarm(60);
  FifoWriter writer(fifo, bytes);
  const vztest::Failure f = vztest::Capture([&] {
    auto parser = vztest::Open(fifo);
    ASSERT_EQ(parser->GetStreamCount(), GetParam().types.size());
    for (unsigned i = 0; i < parser->GetStreamCount(); ++i) EXPECT_EQ(parser->GetStreamType(i), GetParam().types[i]);
    EXPECT_EQ(parser->GetFileSize(), 0) << "a FIFO has no size";
    // Opening read nothing ahead that the reader then misses.
    EXPECT_EQ(PacketTimes(*parser), PacketTimes(*vztest::Open(Fixture(GetParam().file))));
  });
  const size_t written = writer.Finish();
  ::alarm(0);
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_FALSE(f.thrown) << f.type << ": " << f.description;
  if (GetParam().readWhole) {
    EXPECT_EQ(written, bytes.size()) << "the writer was cut off";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FifoInput,
                         ::testing::Values(FifoCase{"av.ts", {MEDIA_TYPE_VIDEO, MEDIA_TYPE_AUDIO}, false},
                                           FifoCase{"mp3.wav", {MEDIA_TYPE_AUDIO}, false},
                                           FifoCase{"sub.srt", {MEDIA_TYPE_SUBTITLE_TEXT}, true},
                                           FifoCase{"sub_utf16le.srt", {MEDIA_TYPE_SUBTITLE_TEXT}, true}),
                         [](const ::testing::TestParamInfo<FifoCase>& info) {
                           std::string n = info.param.file;
                           for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

// An ISO file whose moov holds no track has nothing to open.
// Probing reads 5 s of a transport stream; an audio stream whose packets begin
// 7 s in is probed for further instead of being handed out as data.
TEST(Opening, AStreamThatStartsLateIsDescribed) {
  VZ_REQUIRE_FIXTURE("late_audio.ts");
  auto parser = vztest::Open(Fixture("late_audio.ts"));
  ASSERT_EQ(2u, parser->GetStreamCount());
  const auto format = parser->GetStreamFormat(1);
  ASSERT_TRUE(format);
  ASSERT_EQ(Conf::IFormatCodec::Kind::Audio, format->GetKind());
  const auto* audio = dynamic_cast<const Conf::IFormatCodecAudio*>(format.get());
  ASSERT_TRUE(audio);
  EXPECT_EQ("aac", format->GetCodecID());
  EXPECT_EQ(48000, audio->GetSampleRate());
  EXPECT_EQ(10000000, parser->GetDuration());
  // Its packets come, from 7 s on.
  int64_t firstAudio = AV_NOPTS_VALUE;
  while (auto packet = parser->ReadPacket())
    if (packet->GetStreamIndex() == 1 && packet->GetPTS() != AV_NOPTS_VALUE) {
      firstAudio = packet->GetPTS();
      break;
    }
  EXPECT_NEAR(7000000, firstAudio, 100000);
}

TEST(Refusals, FileWithoutStreamsHasNoStreamInfo) {
  VZ_REQUIRE_FIXTURE("notracks.mp4");
  const std::string file = Fixture("notracks.mp4");
  const vztest::Failure f = vztest::Capture([&] { vztest::Open(file); });
  EXPECT_EQ(f.type, "ParserException");
  EXPECT_EQ(f.description, "Can't find stream info");
  EXPECT_EQ(f.code, TRANSCODING_ERROR_NO_STREAM_INFO);
  EXPECT_EQ(f.filename, file);
}

// A GIF cut inside its first frame gives no packet, and libavformat cannot seek
// it; it is still at its start, so the rewind that ends opening has nothing to do.
TEST(Opening, AFileThatCannotRewindButStandsAtItsStartOpens) {
  VZ_REQUIRE_FIXTURE("cut.gif");
  boost::intrusive_ptr<Proc::IParser> parser;
  ASSERT_NO_THROW(parser = vztest::Open(Fixture("cut.gif")));
  EXPECT_GT(parser->GetDuration(), 0);
  EXPECT_EQ(parser->GetMainStream(), 0);
}

}  // namespace
