/*
 * Decodes one request, runs it on the single navigation context and builds the reply from what the
 * context then holds. A request is decoded in full first, so a malformed one returns false before
 * it touches the context. Open replaces the context, and the later requests use whatever Open
 * left. Stream tables kept from the title being read are shared across requests: Open and Restart
 * drop them, and NoteTitleTables renews them while the navigation is inside the title.
 */
#include "dvdnav/NavigationServer.h"

#include <glog/logging.h>

#include <cstring>

#include "dvdnav/TitleByteStream.h"

using navproto::Message;

namespace {

navproto::Disc disc_of(const DVDContext* ctx) {
  navproto::Disc disc;
  if (!ctx) return disc;
  disc.title_count = ctx->title_count;
  disc.total_duration = ctx->total_duration;
  // Copies all 99 entries whatever title_count says, so the context's table must be at least as
  // large as the message's.
  std::memcpy(disc.titles, ctx->titles, sizeof disc.titles);
  return disc;
}

navproto::Place place_of(const DVDContext* ctx) {
  navproto::Place place;
  if (!ctx) return place;
  place.navigating = ctx->nav != nullptr;
  place.current_title = ctx->current_title;
  place.title_size = ctx->title_size;
  place.pgc_length = ctx->pgc_length;
  place.current_time = ctx->current_time;
  place.stopped = ctx->stopped;
  return place;
}

}  // namespace

void NavigationServer::PutState(navproto::Writer& writer) const {
  writer.PutDisc(disc_of(ctx_));
  writer.PutPlace(place_of(ctx_));
}

void NavigationServer::NoteTitleTables() {
  // Outside the title this does nothing and the kept tables stay. Inside it, the result replaces
  // the flag, so a failed description also makes earlier tables unknown.
  if (ctx_ && ctx_->nav && ctx_->current_title > 0 && !navigation_left_title(ctx_))
    titleTablesKnown_ = describe_streams(ctx_, &titleTables_);
}

void NavigationServer::PutTitleTables(navproto::Writer& writer) const {
  StreamTables fresh;
  // Kept tables win; the context is asked only when there are none, and that answer is not kept.
  const bool ok = titleTablesKnown_ || describe_streams(ctx_, &fresh);
  writer.Put(static_cast<uint8_t>(ok));
  if (ok) navproto::PutStreamTables(writer, titleTablesKnown_ ? titleTables_ : fresh);
}

bool NavigationServer::Answer(Message type, const std::string& payload, Message* replyType, std::string* reply) {
  navproto::Reader in(payload);
  navproto::Writer out;
  switch (type) {
    case Message::Hello: {
      uint32_t version = 0;
      if (!in.Get(&version) || !in.Done()) return false;
      *replyType = Message::HelloReply;
      out.Put(navproto::kVersion);
      break;
    }
    case Message::Open: {
      std::string path;
      int32_t title = 0;
      if (!in.GetString(&path, kDvdPathLength) || !in.Get(&title) || !in.Done()) return false;
      close_dvd_context(&ctx_);
      titleTablesKnown_ = false;
      ctx_ = open_dvd_context(path.c_str(), title);
      *replyType = Message::Opened;
      // A failed open answers with this single 0 byte.
      out.Put(static_cast<uint8_t>(ctx_ != nullptr));
      if (ctx_) {
        out.PutString(ctx_->root_path);
        out.Put(static_cast<uint8_t>(ctx_->css_scrambled));
        PutState(out);
      }
      break;
    }
    case Message::Restart: {
      int32_t title = 0;
      if (!in.Get(&title) || !in.Done()) return false;
      *replyType = Message::Restarted;
      // The kept tables may describe another title, so they go before the restart; NoteTitleTables
      // fills them again only if the navigation ends up inside the title.
      titleTablesKnown_ = false;
      out.Put(static_cast<int32_t>(restart_title(ctx_, title)));
      NoteTitleTables();
      PutState(out);
      break;
    }
    case Message::Read: {
      uint32_t most = 0;
      if (!in.Get(&most) || !in.Done()) return false;
      if (most > navproto::kMaxBatchBlocks) most = navproto::kMaxBatchBlocks;
      *replyType = Message::Blocks;
      // Block by block, so that each carries the navigation time it was read at; the
      // blocks are read straight into the reply, which is sized for them once.
      constexpr size_t kBlockHeader = sizeof(uint32_t) + 3 * sizeof(int64_t);
      std::string& bytes = out.Bytes();
      // For 64 blocks this is 4 + 64 * (28 + 2048) + 64 = 132932 bytes. The spare 64 cover the end
      // code (4) and the Place (30) that follow the blocks.
      bytes.reserve(sizeof(uint32_t) + most * (kBlockHeader + kDvdBlockSize) + 64);
      out.Put(uint32_t{0});  // the count, filled in below
      uint32_t count = 0;
      int32_t end = 0;
      while (count < most) {
        const size_t at = bytes.size();
        bytes.resize(at + kBlockHeader + kDvdBlockSize);
        // Taken anew in each pass, after the resize, because growing the string may move its
        // bytes.
        uint8_t* block = reinterpret_cast<uint8_t*>(bytes.data() + at + kBlockHeader);
        const int got = ctx_ ? read_title_data(ctx_, block, kDvdBlockSize) : -1;
        if (got <= 0) {
          bytes.resize(at);
          // A result of 0 becomes -1, so an end of 0 means only that the batch was filled. Blocks
          // read before the end are still delivered with it.
          end = got < 0 ? got : -1;
          break;
        }
        bytes.resize(at + kBlockHeader + static_cast<size_t>(got));
        const uint32_t size = static_cast<uint32_t>(got);
        // Read after the block, since reading it can change all three values.
        const int64_t header[3] = {ctx_->current_time, ctx_->pgc_length, ctx_->title_size};
        std::memcpy(bytes.data() + at, &size, sizeof size);
        std::memcpy(bytes.data() + at + sizeof size, header, sizeof header);
        ++count;
      }
      std::memcpy(bytes.data(), &count, sizeof count);
      NoteTitleTables();
      out.Put(end);
      out.PutPlace(place_of(ctx_));
      break;
    }
    case Message::Seek: {
      int64_t offset = 0;
      int32_t whence = 0;
      if (!in.Get(&offset) || !in.Get(&whence) || !in.Done()) return false;
      *replyType = Message::Sought;
      out.Put(ctx_ ? seek_title_data(ctx_, offset, whence) : int64_t{-1});
      NoteTitleTables();
      // The plug-in asks for the next batch along with a move: the tables it may ask
      // for before taking any of it are these, from before that read.
      PutTitleTables(out);
      PutState(out);
      break;
    }
    case Message::Streams: {
      if (!in.Done()) return false;
      *replyType = Message::StreamTables;
      NoteTitleTables();
      PutTitleTables(out);
      break;
    }
    default:
      VLOG(11) << "Unknown request " << static_cast<int>(type) << "\n";
      return false;
  }
  *reply = std::move(out.Bytes());
  return true;
}
