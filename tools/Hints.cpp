#include "Hints.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "Proc/DVDReader.h"
#include "Services/PreviewServices.h"

namespace VazezavProbe {

namespace {

using Talvek::Proc::IDVDReader;

std::string TitlesText(long count) {
  return "the disc has " + std::to_string(count) + (count == 1 ? " title" : " titles");
}

// The title number and disc of "dvd://DISC:title=N"; nullopt for anything else.
std::optional<std::pair<std::string, long>> TitleOfPath(const std::string& input) {
  if (input.rfind(IDVDReader::DVD_PATH_PREFIX, 0) != 0) return std::nullopt;
  // The last marker counts, so a disc path that contains the marker text itself stays whole.
  const size_t marker = input.rfind(IDVDReader::DVD_TITLE_PREFIX);
  // A marker inside the path prefix would make the length taken for the disc below wrap around.
  if (marker == std::string::npos || marker < IDVDReader::DVD_PATH_PREFIX.size()) return std::nullopt;
  const std::string number = input.substr(marker + IDVDReader::DVD_TITLE_PREFIX.size());
  char* end = nullptr;
  errno = 0;
  const long title = std::strtol(number.c_str(), &end, 10);
  // A sign passes: "-1" is read as a title, which InputHint then finds out of range.
  if (number.empty() || *end != '\0' || errno == ERANGE) return std::nullopt;
  return std::make_pair(input.substr(IDVDReader::DVD_PATH_PREFIX.size(), marker - IDVDReader::DVD_PATH_PREFIX.size()),
                        title);
}

std::optional<long> CountTitles(const std::string& disc, Talvek::Proc::DVDReaderFactory dvdReader) {
  if (!dvdReader) return std::nullopt;
  try {
    const boost::intrusive_ptr<IDVDReader> reader =
        dvdReader(disc, Talvek::Proc::CreateSourceFactory(), Talvek::Proc::CreatePreviewFactory());
    if (reader) return reader->GetTitleCount();
  } catch (...) {
    // A disc that does not open has no count to tell; the description says enough.
  }
  return std::nullopt;
}

// A size of 0 is not enough: /proc and /sys files say 0 and have content
// all the same, made as they are read. Empty is a file that gives no byte.
bool IsEmptyFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char byte;
  ssize_t n;
  do {
    n = read(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  return n == 0;
}

std::optional<std::string> FileHint(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISDIR(info.st_mode)) return "is a folder; for a DVD folder use --dvd";
  if (IsEmptyFile(path)) return "the file is empty";
  return std::nullopt;
}

// The host's codes of the refusals libavformat can say more about.
constexpr int kCantOpen = 28;     // among others: no demuxer could read the file's header
constexpr int kUnsupported = 30;  // among others: a codec the plug-in does not read

// The codecs for which the plug-in refuses a whole file ("This codec is not supported").
constexpr AVCodecID kRefusedCodecs[] = {AV_CODEC_ID_HEVC};

// Error lines libavformat logs past this many add nothing a user acts on.
constexpr size_t kMaxErrorLines = 3;
constexpr size_t kMaxErrorLineBytes = 200;

// Collects the errors libavutil logs on this thread while it lives, one line
// each, in the order logged; nothing of them is printed.
class LoggedErrors {
 public:
  LoggedErrors() : outer_(current_) { current_ = this; }
  ~LoggedErrors() { current_ = outer_; }
  LoggedErrors(const LoggedErrors&) = delete;
  LoggedErrors& operator=(const LoggedErrors&) = delete;

  // The one collecting on this thread, or null.
  static LoggedErrors* Current() { return current_; }

  void Add(int level, const char* format, va_list arguments) {
    if (level > AV_LOG_ERROR) return;
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    // A message may come in pieces; a line ends at its newline.
    for (const char* c = buffer; *c; ++c) {
      if (*c == '\n') {
        EndLine();
      } else if (pending_.size() < kMaxErrorLineBytes) {
        // A control character from a file's bytes has no place in a one-line hint.
        pending_ += static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f ? ' ' : *c;
      }
    }
  }

  // The lines so far, "; " between them.
  std::string Text() {
    EndLine();
    std::string text;
    for (const std::string& line : lines_) text += (text.empty() ? "" : "; ") + line;
    return text;
  }

