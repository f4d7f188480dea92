#include "dvd/NavigationClient.h"

#include <glog/logging.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include "dvd/ScrambledDiscs.h"
#include "navproto/DiscPath.h"
#include "navproto/MpegClock.h"

using navproto::Message;

namespace {

// A title number the helper may name: the table's, or more on a disc that counts more.
constexpr int32_t kMostTitles = 0xFFFF;
// How far a title may read on without a seek before its helper counts as running on
// for ever: a few times the title's size (a chain that plays a cell again reads it
// again) and some room, or where the size is unknown, as much at the disc's highest
// rate for the title's length; a dual-layer disc's whole when neither is known.
constexpr int64_t kReadOnFactor = 4;
constexpr int64_t kReadOnRoomBytes = 64LL << 20;
constexpr int64_t kMostBytesPerSecond = 10080000 / 8;  // the highest rate a disc's stream may have
constexpr int64_t kMostDiscBytes = 8540000000LL;

bool DiscIsValid(const navproto::Disc& disc) {
  if (disc.title_count < 0 || disc.title_count > kMostTitles || disc.total_duration < 0) return false;
  for (const TitleEntry& title : disc.titles)
    if (title.duration < 0 || title.chapter_count < 0 || title.angle_count < 0) return false;
  return true;
}

bool PlaceIsValid(const navproto::Place& place, const navproto::Disc& disc) {
  return place.current_title >= 0 && place.current_title <= disc.title_count && place.title_size >= -1 &&
         place.pgc_length >= 0 && place.current_time >= -1;
}

bool TablesAreValid(const StreamTables& tables) {
  for (const uint32_t entry : tables.palette)
    if (entry > 0x00FFFFFFu) return false;  // 0x00YYCrCb
  return tables.audioCount >= -1 && tables.audioCount <= kDvdStreamNumbers && tables.subpictureCount >= -1 &&
         tables.subpictureCount <= kDvdStreamNumbers && tables.discTitle[kDvdDiscTitleLength] == '\0';
}

bool ChapterStartsAreValid(const std::vector<int64_t>& starts) {
  if (starts.empty() || starts.front() != 0) return false;
  return std::is_sorted(starts.begin(), starts.end());
}

// What libavformat is told of a read that gave nothing: the end of the title, or
// the error it takes for a navigation that stopped.
int EndOfRead(ReadEnd end) { return end == ReadEnd::Stopped ? -1 : AVERROR_EOF; }

}  // namespace

std::unique_ptr<NavigationClient> NavigationClient::Open(const char* path, int title, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  std::unique_ptr<NavigationClient> nav(new NavigationClient);
  nav->helper_ = HelperProcess::Start(why);
  if (!nav->helper_) return nullptr;
  const DiscPaths paths = dvd_disc_paths(path);
  nav->given_ = paths.given;
  bool cssScrambled = false;
  if (!nav->OpenDisc(title, &cssScrambled)) return nullptr;
  const navproto::Disc& disc = nav->disc_;
  nav->scrambled_ = remember_scrambling(
      dvd_disc_identity(paths.given, disc.total_duration, disc.title_count, disc.titles), cssScrambled);
  return nav;
}

bool NavigationClient::RestartTitle(int title, int angle) {
  ForgetBlocks();
  readSinceMove_ = 0;
  if (!ReplaceLostHelper()) return false;
  std::string reply;
  if (!Call(Message::Restart, navproto::Encode(navproto::RestartRequest{title, angle}), Message::Restarted, &reply))
    return false;
  navproto::RestartedReply restarted;
  if (!navproto::Decode(reply, &restarted)) {
    helper_->Stop("its answer does not hold up");
    return false;
  }
  if (!TakeState(restarted.disc, restarted.place)) return false;
  if (restarted.played && place_.current_title != title) {
    helper_->Stop("it plays another title than it was asked to");
    return false;
  }
  return restarted.played;
}

int NavigationClient::Read(void* opaque, uint8_t* buffer, int size) {
  auto* nav = static_cast<NavigationClient*>(opaque);
  return nav ? nav->ReadData(buffer, size) : -1;
}

