// The host's format-description model: what a parser tells the host about a
// container (IFormatFile) and its streams (IFormatCodec and its typed forms).
//
// The plug-in creates descriptions with Create() and fills them through the
// setters; the getters are for the host side (tools and tests) to read them back.
// Every description carries a metadata tree, an internal property tree (a
// boost ptree written under dotted paths) and a property tree of its own that
// callers read as a copy and write back whole.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <map>
#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "Conf/Layouts.h"
#include "Core/Property.h"
#include "Core/RefCount.h"
#include "Media/Blob.h"

namespace Talvek::Conf {

class IFormat : public virtual IRefCountable {
 public:
  void SetMetadata(const Core::Property& metadata) { metadata_ = metadata; }
  const Core::Property& GetMetadata() const { return metadata_; }

  boost::property_tree::ptree& GetInternalProperties() { return internal_; }
  const boost::property_tree::ptree& GetInternalProperties() const { return internal_; }

  Core::Property GetProperty() const { return property_; }
  void SetProperty(const Core::Property& property) { property_ = property; }

 protected:
  Core::Property metadata_;
  boost::property_tree::ptree internal_;
  Core::Property property_;
};

class IFormatFile : public RefCounted<IFormat> {
 public:
  // Host constants. Values are ours; see the README.
  static const std::string PARSER_FFMPEG_IMPL;
  static const std::string POSTFIX_ADDITIONAL_PARAMS;
  static const std::string FORMAT_3G2, FORMAT_3GP, FORMAT_ADTS, FORMAT_MATROSKA, FORMAT_MOV, FORMAT_MP4,
      FORMAT_MPEG1VIDEO, FORMAT_WEBM;
  static const std::string ENCRYPTION_APPLE_DRM, ENCRYPTION_DVD_CSS_PROTECTION;
  static const std::string TAG_CONTAINER, TAG_FORMAT_FILE_SIZE, TAG_ALBUM, TAG_ALBUM_ARTIST, TAG_ARTIST, TAG_COMMENT,
      TAG_COMPOSER, TAG_COPYRIGHT, TAG_CREATION_TIME, TAG_DATE, TAG_DISC, TAG_ENCODER, TAG_ENCODED_BY, TAG_ENCRYPTION,
      TAG_FILENAME, TAG_GENRE, TAG_PERFORMER, TAG_PUBLISHER, TAG_SERVICE_NAME, TAG_SERVICE_PROVIDER, TAG_TITLE,
      TAG_TRACK, TAG_YEAR, TAG_VARIANT_BITRATE;
  // Keys of fields that have no TAG_* constant of their own.
  static const std::string FIELD_LANGUAGE, FIELD_FILE_EXTENSION;

  static boost::intrusive_ptr<IFormatFile> Create();

  void SetFormatName(const std::string& v) { Set(TAG_CONTAINER, v); }
  void SetTitle(const std::string& v) { Set(TAG_TITLE, v); }
  void SetArtist(const std::string& v) { Set(TAG_ARTIST, v); }
  void SetAlbum(const std::string& v) { Set(TAG_ALBUM, v); }
  void SetAlbum_Artist(const std::string& v) { Set(TAG_ALBUM_ARTIST, v); }
  void SetComment(const std::string& v) { Set(TAG_COMMENT, v); }
  void SetComposer(const std::string& v) { Set(TAG_COMPOSER, v); }
  void SetCopyright(const std::string& v) { Set(TAG_COPYRIGHT, v); }
  void SetCreationTime(const std::string& v) { Set(TAG_CREATION_TIME, v); }
  void SetDate(const std::string& v) { Set(TAG_DATE, v); }
  void SetDisc(const std::string& v) { Set(TAG_DISC, v); }
  void SetEncoder(const std::string& v) { Set(TAG_ENCODER, v); }
  void SetEncoded_by(const std::string& v) { Set(TAG_ENCODED_BY, v); }
  void SetEncryption(const std::string& v) { Set(TAG_ENCRYPTION, v); }
  void SetGenre(const std::string& v) { Set(TAG_GENRE, v); }
  void SetLanguage(const std::string& v) { Set(FIELD_LANGUAGE, v); }
  void SetPerformer(const std::string& v) { Set(TAG_PERFORMER, v); }
  void SetPublisher(const std::string& v) { Set(TAG_PUBLISHER, v); }
  void SetTrack(const std::string& v) { Set(TAG_TRACK, v); }
  void SetServiceName(const std::string& v) { Set(TAG_SERVICE_NAME, v); }
  void SetServiceProvider(const std::string& v) { Set(TAG_SERVICE_PROVIDER, v); }
  void SetVariantBitrate(const std::string& v) { Set(TAG_VARIANT_BITRATE, v); }
  void SetFilename(const std::string& v) { Set(TAG_FILENAME, v); }
  void SetFileExtension(const std::string& v) { Set(FIELD_FILE_EXTENSION, v); }
  void SetYear(const std::string& v) { Set(TAG_YEAR, v); }
  void SetFileSize(const int64_t& size) { fileSize_ = size; }

