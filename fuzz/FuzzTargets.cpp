#include "FuzzTargets.h"

#include <fcntl.h>
#include <glog/logging.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

extern "C" {
#include <libavutil/log.h>
}

#include "Conf/Format.h"
#include "Core/Exceptions.h"
#include "Export.h"
#include "Proc/DataInput.h"
#include "Proc/Parser.h"
#include "dvd/FormatContextInputDVD.h"
#include "dvd/TitlePath.h"
#include "dvdnav/NavigationServer.h"
#include "file/Metadata.h"
#include "file/ParserFF.h"

#ifndef VAZEZAV_FIXTURE_DIR
#define VAZEZAV_FIXTURE_DIR ""
#endif

// An assert that survives release builds: the fuzzer treats the abort as a finding.
#define VZ_FUZZ_CHECK(condition)                                                         \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace vzfuzz {
namespace {

using namespace Talvek;
namespace fs = boost::filesystem;

// A damaged input may describe millions of tiny packets; this many is far more
// than any test input holds and still ends a run in well under a second.
constexpr int kMaxPackets = 20000;
constexpr int kPacketsAfterSeek = 20;

// A fresh directory per run, and TMPDIR pointed into it: whatever temporary
// copy the parser makes must be gone when the parser is, so the directory has to
// be empty again at the end.
class Scratch {
 public:
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vzfuzz-XXXXXX";
    VZ_FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "tmp");
    if (base) oldTmp_ = base;
    setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  }
  ~Scratch() {
    if (oldTmp_)
      setenv("TMPDIR", oldTmp_->c_str(), 1);
    else
      unsetenv("TMPDIR");
    boost::system::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string Write(const std::string& name, const uint8_t* data, size_t size) const {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
  }
  bool TempDirEmpty() const { return fs::is_empty(dir_ / "tmp"); }

 private:
  fs::path dir_;
  std::optional<std::string> oldTmp_;
};

// Everything a host does with an open parser, bounded. Every packet's bytes are
// read so that a packet claiming more than it holds shows under the sanitizers.
void Exercise(Proc::IParser& parser) {
  const int64_t duration = parser.GetDuration();
  parser.GetFileSize();
  parser.GetFormat();
  parser.GetSourceInfo();
  const unsigned streams = parser.GetStreamCount();
  for (unsigned i = 0; i < streams; ++i) {
    parser.GetStreamType(i);
    parser.GetStreamFormat(i);
  }
  volatile uint8_t sink = 0;
  auto drain = [&](int limit) {
    for (int i = 0; i < limit; ++i) {
      boost::intrusive_ptr<IDataPacket> packet = parser.ReadPacket();
      if (!packet) return;
      const uint8_t* bytes = packet->GetData();
      const int size = packet->GetSize();
      VZ_FUZZ_CHECK(size >= 0);
      VZ_FUZZ_CHECK(size == 0 || bytes != nullptr);
      for (int b = 0; b < size; ++b) sink = sink ^ bytes[b];
      packet->GetTime();
      packet->GetStreamIndex();
    }
  };
  drain(kMaxPackets);
  const int main = parser.GetMainStream();
  if (main < 0) return;
  for (int64_t target : {duration / 2, int64_t{0}, duration + 1000000}) {
    try {
      parser.Seek(static_cast<unsigned>(main), std::max<int64_t>(target, 0));
      drain(kPacketsAfterSeek);
    } catch (const Exception&) {
      // A refused seek is an answer, not a fault.
    }
  }
}

void OpenAndExercise(const std::string& path) {
  try {
    boost::intrusive_ptr<Proc::IParser> parser = Proc::CreateParserFF(FileDataInput::Create(path));
    VZ_FUZZ_CHECK(parser);
    Exercise(*parser);
  } catch (const Exception&) {
    // Refusing a damaged file with the host's exception is the expected answer.
  }
}

int ParseFile(const std::string& name, const uint8_t* data, size_t size) {
  Scratch scratch;
  const std::string path = scratch.Write(name, data, size);
  OpenAndExercise(path);
  VZ_FUZZ_CHECK(scratch.TempDirEmpty());
  return 0;
}

