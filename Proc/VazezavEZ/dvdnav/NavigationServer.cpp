#include "dvdnav/NavigationServer.h"

#include <cstring>

#include <glog/logging.h>

#include "dvdnav/TitleByteStream.h"

using navproto::Message;

namespace {

navproto::Disc disc_of(const DVDContext* ctx) {
  navproto::Disc disc;
  if (!ctx) return disc;
  disc.title_count = ctx->title_count;
  disc.total_duration = ctx->total_duration;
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
      ctx_ = open_dvd_context(path.c_str(), title);
      *replyType = Message::Opened;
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
      out.Put(static_cast<int32_t>(restart_title(ctx_, title)));
      PutState(out);
      break;
    }
    case Message::Read: {
      uint32_t most = 0;
      if (!in.Get(&most) || !in.Done()) return false;
      if (most > navproto::kMaxBatchBlocks) most = navproto::kMaxBatchBlocks;
      *replyType = Message::Blocks;
      // Block by block, so that each carries the navigation time it was read at.
      navproto::Writer blocks;
      uint32_t count = 0;
      int32_t end = 0;
      uint8_t block[kDvdBlockSize];
      while (count < most) {
        const int got = ctx_ ? read_title_data(ctx_, block, kDvdBlockSize) : -1;
        if (got <= 0) {
          end = got < 0 ? got : -1;
          break;
        }
        blocks.Put(static_cast<uint32_t>(got));
        blocks.Put(ctx_->current_time);
        blocks.Put(ctx_->pgc_length);
        blocks.Put(ctx_->title_size);
        blocks.PutBytes(block, static_cast<size_t>(got));
        ++count;
      }
      out.Put(count);
      out.Bytes() += blocks.Bytes();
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
      PutState(out);
      break;
    }
    case Message::Streams: {
      if (!in.Done()) return false;
      *replyType = Message::StreamTables;
      StreamTables tables;
      const bool ok = describe_streams(ctx_, &tables);
      out.Put(static_cast<uint8_t>(ok));
      if (ok) navproto::PutStreamTables(out, tables);
      break;
    }
    default:
      VLOG(11) << "Unknown request " << static_cast<int>(type) << "\n";
      return false;
  }
  *reply = std::move(out.Bytes());
  return true;
}