  // The field stored under a TAG_* (or FIELD_*) key; empty when never set.
  std::string Get(const std::string& key) const;
  bool IsSet(const std::string& key) const { return fields_.count(key) != 0; }
  std::string GetFormatName() const { return Get(TAG_CONTAINER); }
  int64_t GetFileSize() const { return fileSize_; }

 private:
  IFormatFile() = default;
  void Set(const std::string& key, const std::string& value) { fields_[key] = value; }
  std::map<std::string, std::string> fields_;
  int64_t fileSize_ = 0;
};

class IFormatCodec : public RefCounted<IFormat> {
 public:
  enum class Kind { Plain, Video, Audio, Subtitle };

  static const std::string TAG_NAME, TAG_CODEC_ID, TAG_FOURCC, TAG_BITRATE_MODE, TAG_BITRATE, TAG_LOSSLESS,
      TAG_LANGUAGE, TAG_MULTIPASS_ENCODING, TAG_THREAD_NUMBER, TAG_CODEC_OPTIONS_ENCODE, TAG_CODEC_OPTIONS_ANALYZE,
      TAG_PRESET, TAG_PROFILE, TAG_QUALITY, TAG_GLOBAL_HEADER, TAG_MAIN_STREAM;
  // Internal properties (dotted ptree paths):
  // TAG_RUNTIME_FFMPEG_CONTEXT holds the AVFormatContext* of the parser that made
  // the description; TAG_RUNTIME_FFMPEG_CODEC_CONTEXT the AVCodecParameters* of
  // the stream (its `codecpar`, which holds what the older per-stream codec
  // context carried); TAG_RUNTIME_FFMPEG_STREAM_ID the stream index. Pointers are
  // written by operator<< for const void*; they stay valid while that parser lives.
  static const std::string TAG_RUNTIME_FFMPEG_CONTEXT, TAG_RUNTIME_FFMPEG_CODEC_CONTEXT, TAG_RUNTIME_FFMPEG_STREAM_ID;
  static const std::string TAG_BITRATE_MODE_CBR;

  // A plain description (no typed fields).
  static boost::intrusive_ptr<IFormatCodec> Create();

  virtual Kind GetKind() const { return Kind::Plain; }

  void SetCodecID(const std::string& v) { codecID_ = v; }
  void SetCodecName(const std::string& v) { codecName_ = v; }
  void SetBitrateMode(const std::string& v) { bitrateMode_ = v; }
  void SetCodecTag(const int64_t& v) { codecTag_ = v; }
  void SetBitrate(const int64_t& v) { bitrate_ = v; }
  void SetLossless(bool v) { lossless_ = v; }
  void SetGlobalHeader(bool v) { globalHeader_ = v; }
  // Also recorded in the property tree under TAG_MAIN_STREAM ("1" or "0").
  void SetMainStream(bool v);
  void SetLanguage(const std::string& v) { language_ = v; }
  void SetPrivateData(const boost::intrusive_ptr<IBlob>& blob) { privateData_ = blob; }

  const std::string& GetCodecID() const { return codecID_; }
  const std::string& GetCodecName() const { return codecName_; }
  const std::string& GetBitrateMode() const { return bitrateMode_; }
  int64_t GetCodecTag() const { return codecTag_; }
  int64_t GetBitrate() const { return bitrate_; }
  bool GetLossless() const { return lossless_; }
  bool GetGlobalHeader() const { return globalHeader_; }
  bool GetMainStream() const { return mainStream_; }
  const std::string& GetLanguage() const { return language_; }
  boost::intrusive_ptr<IBlob> GetPrivateData() const { return privateData_; }

 protected:
  IFormatCodec() = default;