 private:
  void EndLine() {
    while (!pending_.empty() && pending_.back() == ' ') pending_.pop_back();
    const size_t start = pending_.find_first_not_of(' ');
    if (start != std::string::npos && lines_.size() < kMaxErrorLines) {
      std::string line = pending_.substr(start);
      if (std::find(lines_.begin(), lines_.end(), line) == lines_.end()) lines_.push_back(std::move(line));
    }
    pending_.clear();
  }

  static thread_local LoggedErrors* current_;
  LoggedErrors* const outer_;
  std::vector<std::string> lines_;
  std::string pending_;
};

thread_local LoggedErrors* LoggedErrors::current_ = nullptr;

void LogCallback(void* object, int level, const char* format, va_list arguments) {
  if (LoggedErrors* errors = LoggedErrors::Current()) {
    errors->Add(level, format, arguments);
    return;
  }
  av_log_default_callback(object, level, format, arguments);
}

struct CloseInput {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputContext = std::unique_ptr<AVFormatContext, CloseInput>;

// The file opened by libavformat alone, as the plug-in opens it (through the
// file protocol and nothing else); null when it does not open, with what
// libavformat logged on the way in `errors`.
InputContext OpenWithLibavformat(const std::string& path, std::string& errors) {
  LoggedErrors logged;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  AVFormatContext* context = nullptr;
  // "file:" keeps a name with a colon ("a:b.mp4") a file's name.
  const int result = avformat_open_input(&context, ("file:" + path).c_str(), nullptr, &options);
  av_dict_free(&options);
  errors = logged.Text();
  if (result < 0) return nullptr;  // libavformat has freed the context
  return InputContext(context);
}

// "stream #0 is hevc" for the streams of a codec the plug-in refuses.
std::optional<std::string> RefusedCodecs(const AVFormatContext& context) {
  for (const AVCodecID refused : kRefusedCodecs) {
    std::vector<unsigned> indexes;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
      const AVCodecParameters* codec = context.streams[i]->codecpar;
      if (codec && codec->codec_id == refused) indexes.push_back(i);
    }
    if (indexes.empty()) continue;
    std::string streams;
    for (const unsigned index : indexes) streams += (streams.empty() ? "#" : ", #") + std::to_string(index);
    return (indexes.size() == 1 ? "stream " : "streams ") + streams + (indexes.size() == 1 ? " is " : " are ") +
           avcodec_get_name(refused) + ", a codec the plug-in does not read";
  }
  return std::nullopt;
}

// Why libavformat itself cannot read a refused file, or which of its streams
// the plug-in refuses it for. Only a regular file with bytes in it is opened
// again: a FIFO would wait for a writer that never comes.
std::optional<std::string> LibavformatHint(const std::string& path, int code) {
  if (code != kCantOpen && code != kUnsupported) return std::nullopt;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0 || access(path.c_str(), R_OK) != 0)
    return std::nullopt;
  std::string errors;
  const InputContext context = OpenWithLibavformat(path, errors);
  if (!context) {
    if (code == kCantOpen && !errors.empty()) return "libavformat: " + errors;
    return std::nullopt;
  }
  return code == kUnsupported ? RefusedCodecs(*context) : std::nullopt;
}

}  // namespace

std::optional<std::string> InputHint(const std::string& input, const std::string& path,
                                     const nlohmann::ordered_json& error, Talvek::Proc::DVDReaderFactory dvdReader) {
  if (const auto title = TitleOfPath(input)) {
    const std::optional<long> count = CountTitles(title->first, dvdReader);
    if (count && *count >= 0 && (title->second < 1 || title->second > *count)) return TitlesText(*count);
    return std::nullopt;
  }
  if (std::optional<std::string> hint = FileHint(path)) return hint;
  const nlohmann::ordered_json code = error.is_object() ? error.value("code", nlohmann::ordered_json(0)) : nullptr;
  return code.is_number_integer() ? LibavformatHint(path, code.get<int>()) : std::nullopt;
}

void RouteLibavutilLog() { av_log_set_callback(LogCallback); }

std::optional<std::string> DiscHint(const std::string& disc) {
  if (IsEmptyFile(disc)) return "the file is empty";
  return std::nullopt;
}

std::optional<std::string> TitleHint(long title, long titleCount) {
  if (title >= 1 && title <= titleCount) return std::nullopt;
  return TitlesText(titleCount);
}

void AddHint(nlohmann::ordered_json& error, const std::optional<std::string>& hint) {
  if (hint && error.is_object()) error["hint"] = *hint;
}

}  // namespace VazezavProbe