int64_t NavigationClient::Seek(void* opaque, int64_t offset, int whence) {
  auto* nav = static_cast<NavigationClient*>(opaque);
  return nav ? nav->SeekData(offset, whence) : -1;
}

bool NavigationClient::Usable() const { return helper_ && helper_->Running() && place_.navigating; }

bool NavigationClient::Lost() const { return helper_ && !helper_->Running(); }

std::string NavigationClient::LostReason() const { return Lost() ? helper_->StopReason() : std::string(); }

int32_t NavigationClient::ChapterCount(int title) const {
  if (title < 1 || title > disc_.title_count) return -1;
  return title <= kDvdTitleTableSize ? disc_.titles[title - 1].chapter_count : 0;
}

int32_t NavigationClient::AngleCount(int title) const {
  if (title < 1 || title > disc_.title_count) return -1;
  return title <= kDvdTitleTableSize ? disc_.titles[title - 1].angle_count : 0;
}

int64_t NavigationClient::TitleDuration(int title) const {
  if (title < 0) return ticks_to_microseconds(place_.pgc_length);
  if (title == 0 || title > disc_.title_count) return -1;
  return title <= kDvdTitleTableSize ? disc_.titles[title - 1].duration : 0;
}

bool NavigationClient::CurrentStreamTables(StreamTables* tables) {
  if (!tables || !Usable()) return false;
  if (seekTablesValid_) {
    if (!seekTablesKnown_) return false;
    *tables = seekTables_;
    return true;
  }
  std::string reply;
  if (!Call(Message::Streams, std::string(), Message::StreamTables, &reply)) return false;
  auto decoded = std::make_unique<navproto::StreamTablesReply>();
  const bool decodes = navproto::Decode(reply, decoded.get());
  if (decodes && !decoded->known) return false;
  if (!decodes || !TablesAreValid(decoded->tables)) {
    helper_->Stop("stream tables that do not hold up");
    return false;
  }
  *tables = decoded->tables;
  return true;
}

bool NavigationClient::ChapterStarts(int title, std::vector<int64_t>* starts) {
  if (!starts || !Usable()) return false;
  std::string reply;
  if (!Call(Message::Chapters, navproto::Encode(navproto::ChaptersRequest{title}), Message::ChapterStarts, &reply))
    return false;
  navproto::ChapterStartsReply decoded;
  const bool decodes = navproto::Decode(reply, &decoded);
  if (decodes && !decoded.known) return false;
  if (!decodes || !ChapterStartsAreValid(decoded.starts)) {
    helper_->Stop("chapters that do not hold up");
    return false;
  }
  starts->clear();
  for (const int64_t ticks : decoded.starts) starts->push_back(ticks_to_microseconds(ticks));
  return true;
}

bool NavigationClient::Attributes(int title, TitleAttributes* attributes) {
  if (!attributes || !Usable()) return false;
  std::string reply;
  if (!Call(Message::Attributes, navproto::Encode(navproto::AttributesRequest{title}), Message::TitleAttributes,
            &reply))
    return false;
  navproto::TitleAttributesReply decoded;
  if (!navproto::Decode(reply, &decoded)) {
    helper_->Stop("title attributes that do not hold up");
    return false;
  }
  if (!decoded.known) return false;
  // Whatever came that names no language is none.
  const auto checked = [](uint16_t code) { return IsDvdLanguageCode(code) ? code : uint16_t{0}; };
  for (int i = 0; i < decoded.attributes.audioCount; ++i)
    decoded.attributes.audio[i].language = checked(decoded.attributes.audio[i].language);
  for (int i = 0; i < decoded.attributes.subpictureCount; ++i)
    decoded.attributes.subpictures[i] = checked(decoded.attributes.subpictures[i]);
  *attributes = decoded.attributes;
  return true;
}