 private:
  std::string codecID_, codecName_, bitrateMode_, language_;
  int64_t codecTag_ = 0, bitrate_ = 0;
  bool lossless_ = false, globalHeader_ = false, mainStream_ = false;
  boost::intrusive_ptr<IBlob> privateData_;
};

class IFormatCodecVideo : public IFormatCodec {
 public:
  static const std::string TAG_X264_PROFILE_BASELINE, TAG_X264_PROFILE_MAIN, TAG_X264_PROFILE_HIGH,
      TAG_X264_PROFILE_HIGH10, TAG_X264_PROFILE_HIGH422, TAG_X264_PROFILE_HIGH444, TAG_X264_PRESET_FAST, TAG_X264_TUNE,
      TAG_X264_TUNE_FILM, TAG_X265_PRESET_FAST, TAG_X265_TUNE, TAG_X265_TUNE_FASTDECODE;
  static const std::string TAG_MAX_I_FRAME_INTERVAL, TAG_MAX_B_FRAME_SEQUENCE;
  // Property-tree child holding the frame rate as "num/den" (see SetFrameRate).
  static const std::string TAG_FPS;

  static boost::intrusive_ptr<IFormatCodecVideo> Create();
  Kind GetKind() const override { return Kind::Video; }

  void SetPixelFormat(AVPixelFormat v) { pixelFormat_ = v; }
  // Also records the rate in the property tree under TAG_FPS.
  void SetFrameRate(unsigned num, unsigned den);
  void SetImageFlag(bool v) { image_ = v; }
  void InitByPixelAspect(unsigned width, unsigned height, unsigned aspectNum, unsigned aspectDen);

  AVPixelFormat GetPixelFormat() const { return pixelFormat_; }
  unsigned GetFrameRateNum() const { return fpsNum_; }
  unsigned GetFrameRateDen() const { return fpsDen_; }
  bool GetImageFlag() const { return image_; }
  unsigned GetWidth() const { return width_; }
  unsigned GetHeight() const { return height_; }
  unsigned GetPixelAspectNum() const { return aspectNum_; }
  unsigned GetPixelAspectDen() const { return aspectDen_; }

 private:
  IFormatCodecVideo() = default;
  AVPixelFormat pixelFormat_ = AV_PIX_FMT_NONE;
  unsigned fpsNum_ = 0, fpsDen_ = 0, width_ = 0, height_ = 0, aspectNum_ = 0, aspectDen_ = 0;
  bool image_ = false;
};

class IFormatCodecAudio : public IFormatCodec {
 public:
  static boost::intrusive_ptr<IFormatCodecAudio> Create();
  Kind GetKind() const override { return Kind::Audio; }

  void SetSampleRate(int v) { sampleRate_ = v; }
  void SetSampleFormat(SampleFormats v) { sampleFormat_ = v; }
  void SetChannelLayout(ChannelLayout v) { layout_ = v; }
  void SetFrameSize(int v) { frameSize_ = v; }

  int GetSampleRate() const { return sampleRate_; }
  SampleFormats GetSampleFormat() const { return sampleFormat_; }
  ChannelLayout GetChannelLayout() const { return layout_; }
  int GetFrameSize() const { return frameSize_; }

 private:
  IFormatCodecAudio() = default;
  int sampleRate_ = 0, frameSize_ = 0;
  SampleFormats sampleFormat_ = SAMPLE_FORMAT_NONE;
  ChannelLayout layout_ = CHANNEL_LAYOUT_UNKNOWN;
};

class IFormatCodecSubtitle : public IFormatCodec {
 public:
  // Additional-parameter key naming a subtitle file's charset.
  static const std::string SUBTITLE_ENCODING_PREFIX;
  // Stream-metadata key under which a subtitle file's charset travels.
  static const std::string TAG_CHARSET_ENCODING;

  static boost::intrusive_ptr<IFormatCodecSubtitle> Create();
  Kind GetKind() const override { return Kind::Subtitle; }

  void SetCharsetEncoding(const std::string& v) { charset_ = v; }
  void SetSubtitleHeader(const std::string& v) { header_ = v; }
  void SetDVBWidth(unsigned v) { dvbWidth_ = v; }
  void SetDVBHeight(unsigned v) { dvbHeight_ = v; }

  const std::string& GetCharsetEncoding() const { return charset_; }
  const std::string& GetSubtitleHeader() const { return header_; }
  unsigned GetDVBWidth() const { return dvbWidth_; }
  unsigned GetDVBHeight() const { return dvbHeight_; }

 private:
  IFormatCodecSubtitle() = default;
  std::string charset_, header_;
  unsigned dvbWidth_ = 0, dvbHeight_ = 0;
};

}  // namespace Talvek::Conf
