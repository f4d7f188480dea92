/*
 * Answers navigation requests one message at a time: Answer names the reply type, decodes the
 * payload and hands the typed request to a method that works on the one open disc, ctx_, and
 * encodes the reply. Open replaces that context and Restart, Read and Seek move within it, so an
 * answer depends on the requests before it. Stream tables are noted while the navigation is inside
 * a title, so that they can still be given once it has left.
 */
#include "dvdnav/NavigationServer.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstring>

#include "dvdnav/InfoFiles.h"
#include "dvdnav/TitleByteStream.h"

using navproto::Message;

namespace {

// Decodes the request and answers it with `handler`; false when it does not decode.
template <typename Request, typename Handler>
bool Serve(const std::string& payload, std::string* reply, Handler handler) {
  Request request;
  // On failure *reply stays untouched though Answer has already set *replyType; only the returned
  // bool tells the two cases apart.
  if (!navproto::Decode(payload, &request)) return false;
  *reply = handler(request);
  return true;
}

}  // namespace

bool NavigationServer::Answer(Message type, const std::string& payload, Message* replyType, std::string* reply) {
  switch (type) {
    case Message::Hello:
      *replyType = Message::HelloReply;
      return Serve<navproto::HelloRequest>(payload, reply, [](auto&) { return Encode(navproto::HelloReply{}); });
    case Message::Open:
      *replyType = Message::Opened;
      return Serve<navproto::OpenRequest>(payload, reply, [this](auto& request) { return Open(request); });
    case Message::Restart:
      *replyType = Message::Restarted;
      return Serve<navproto::RestartRequest>(payload, reply, [this](auto& request) { return Restart(request); });
    case Message::Read:
      *replyType = Message::Blocks;
      return Serve<navproto::ReadRequest>(payload, reply, [this](auto& request) { return Read(request); });
    case Message::Seek:
      *replyType = Message::Sought;
      return Serve<navproto::SeekRequest>(payload, reply, [this](auto& request) { return Seek(request); });
    case Message::Streams:
      *replyType = Message::StreamTables;
      // This request has no fields, so any payload at all counts as one that does not decode.
      if (!payload.empty()) return false;
      *reply = Streams();
      return true;
    case Message::Chapters:
      *replyType = Message::ChapterStarts;
      return Serve<navproto::ChaptersRequest>(payload, reply, [this](auto& request) { return Chapters(request); });
    case Message::Attributes:
      *replyType = Message::TitleAttributes;
      return Serve<navproto::AttributesRequest>(payload, reply, [this](auto& request) { return Attributes(request); });
    default:
      VLOG(11) << "Unknown request " << static_cast<int>(type) << "\n";
      return false;
  }
}

std::string NavigationServer::Open(const navproto::OpenRequest& request) {
  // The old context goes before the new one is opened, so two never exist side by side; if opening
  // fails, ctx_ stays null.
  ctx_.reset();
  titleTablesKnown_ = false;
  ctx_ = open_dvd_context(request.path.c_str(), request.title);
  navproto::OpenedReply reply;
  reply.ok = ctx_ != nullptr;
  if (ctx_) {
    reply.root = ctx_->root_path;
    reply.css_scrambled = ctx_->css_scrambled;
    reply.disc = Disc();
    reply.place = Place();
  }
  return Encode(reply);
}

std::string NavigationServer::Restart(const navproto::RestartRequest& request) {
  // Cleared first, or a title whose tables cannot be noted would be answered with those of the
  // title before.
  titleTablesKnown_ = false;
  navproto::RestartedReply reply;
  if (ctx_) ctx_->angle = request.angle;
  reply.played = restart_title(ctx_.get(), request.title);
  NoteTitleTables();
  reply.disc = Disc();
  reply.place = Place();
  return Encode(reply);
}