// Strict UTF-8, the reading ToUtf8 documents.
bool IsUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    int extra;
    char32_t cp;
    if (c < 0x80)
      extra = 0, cp = c;
    else if (c >= 0xC2 && c <= 0xDF)
      extra = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
      extra = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
      extra = 3, cp = c & 0x07;
    else
      return false;
    if (i + extra >= text.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto n = static_cast<unsigned char>(text[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (n & 0x3F);
    }
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

// The fuzzed disc: dvd-three.iso copied once per process and patched in place
// for each input, then given back its original bytes.
class DiscImage {
 public:
  static DiscImage& Get() {
    static DiscImage image;
    return image;
  }

  // The regions of the image worth damaging: the file-system descriptors, every
  // IFO and BUP file (found by their identifiers) and the whole image.
  struct Region {
    size_t begin, end;
  };

  const std::string& Path() const { return path_; }
  const std::vector<Region>& Regions() const { return regions_; }
  size_t Size() const { return original_.size(); }

  void Patch(size_t at, const uint8_t* bytes, size_t n) {
    n = std::min(n, original_.size() - at);
    VZ_FUZZ_CHECK(pwrite(fd_, bytes, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n));
    patched_.push_back({at, at + n});
  }
  void Restore() {
    for (const Region& r : patched_)
      VZ_FUZZ_CHECK(pwrite(fd_, original_.data() + r.begin, r.end - r.begin, static_cast<off_t>(r.begin)) ==
                    static_cast<ssize_t>(r.end - r.begin));
    patched_.clear();
  }

 private:
  DiscImage() {
    const std::string source = FixtureDir() + "/dvd-three.iso";
    std::ifstream in(source, std::ios::binary);
    original_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (original_.empty()) {
      std::fprintf(stderr, "fuzz: no disc image at %s (run scripts/make-dvd-fixtures)\n", source.c_str());
      std::abort();
    }
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vzfuzz-disc-XXXXXX";
    VZ_FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    dir_ = pattern;
    path_ = dir_ + "/disc.iso";
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    VZ_FUZZ_CHECK(fd_ >= 0);
    VZ_FUZZ_CHECK(pwrite(fd_, original_.data(), original_.size(), 0) == static_cast<ssize_t>(original_.size()));

    constexpr size_t kSector = 2048;
    auto clip = [&](size_t v) { return std::min(v, original_.size()); };
    regions_.push_back({clip(16 * kSector), clip(32 * kSector)});  // ISO 9660 volume descriptors
    std::vector<size_t> ifos;
    for (const char* magic : {"DVDVIDEO-VMG", "DVDVIDEO-VTS"})
      for (size_t at = original_.find(magic); at != std::string::npos; at = original_.find(magic, at + 1))
        ifos.push_back(at);
    std::sort(ifos.begin(), ifos.end());
    // UDF: the anchor at sector 256 up to the first IFO, where the file entries end.
    if (!ifos.empty() && ifos.front() > 256 * kSector) regions_.push_back({256 * kSector, ifos.front()});
    for (size_t at : ifos) regions_.push_back({at, clip(at + 6 * kSector)});
    regions_.push_back({0, original_.size()});
  }
  ~DiscImage() {
    close(fd_);
    boost::system::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string original_;
  std::string dir_, path_;
  int fd_ = -1;
  std::vector<Region> regions_;
  std::vector<Region> patched_;
};

}  // namespace

std::string FixtureDir() {
  const char* dir = std::getenv("VAZEZAV_FIXTURE_DIR");
  return dir && *dir ? dir : VAZEZAV_FIXTURE_DIR;
}

void Initialize() {
  av_log_set_level(AV_LOG_QUIET);
  FLAGS_minloglevel = google::GLOG_FATAL;
  FLAGS_logtostderr = true;
}

// The extension steers the plug-in's naming rules and libavformat's probe; taking
// it from the length lets the fuzzer try each while the seeds stay plain media files.
int FileInput(const uint8_t* data, size_t size) {
  static const char* const kExtensions[] = {".bin", ".mp4", ".mkv", ".webm", ".ts", ".srt", ".mov", ".avi", ".mpg"};
  return ParseFile(std::string("input") + kExtensions[size % std::size(kExtensions)], data, size);
}

// The .vob name is what makes the parser scan a program stream's time line.
int ProgramStream(const uint8_t* data, size_t size) { return ParseFile("input.vob", data, size); }

int AdditionalParams(const uint8_t* data, size_t size) {
  const std::string original(reinterpret_cast<const char*>(data), size);
  std::string path = original;
  const Proc::AdditionalParams params = Proc::CutAdditionalParams(path);
  const std::string& marker = Conf::IFormatFile::POSTFIX_ADDITIONAL_PARAMS;
  const size_t at = original.find(marker);
  if (at == std::string::npos) {
    VZ_FUZZ_CHECK(path == original);
    VZ_FUZZ_CHECK(params.empty());
    return 0;
  }
  VZ_FUZZ_CHECK(path == original.substr(0, at));
  const std::string text = original.substr(at + marker.size());
  for (const auto& [key, value] : params) {
    VZ_FUZZ_CHECK(!key.empty() && !value.empty());
    VZ_FUZZ_CHECK(key.find('&') == std::string::npos && key.find('=') == std::string::npos);
    VZ_FUZZ_CHECK(value.find('&') == std::string::npos);
    VZ_FUZZ_CHECK(text.find(key + "=" + value) != std::string::npos);
  }
  return 0;
}

// The first byte picks the locale, the rest is the text.
int MetadataText(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool utf8Locale = data[0] & 1;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string before = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, utf8Locale ? "C.UTF-8" : "C")) {
    std::fprintf(stderr, "fuzz: locale C.UTF-8 is not available\n");
    std::abort();
  }
  const std::string out = Proc::ToUtf8(text);
  std::setlocale(LC_ALL, before.c_str());
  const std::string asCString = text.substr(0, text.find('\0'));
  if (IsUtf8(asCString) || !utf8Locale) {
    // Valid text is never touched, and the C locale represents nothing past ASCII.
    VZ_FUZZ_CHECK(out == text);
  } else {
    VZ_FUZZ_CHECK(out == text || (IsUtf8(out) && out.size() >= asCString.size() && out.size() < 1024));
  }
  return 0;
}

