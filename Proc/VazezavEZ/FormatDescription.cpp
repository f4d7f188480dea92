// The container description handed to the host.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "Core/Files.h"
#include "DemuxCore.h"
#include "FFmpegCompat.h"
#include "file/Metadata.h"

namespace Talvek::Proc {
namespace {

using Conf::IFormatFile;
using TextSetter = void (IFormatFile::*)(const std::string&);

// Each row pairs a tag name with a pointer to the member function that stores it, so
// DescribeContainer fills the fields in a loop and a new tag needs only a new row.
struct MetadataField {
  const char* key;
  TextSetter setter;
};

// The well-known metadata keys and where they go; creation_time has its own rule.
constexpr MetadataField kFieldsBeforeCreation[] = {
    {"title", &IFormatFile::SetTitle},         {"artist", &IFormatFile::SetArtist},
    {"album", &IFormatFile::SetAlbum},         {"album_artist", &IFormatFile::SetAlbum_Artist},
    {"comment", &IFormatFile::SetComment},     {"composer", &IFormatFile::SetComposer},
    {"copyright", &IFormatFile::SetCopyright},
};
constexpr MetadataField kFieldsAfterCreation[] = {
    {"date", &IFormatFile::SetDate},
    {"disc", &IFormatFile::SetDisc},
    {"encoder", &IFormatFile::SetEncoder},
    {"encoded_by", &IFormatFile::SetEncoded_by},
    {"encryption", &IFormatFile::SetEncryption},
    {"genre", &IFormatFile::SetGenre},
    {"language", &IFormatFile::SetLanguage},
    {"performer", &IFormatFile::SetPerformer},
    {"publisher", &IFormatFile::SetPublisher},
    {"track", &IFormatFile::SetTrack},
    {"service_name", &IFormatFile::SetServiceName},
    {"service_provider", &IFormatFile::SetServiceProvider},
    {"variant_bitrate", &IFormatFile::SetVariantBitrate},
    {"filename", &IFormatFile::SetFilename},
    {"fileExtension", &IFormatFile::SetFileExtension},
};

// Ogg has no container tags: a song's title, artist and album live in the
// comment header of its stream, which libavformat files under the stream.
AVDictionary* StreamTagsOfOgg(AVFormatContext* context) {
  // The pointers are tested before strcmp reads the name. The whole name must be "ogg"; a longer
  // name that merely contains it does not match.
  if (!context || !context->iformat || !context->iformat->name || std::strcmp(context->iformat->name, "ogg") != 0)
    return nullptr;
  const int audio = BestStream(context, AVMEDIA_TYPE_AUDIO);
  return audio >= 0 ? context->streams[audio]->metadata : nullptr;
}

}  // namespace

// Works without an open context too: the metadata pointer is then null and the stream loop is
// skipped, while the format name, the size and the creation date taken from `input` are still
// filled in.
boost::intrusive_ptr<Conf::IFormatFile> DemuxCore::DescribeContainer(const ioPath& input, int64_t size) const {
  boost::intrusive_ptr<IFormatFile> format = IFormatFile::Create();
  AVFormatContext* context = Context();
  AVDictionary* metadata = context ? context->metadata : nullptr;

  AVDictionary* streamTags = StreamTagsOfOgg(context);
  // The container's own value wins; the Ogg stream's tag only fills a key that the container
  // leaves empty.
  auto tag = [&](const char* key) {
    std::string value = GetMetadata(metadata, key);
    if (value.empty() && streamTags) value = GetMetadata(streamTags, key);
    return value;
  };

  format->SetFormatName(formatName);
  format->SetMetadata(GetMetadataProperty(metadata));
  IFormatFile& f = *format;
  for (const MetadataField& field : kFieldsBeforeCreation) (f.*field.setter)(tag(field.key));
  // Read from the container alone, not through the lambda above, so an Ogg stream's creation_time
  // is not consulted; the date of the file at `input` stands in when the tag is empty.
  const std::string created = GetMetadata(metadata, "creation_time");
  format->SetCreationTime(created.empty() ? Core::GetFileCreationDateString(input) : created);
  for (const MetadataField& field : kFieldsAfterCreation) (f.*field.setter)(tag(field.key));

  format->SetFileSize(size);

  // Must follow the table loops: a DRM codec tag replaces whatever the "encryption" metadata key
  // stored. One such stream is enough to mark the whole file.
  for (unsigned i = 0; context && i < streamCount && i < context->nb_streams; ++i) {
    const AVCodecParameters* codec = context->streams[i]->codecpar;
    if (!codec) continue;
    const uint32_t tag = codec->codec_tag;
    // The first character sits in the lowest byte, so 0x736D7264 unpacks to "drms", which contains
    // "drm". Inside this loop `tag` is the number and hides the lambda.
    const char bytes[4] = {static_cast<char>(tag & 0xFF), static_cast<char>((tag >> 8) & 0xFF),
                           static_cast<char>((tag >> 16) & 0xFF), static_cast<char>((tag >> 24) & 0xFF)};
    // The explicit length of 4 keeps zero bytes in the tag from ending the string early.
    if (std::string(bytes, 4).find("drm") != std::string::npos) {
      format->SetEncryption(IFormatFile::ENCRYPTION_APPLE_DRM);
      break;
    }
  }

  std::string year = tag("year");
  if (year.empty()) year = tag("tyer");
  // libavformat files ID3v2.3's TYER (and other formats' years) under "date".
  if (year.empty()) {
    const std::string date = tag("date");
    // The size test comes first because both the digit check and date[4] depend on it. "2004" and
    // "2004-05-01" give 2004; "20040501" is refused because a fifth digit follows, and
    // "01.05.2004" because its third character is no digit. The year then stays empty.
    if (date.size() >= 4 && std::all_of(date.begin(), date.begin() + 4, [](char c) { return c >= '0' && c <= '9'; }) &&
        (date.size() == 4 || !std::isdigit(static_cast<unsigned char>(date[4]))))
      year = date.substr(0, 4);
  }
  format->SetYear(year);
  return format;
}

}  // namespace Talvek::Proc