std::string NavigationServer::Read(const navproto::ReadRequest& request) {
  // The cap holds whatever the request asks for; a request for 0 blocks skips the loop and leaves
  // the end at More.
  const uint32_t most = std::min(request.most, navproto::kMaxBatchBlocks);
  // Block by block, so that each carries the navigation time it was read at.
  navproto::BlocksWriter blocks(most);
  ReadEnd end = ReadEnd::More;
  for (uint32_t count = 0; count < most; ++count) {
    const TitleRead got =
        ctx_ ? read_title_data(ctx_.get(), blocks.Room(), kDvdBlockSize) : TitleRead{0, ReadEnd::Stopped};
    if (got.bytes <= 0) {
      // A read without bytes must close the batch with a real end, so More becomes Stopped. If
      // five blocks came and the sixth read gives nothing, the five are still sent, with the end
      // after them.
      end = got.end == ReadEnd::More ? ReadEnd::Stopped : got.end;
      break;
    }
    // ctx_ is set here: without it the read gave 0 bytes and the loop was left. The times are
    // taken after the read, so they belong to this block.
    blocks.Keep(static_cast<uint32_t>(got.bytes), {ctx_->current_time, ctx_->pgc_length, ctx_->title_size});
  }
  NoteTitleTables();
  return blocks.Finish(end, Place());
}

std::string NavigationServer::Seek(const navproto::SeekRequest& request) {
  navproto::SoughtReply reply;
  if (ctx_) reply.result = seek_title_data(ctx_.get(), request.offset, request.whence).value_or(-1);
  NoteTitleTables();
  // The plug-in asks for the next batch along with a seek: the tables it may ask
  // for before taking any of it are these, from before that read.
  reply.tables_known = TitleTables(&reply.tables);
  reply.disc = Disc();
  reply.place = Place();
  return Encode(reply);
}

std::string NavigationServer::Streams() {
  NoteTitleTables();
  navproto::StreamTablesReply reply;
  reply.known = TitleTables(&reply.tables);
  return Encode(reply);
}

std::string NavigationServer::Chapters(const navproto::ChaptersRequest& request) {
  navproto::ChapterStartsReply reply;
  if (ctx_ && request.title >= 1 && request.title <= ctx_->title_count)
    reply.known = read_chapter_starts(ctx_.get(), request.title, &reply.starts);
  return Encode(reply);
}

std::string NavigationServer::Attributes(const navproto::AttributesRequest& request) {
  navproto::TitleAttributesReply reply;
  if (ctx_ && request.title >= 1 && request.title <= ctx_->title_count)
    reply.known = read_title_attributes(ctx_.get(), request.title, &reply.attributes);
  return Encode(reply);
}

navproto::Disc NavigationServer::Disc() const {
  navproto::Disc disc;
  if (!ctx_) return disc;
  disc.title_count = ctx_->title_count;
  disc.total_duration = ctx_->total_duration;
  // Copies the whole table, so both arrays must keep the same layout; title_count may exceed its
  // entries.
  std::memcpy(disc.titles, ctx_->titles, sizeof disc.titles);
  return disc;
}

navproto::Place NavigationServer::Place() const {
  navproto::Place place;
  if (!ctx_) return place;
  place.navigating = ctx_->nav != nullptr;
  place.current_title = ctx_->current_title;
  place.title_size = ctx_->title_size;
  place.pgc_length = ctx_->pgc_length;
  place.current_time = ctx_->current_time;
  place.stopped = ctx_->stopped;
  return place;
}

// Outside a title the last tables and their flag stay as they were; inside one, a failed
// description clears the flag.
void NavigationServer::NoteTitleTables() {
  if (ctx_ && ctx_->nav && ctx_->current_title > 0 && !navigation_left_title(ctx_.get()))
    titleTablesKnown_ = describe_streams(ctx_.get(), &titleTables_);
}

bool NavigationServer::TitleTables(StreamTables* tables) const {
  if (titleTablesKnown_) {
    *tables = titleTables_;
    return true;
  }
  // With nothing noted, the tables are described from where the navigation stands now, and are not
  // kept.
  return describe_streams(ctx_.get(), tables);
}