// The first byte picks how the text is placed: alone, behind the prefix, behind
// the prefix and a missing disc, or behind the prefix and the real disc. The real
// disc is the slow case, so it gets one value of eight.
int DvdTitlePath(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string& prefix = Proc::IDVDReader::DVD_PATH_PREFIX;
  std::string path;
  switch (data[0] % 8) {
    case 0:
    case 1:
      path = text;
      break;
    case 2:
    case 3:
      path = prefix + text;
      break;
    case 7:
      path = prefix + FixtureDir() + "/dvd-three" + text;
      break;
    default:
      path = prefix + "/nonexistent-vazezav-disc" + text;
      break;
  }
  try {
    AVFormatContextInputDVD input{ioPath(path)};
  } catch (const Exception&) {
  }
  return 0;
}

// Input: patches, each a region byte, three offset bytes, a length byte (1..64)
// and that many bytes to write there. Applies them to the disc image for the
// life of the object.
class PatchedDisc {
 public:
  PatchedDisc(const uint8_t* data, size_t size) : image_(DiscImage::Get()) {
    const auto& regions = image_.Regions();
    size_t i = 0;
    for (int patches = 0; patches < 32 && i + 5 <= size; ++patches) {
      const auto& region = regions[data[i] % regions.size()];
      const size_t offset = (size_t{data[i + 1]} << 16 | size_t{data[i + 2]} << 8 | data[i + 3]) %
                            std::max<size_t>(1, region.end - region.begin);
      const size_t length = std::min<size_t>(data[i + 4] % 64 + 1, size - (i + 5));
      i += 5;
      image_.Patch(region.begin + offset, data + i, length);
      i += length;
    }
  }
  ~PatchedDisc() { image_.Restore(); }
  const std::string& Path() const { return image_.Path(); }

 private:
  DiscImage& image_;
};

// The plug-in over the patched disc: its navigation runs in a helper process,
// so what the disc does to libdvdnav must come back as an ordinary failure.
int DvdImage(const uint8_t* data, size_t size) {
  PatchedDisc disc(data, size);
  Scratch scratch;
  OpenAndExercise(Proc::TitlePath::Format(disc.Path(), 1));
  VZ_FUZZ_CHECK(scratch.TempDirEmpty());
  return 0;
}

// The helper's own code over the same disc, in this process: every request of
// the protocol, as the plug-in makes them for a title read, sought and
// described. libdvdnav's own crashes show here too (fuzz/upstream/).
int DvdNavigation(const uint8_t* data, size_t size) {
  PatchedDisc disc(data, size);
  NavigationServer server;
  navproto::Message type{};
  std::string reply;
  auto ask = [&](navproto::Message request, const std::string& payload) {
    VZ_FUZZ_CHECK(server.Answer(request, payload, &type, &reply));
    VZ_FUZZ_CHECK(reply.size() <= navproto::kMaxPayload);
    return reply;
  };
  navproto::OpenedReply opened;
  VZ_FUZZ_CHECK(
      navproto::Decode(ask(navproto::Message::Open, navproto::Encode(navproto::OpenRequest{disc.Path(), 0})), &opened));
  if (!opened.ok) return 0;
  // What a listing asks of every title, from the (patched) information files alone.
  for (int32_t title = 1; title <= opened.disc.title_count && title <= kDvdTitleTableSize; ++title) {
    navproto::TitleAttributesReply attributes;
    VZ_FUZZ_CHECK(navproto::Decode(
        ask(navproto::Message::Attributes, navproto::Encode(navproto::AttributesRequest{title})), &attributes));
  }
  ask(navproto::Message::Restart, navproto::Encode(navproto::RestartRequest{1}));
  const std::string read = navproto::Encode(navproto::ReadRequest{});
  // A title of the fixture disc is a few hundred blocks; the layer must end it.
  for (int batch = 0; batch < 200; ++batch) {
    navproto::Batch blocks;
    VZ_FUZZ_CHECK(navproto::DecodeBlocks(ask(navproto::Message::Read, read), &blocks) == navproto::BatchFault::None);
    if (blocks.blocks.empty()) break;
  }
  ask(navproto::Message::Seek, navproto::Encode(navproto::SeekRequest{100 * kDvdBlockSize, Whence::Set}));
  ask(navproto::Message::Read, read);
  ask(navproto::Message::Streams, std::string());
  return 0;
}

void WithPatchedDisc(const uint8_t* data, size_t size, const std::function<void(const std::string&)>& use) {
  PatchedDisc disc(data, size);
  use(disc.Path());
}

const std::vector<Target>& Targets() {
  static const std::vector<Target> targets{
      {"file", FileInput},
      {"program_stream", ProgramStream},
      {"params", AdditionalParams},
      {"metadata_text", MetadataText},
      {"dvd_path", DvdTitlePath},
      {"dvd_image", DvdImage},
      {"dvd_navigation", DvdNavigation},
  };
  return targets;
}

}  // namespace vzfuzz