int NavigationClient::ReadData(uint8_t* buffer, int size) {
  seekTablesValid_ = false;
  // A lost helper is a failed read, never the end of the title.
  if (Lost()) return AVERROR(EIO);
  if (!Usable()) return -1;
  if (!buffer || size <= 0) return 0;
  for (;;) {
    if (!batches_.empty()) {
      PendingBatch& pending = batches_.front();
      if (pending.next < pending.batch.blocks.size()) {
        const int written = HandOut(buffer, size);
        readSinceMove_ += written;
        if (readSinceMove_ > ReadOnLimit()) {
          helper_->Stop("it reads on far past the title's size");
          ForgetBlocks();
          return AVERROR(EIO);
        }
        return written;
      }
      const ReadEnd end = pending.batch.end;
      const navproto::Place place = pending.batch.place;
      batches_.pop_front();
      place_.navigating = place.navigating;
      place_.stopped = place.stopped;
      if (end != ReadEnd::More && batches_.empty() && !readAhead_) return EndOfRead(end);
      continue;
    }
    if (place_.stopped) return -1;
    if (!readAhead_ && !AskForBlocks()) return AVERROR(EIO);
    if (!TakeBlocks()) return AVERROR(EIO);
    // The next batch is read while this one is handed out, unless this one ends the title.
    if (batches_.back().batch.end == ReadEnd::More) AskForBlocks();
  }
}

int64_t NavigationClient::SeekData(int64_t offset, int whence) {
  if (!helper_) return -1;
  // Only SEEK_SET moves: asking the size, or a seek the stream refuses, must not
  // lose the blocks read ahead, and the size is the one the blocks came with. With
  // none waiting the size of a title the helper measured is the one held here (the
  // helper would measure a stopped navigation again, and find the same); only a
  // title it never measured is asked of it.
  const bool waiting = readAhead_ || !batches_.empty();
  if (whence == AVSEEK_SIZE && (waiting || place_.title_size > 0)) return place_.title_size;
  if (whence != SEEK_SET && waiting) return -1;
  ForgetBlocks();
  navproto::SeekRequest request;
  request.offset = offset;
  switch (whence) {
    case SEEK_SET:
      request.whence = Whence::Set;
      readSinceMove_ = 0;
      break;
    case SEEK_CUR:
      request.whence = Whence::Current;
      break;
    case SEEK_END:
      request.whence = Whence::End;
      break;
    case AVSEEK_SIZE:
      request.whence = Whence::Size;
      break;
    default:
      return -1;  // libavformat asks for no other
  }
  std::string reply;
  // A read follows a move: the first batch from the new place is asked for with
  // the seek, and comes while the seek's answer is taken, not a round trip later.
  // The helper answers stream tables for where its navigation stands, which that
  // read moves on: the seek's answer carries them as they were before it.
  const bool moves = whence == SEEK_SET;
  if (!helper_->Send(Message::Seek, navproto::Encode(request)) || (moves && !AskForBlocks()) ||
      !helper_->Receive(Message::Sought, &reply)) {
    readAhead_ = false;
    return -1;
  }
  auto sought = std::make_unique<navproto::SoughtReply>();
  if (!navproto::Decode(reply, sought.get()) || (sought->tables_known && !TablesAreValid(sought->tables))) {
    helper_->Stop("a move's answer that does not hold up");
    ForgetBlocks();
    return -1;
  }
  const bool holds = sought->result >= -1 && TakeState(sought->disc, sought->place);
  // A stopped navigation reads nothing, here as in the helper.
  if (!holds || place_.stopped) ForgetBlocks();
  seekTablesValid_ = holds && !place_.stopped;
  seekTablesKnown_ = sought->tables_known;
  seekTables_ = sought->tables_known ? sought->tables : StreamTables{};
  return holds ? sought->result : -1;
}

bool NavigationClient::OpenDisc(int title, bool* cssScrambled) {
  std::string reply;
  if (!Call(Message::Open, navproto::Encode(navproto::OpenRequest{given_, title}), Message::Opened, &reply))
    return false;
  navproto::OpenedReply opened;
  if (!navproto::Decode(reply, &opened)) {
    helper_->Stop("its answer does not hold up");
    return false;
  }
  if (!opened.ok) {
    VLOG(11) << "Can't open the disc " << given_ << "\n";
    return false;
  }
  root_ = opened.root;
  *cssScrambled = opened.css_scrambled;
  return TakeState(opened.disc, opened.place);
}

