// Every string constant of the host, in one place.
//
// A plug-in builds tables from these while its own statics are initialised, and
// tests may link plug-in objects into one executable with this file, where the
// order between files is not defined. The highest user priority makes these
// strings ready before any default-priority initialiser of any file runs.
#include <string>

#include "Charset/CharsetEncoding.h"
#include "Conf/Format.h"
#include "Proc/DVDReader.h"
#include "Services/PreviewServices.h"

// Works only on the definition that carries it: a constant added without it is set up at default
// priority, in no fixed order against other files. Lower numbers run earlier, and those up to 100
// are reserved for the implementation. Destruction runs in reverse, so these strings outlive
// default-priority statics. Strings sharing this number are built in the order written here, so
// one made from another would have to follow it.
#define TALVEK_CONSTANT __attribute__((init_priority(101)))

namespace Talvek {

namespace Conf {

const std::string IFormatFile::PARSER_FFMPEG_IMPL TALVEK_CONSTANT = "ffmpeg";
// The bar and the colon are part of the text, so a search for it does not stop at a bare "params".
const std::string IFormatFile::POSTFIX_ADDITIONAL_PARAMS TALVEK_CONSTANT = "|params:";
// The format names from here to FORMAT_WEBM equal short names of FFmpeg muxers. Demuxers can
// report a comma-separated list instead, such as "mov,mp4,m4a,3gp,3g2,mj2", and comparing that
// whole list with one of these finds no match.
const std::string IFormatFile::FORMAT_3G2 TALVEK_CONSTANT = "3g2";
const std::string IFormatFile::FORMAT_3GP TALVEK_CONSTANT = "3gp";
const std::string IFormatFile::FORMAT_ADTS TALVEK_CONSTANT = "adts";
const std::string IFormatFile::FORMAT_MATROSKA TALVEK_CONSTANT = "matroska";
const std::string IFormatFile::FORMAT_MOV TALVEK_CONSTANT = "mov";
const std::string IFormatFile::FORMAT_MP4 TALVEK_CONSTANT = "mp4";
const std::string IFormatFile::FORMAT_MPEG1VIDEO TALVEK_CONSTANT = "mpeg1video";
const std::string IFormatFile::FORMAT_WEBM TALVEK_CONSTANT = "webm";
const std::string IFormatFile::ENCRYPTION_APPLE_DRM TALVEK_CONSTANT = "apple_drm";
const std::string IFormatFile::ENCRYPTION_DVD_CSS_PROTECTION TALVEK_CONSTANT = "dvd_css";
const std::string IFormatFile::FIELD_LANGUAGE TALVEK_CONSTANT = "language";
const std::string IFormatFile::FIELD_FILE_EXTENSION TALVEK_CONSTANT = "file_extension";

const std::string IFormatFile::TAG_CONTAINER TALVEK_CONSTANT = "container";
const std::string IFormatFile::TAG_FORMAT_FILE_SIZE TALVEK_CONSTANT = "file_size";
// From here to the end of the group the texts are libavformat's generic metadata keys, except for
// "encryption" and "year". Respelling one would break the match with tags that libavformat
// reports.
const std::string IFormatFile::TAG_ALBUM TALVEK_CONSTANT = "album";
const std::string IFormatFile::TAG_ALBUM_ARTIST TALVEK_CONSTANT = "album_artist";
const std::string IFormatFile::TAG_ARTIST TALVEK_CONSTANT = "artist";
const std::string IFormatFile::TAG_COMMENT TALVEK_CONSTANT = "comment";
const std::string IFormatFile::TAG_COMPOSER TALVEK_CONSTANT = "composer";
const std::string IFormatFile::TAG_COPYRIGHT TALVEK_CONSTANT = "copyright";
const std::string IFormatFile::TAG_CREATION_TIME TALVEK_CONSTANT = "creation_time";
const std::string IFormatFile::TAG_DATE TALVEK_CONSTANT = "date";
const std::string IFormatFile::TAG_DISC TALVEK_CONSTANT = "disc";
const std::string IFormatFile::TAG_ENCODER TALVEK_CONSTANT = "encoder";
const std::string IFormatFile::TAG_ENCODED_BY TALVEK_CONSTANT = "encoded_by";
const std::string IFormatFile::TAG_ENCRYPTION TALVEK_CONSTANT = "encryption";
const std::string IFormatFile::TAG_FILENAME TALVEK_CONSTANT = "filename";
const std::string IFormatFile::TAG_GENRE TALVEK_CONSTANT = "genre";
const std::string IFormatFile::TAG_PERFORMER TALVEK_CONSTANT = "performer";
const std::string IFormatFile::TAG_PUBLISHER TALVEK_CONSTANT = "publisher";
const std::string IFormatFile::TAG_SERVICE_NAME TALVEK_CONSTANT = "service_name";
const std::string IFormatFile::TAG_SERVICE_PROVIDER TALVEK_CONSTANT = "service_provider";
const std::string IFormatFile::TAG_TITLE TALVEK_CONSTANT = "title";
const std::string IFormatFile::TAG_TRACK TALVEK_CONSTANT = "track";
const std::string IFormatFile::TAG_YEAR TALVEK_CONSTANT = "year";
const std::string IFormatFile::TAG_VARIANT_BITRATE TALVEK_CONSTANT = "variant_bitrate";

const std::string IFormatCodec::TAG_NAME TALVEK_CONSTANT = "name";
const std::string IFormatCodec::TAG_CODEC_ID TALVEK_CONSTANT = "codec_id";
const std::string IFormatCodec::TAG_FOURCC TALVEK_CONSTANT = "fourcc";
const std::string IFormatCodec::TAG_BITRATE_MODE TALVEK_CONSTANT = "bitrate_mode";
const std::string IFormatCodec::TAG_BITRATE TALVEK_CONSTANT = "bitrate";
const std::string IFormatCodec::TAG_LOSSLESS TALVEK_CONSTANT = "lossless";
// Same text as IFormatFile::FIELD_LANGUAGE but a separate object, so the two match by value, not
// by address.
const std::string IFormatCodec::TAG_LANGUAGE TALVEK_CONSTANT = "language";
const std::string IFormatCodec::TAG_MULTIPASS_ENCODING TALVEK_CONSTANT = "multipass_encoding";
const std::string IFormatCodec::TAG_THREAD_NUMBER TALVEK_CONSTANT = "thread_number";
const std::string IFormatCodec::TAG_CODEC_OPTIONS_ENCODE TALVEK_CONSTANT = "codec_options_encode";
const std::string IFormatCodec::TAG_CODEC_OPTIONS_ANALYZE TALVEK_CONSTANT = "codec_options_analyze";
const std::string IFormatCodec::TAG_PRESET TALVEK_CONSTANT = "preset";
const std::string IFormatCodec::TAG_PROFILE TALVEK_CONSTANT = "profile";
const std::string IFormatCodec::TAG_QUALITY TALVEK_CONSTANT = "quality";
const std::string IFormatCodec::TAG_GLOBAL_HEADER TALVEK_CONSTANT = "global_header";
const std::string IFormatCodec::TAG_MAIN_STREAM TALVEK_CONSTANT = "main_stream";
const std::string IFormatCodec::TAG_RUNTIME_FFMPEG_CONTEXT TALVEK_CONSTANT = "runtime.ffmpeg.context";
// StreamParameters in FrameDecoder.cpp looks this key up in a stream format's internal properties,
// reads the text as a pointer and casts it to const AVCodecParameters*. Whoever writes it must
// store the address of such a structure, not of an AVCodecContext, and keep the structure alive
// while the text can be read.
const std::string IFormatCodec::TAG_RUNTIME_FFMPEG_CODEC_CONTEXT TALVEK_CONSTANT = "runtime.ffmpeg.codec_context";
const std::string IFormatCodec::TAG_RUNTIME_FFMPEG_STREAM_ID TALVEK_CONSTANT = "runtime.ffmpeg.stream_id";
const std::string IFormatCodec::TAG_BITRATE_MODE_CBR TALVEK_CONSTANT = "cbr";

// The six profile texts are the names libx264 itself accepts, so their spelling is fixed by that
// library.
const std::string IFormatCodecVideo::TAG_X264_PROFILE_BASELINE TALVEK_CONSTANT = "baseline";
const std::string IFormatCodecVideo::TAG_X264_PROFILE_MAIN TALVEK_CONSTANT = "main";
const std::string IFormatCodecVideo::TAG_X264_PROFILE_HIGH TALVEK_CONSTANT = "high";
const std::string IFormatCodecVideo::TAG_X264_PROFILE_HIGH10 TALVEK_CONSTANT = "high10";
const std::string IFormatCodecVideo::TAG_X264_PROFILE_HIGH422 TALVEK_CONSTANT = "high422";
const std::string IFormatCodecVideo::TAG_X264_PROFILE_HIGH444 TALVEK_CONSTANT = "high444";
const std::string IFormatCodecVideo::TAG_X264_PRESET_FAST TALVEK_CONSTANT = "fast";
// The option's name, which FFmpeg's libx264 and libx265 wrappers share; TAG_X264_TUNE_FILM below
// is one value for it.
const std::string IFormatCodecVideo::TAG_X264_TUNE TALVEK_CONSTANT = "tune";
const std::string IFormatCodecVideo::TAG_X264_TUNE_FILM TALVEK_CONSTANT = "film";
const std::string IFormatCodecVideo::TAG_X265_PRESET_FAST TALVEK_CONSTANT = "fast";
const std::string IFormatCodecVideo::TAG_X265_TUNE TALVEK_CONSTANT = "tune";
// A tune of libx265, which has no "film", so tune values cannot be swapped freely between the two
// encoders.
const std::string IFormatCodecVideo::TAG_X265_TUNE_FASTDECODE TALVEK_CONSTANT = "fastdecode";
const std::string IFormatCodecVideo::TAG_MAX_I_FRAME_INTERVAL TALVEK_CONSTANT = "max_i_frame_interval";
const std::string IFormatCodecVideo::TAG_MAX_B_FRAME_SEQUENCE TALVEK_CONSTANT = "max_b_frame_sequence";
const std::string IFormatCodecVideo::TAG_FPS TALVEK_CONSTANT = "fps";

const std::string IFormatCodecSubtitle::SUBTITLE_ENCODING_PREFIX TALVEK_CONSTANT = "subtitle_encoding";
const std::string IFormatCodecSubtitle::TAG_CHARSET_ENCODING TALVEK_CONSTANT = "charset_encoding";

}  // namespace Conf

namespace Proc {
const std::string IDVDReader::DVD_PATH_PREFIX TALVEK_CONSTANT = "dvd://";
const std::string IDVDReader::DVD_TITLE_PREFIX TALVEK_CONSTANT = ":title=";
const std::string ImplNames::DEFAULT TALVEK_CONSTANT = "default";
}  // namespace Proc

namespace CharsetEncoding {
// A const at namespace scope is private to its file unless an extern declaration comes first, so
// other files can link to these three only while such a declaration is included above.
const std::string UTF8 TALVEK_CONSTANT = "UTF-8";
const std::string UTF16_BE TALVEK_CONSTANT = "UTF-16BE";
const std::string UTF16_LE TALVEK_CONSTANT = "UTF-16LE";
}  // namespace CharsetEncoding

}  // namespace Talvek