// The next title after a helper was lost (killed, or stuck in a damaged part of the
// disc) reads through a new one: one bad title must not fail the disc's others.
bool NavigationClient::ReplaceLostHelper() {
  if (helper_ && helper_->Running()) return true;
  VLOG(11) << "Starting a new navigation helper for " << given_ << "\n";
  batches_.clear();
  readAhead_ = false;
  seekTablesValid_ = false;
  std::unique_ptr<HelperProcess> helper = HelperProcess::Start();
  if (!helper) return false;
  helper_ = std::move(helper);
  bool cssScrambled = false;
  return OpenDisc(0, &cssScrambled);
}

bool NavigationClient::Call(Message request, const std::string& payload, Message expected, std::string* reply) {
  seekTablesValid_ = false;
  return helper_ && Settle() && helper_->Call(request, payload, expected, reply);
}

bool NavigationClient::TakeState(const navproto::Disc& disc, const navproto::Place& place) {
  if (!DiscIsValid(disc) || !PlaceIsValid(place, disc)) {
    helper_->Stop("its answer does not hold up");
    return false;
  }
  disc_ = disc;
  place_ = place;
  return true;
}

bool NavigationClient::AskForBlocks() {
  readAhead_ = helper_ && helper_->Send(Message::Read, navproto::Encode(navproto::ReadRequest{}));
  return readAhead_;
}

bool NavigationClient::TakeBlocks() {
  readAhead_ = false;
  std::string payload;
  if (!helper_->Receive(Message::Blocks, &payload)) return false;
  PendingBatch pending;
  const char* fault = nullptr;
  switch (navproto::DecodeBlocks(std::move(payload), &pending.batch)) {
    case navproto::BatchFault::None:
      if (!PlaceIsValid(pending.batch.place, disc_)) fault = "a batch that does not hold up";
      break;
    case navproto::BatchFault::TooManyBlocks:
      fault = "a batch over the limit";
      break;
    case navproto::BatchFault::BadBlock:
      fault = "a block that does not hold up";
      break;
    case navproto::BatchFault::BadBatch:
      fault = "a batch that does not hold up";
      break;
  }
  if (fault) {
    helper_->Stop(fault);
    return false;
  }
  batches_.push_back(std::move(pending));
  return true;
}

bool NavigationClient::Settle() { return !readAhead_ || TakeBlocks(); }

void NavigationClient::ForgetBlocks() {
  Settle();
  batches_.clear();
  seekTablesValid_ = false;
}

int NavigationClient::HandOut(uint8_t* buffer, int size) {
  PendingBatch& pending = batches_.front();
  const navproto::Batch& batch = pending.batch;
  int written = 0;
  while (pending.next < batch.blocks.size()) {
    const navproto::Batch::Block& block = batch.blocks[pending.next];
    const size_t left = block.size - pending.handedOut;
    const size_t room = static_cast<size_t>(size - written);
    if (left > room && written > 0) break;
    const size_t n = std::min(left, room);
    std::memcpy(buffer + written, batch.payload.data() + block.offset + pending.handedOut, n);
    written += static_cast<int>(n);
    pending.handedOut += n;
    // Each block is handed out with the navigation state it was read at.
    place_.current_time = block.state.current_time;
    place_.pgc_length = block.state.pgc_length;
    place_.title_size = block.state.title_size;
    if (pending.handedOut == block.size) {
      ++pending.next;
      pending.handedOut = 0;
    }
    if (written == size) break;
  }
  return written;
}

int64_t NavigationClient::ReadOnLimit() const {
  int64_t bytes = place_.title_size;
  if (bytes <= 0) {
    const int64_t us = std::max<int64_t>(TitleDuration(place_.current_title), ticks_to_microseconds(place_.pgc_length));
    bytes = us > 0 ? std::min(kMostDiscBytes, av_rescale(us, kMostBytesPerSecond, 1000000)) : kMostDiscBytes;
  }
  return std::min(bytes, kMostDiscBytes) * kReadOnFactor + kReadOnRoomBytes;
}
