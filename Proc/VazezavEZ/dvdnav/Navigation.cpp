#include "dvdnav/Navigation.h"

#include <glog/logging.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include "dvdnav/DiscPath.h"
#include "dvdnav/HelperProcess.h"
#include "dvdnav/ScrambledDiscs.h"

using navproto::Message;

namespace {

// A title number the helper may name: the table's, or more on a disc that counts more.
constexpr int32_t kMostTitles = 0xFFFF;
// How far a title may read on without a move before its helper counts as running on
// for ever: a few times the title's size (a chain that plays a cell again reads it
// again) and some room, or where the size is unknown, as much at the disc's highest
// rate for the title's length; a dual-layer disc's whole when neither is known.
constexpr int64_t kReadOnFactor = 4;
constexpr int64_t kReadOnRoomBytes = 64LL << 20;
constexpr int64_t kMostBytesPerSecond = 10080000 / 8;  // the highest rate a disc's stream may have
constexpr int64_t kMostDiscBytes = 8540000000LL;

// One Blocks reply: the blocks stay in the payload they came in.
struct Batch {
  struct Block {
    size_t offset;  // into payload
    uint32_t size;  // 1 to kDvdBlockSize
    int64_t currentTime;
    int64_t pgcLength;
    int64_t titleSize;
  };
  std::string payload;
  std::vector<Block> blocks;
  size_t next = 0;        // the block to hand out next
  size_t handedOut = 0;   // bytes of it handed out already
  int32_t end = 0;        // 0: more may follow; else what reading returns after the last block
  navproto::Place place;  // where the helper stood after it
};

}  // namespace

struct DVDNavigation {
  std::unique_ptr<HelperProcess> helper;
  std::string given;  // the disc path as opened, for a helper that replaces a lost one
  std::string root;
  bool scrambled = false;
  navproto::Disc disc;
  navproto::Place place;
  // Batches read from the helper, not yet handed out. While one is handed out the
  // helper reads the next (readAhead): the two processes work side by side.
  std::deque<Batch> batches;
  bool readAhead = false;
  // The stream tables the helper gave with its last move, as it would have answered
  // them then; they stand until the title is read from or another request is made,
  // while the read asked for with the move goes on.
  bool movedTablesStand = false;
  bool movedTablesKnown = false;
  std::unique_ptr<StreamTables> movedTables;
  int64_t readSinceMove = 0;  // bytes handed out since the last seek or restart
};

namespace {

bool disc_holds_up(const navproto::Disc& disc) {
  if (disc.title_count < 0 || disc.title_count > kMostTitles || disc.total_duration < 0) return false;
  for (const TitleEntry& title : disc.titles)
    if (title.duration < 0 || title.chapter_count < 0) return false;
  return true;
}

bool place_holds_up(const navproto::Place& place, const navproto::Disc& disc) {
  return place.current_title >= 0 && place.current_title <= disc.title_count && place.title_size >= -1 &&
         place.pgc_length >= 0 && place.current_time >= -1;
}

bool tables_hold_up(const StreamTables& tables) {
  return tables.audioCount >= -1 && tables.audioCount <= kDvdAudioNumbers && tables.subpictureCount >= -1 &&
         tables.subpictureCount <= kDvdAudioNumbers && tables.discTitle[kDvdDiscTitleLength] == '\0';
}

// Takes the disc and place that end a reply; false (and the helper stopped) when they do not hold up.
bool take_state(DVDNavigation* nav, navproto::Reader& in, bool withDisc) {
  navproto::Disc disc = nav->disc;
  navproto::Place place;
  if (withDisc) in.GetDisc(&disc);
  in.GetPlace(&place);
  if (!in.Done() || !disc_holds_up(disc) || !place_holds_up(place, disc)) {
    nav->helper->Stop("its answer does not hold up");
    return false;
  }
  nav->disc = disc;
  nav->place = place;
  return true;
}

bool settle(DVDNavigation* nav);

bool call(DVDNavigation* nav, Message request, const navproto::Writer& payload, Message expected, std::string* reply) {
  if (nav) nav->movedTablesStand = false;
  return nav && nav->helper && settle(nav) && nav->helper->Call(request, payload.Bytes(), expected, reply);
}

bool ask_for_blocks(DVDNavigation* nav) {
  navproto::Writer request;
  request.Put(navproto::kMaxBatchBlocks);
  nav->readAhead = nav->helper && nav->helper->Send(Message::Read, request.Bytes());
  return nav->readAhead;
}

// Takes the Blocks reply of the read in flight; false (and the helper stopped) when
// it does not come or does not hold up.
bool take_blocks(DVDNavigation* nav) {
  nav->readAhead = false;
  Batch batch;
  if (!nav->helper->Receive(Message::Blocks, &batch.payload)) return false;
  navproto::Reader in(batch.payload);
  uint32_t count = 0;
  if (!in.Get(&count) || count > navproto::kMaxBatchBlocks) {
    nav->helper->Stop("a batch over the limit");
    return false;
  }
  batch.blocks.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    Batch::Block block{};
    in.Get(&block.size);
    in.Get(&block.currentTime);
    in.Get(&block.pgcLength);
    in.Get(&block.titleSize);
    const char* bytes = in.GetBytes(block.size);
    if (!in.Ok() || !bytes || block.size == 0 || block.size > kDvdBlockSize || block.currentTime < -1 ||
        block.pgcLength < 0 || block.titleSize < -1) {
      nav->helper->Stop("a block that does not hold up");
      return false;
    }
    block.offset = static_cast<size_t>(bytes - batch.payload.data());
    batch.blocks.push_back(block);
  }
  in.Get(&batch.end);
  in.GetPlace(&batch.place);
  if (!in.Done() || (batch.end != 0 && batch.end != AVERROR_EOF && batch.end != -1) || (count == 0 && batch.end == 0) ||
      !place_holds_up(batch.place, nav->disc)) {
    nav->helper->Stop("a batch that does not hold up");
    return false;
  }
  nav->batches.push_back(std::move(batch));
  return true;
}

// Takes the reply of a read still in flight before another request is made.
bool settle(DVDNavigation* nav) { return !nav->readAhead || take_blocks(nav); }

void forget_blocks(DVDNavigation* nav) {
  settle(nav);
  nav->batches.clear();
  nav->movedTablesStand = false;
}

// Hands out what the batch at the front holds, as many whole blocks as fit or the
// part of one that does; the bytes written.
int hand_out(DVDNavigation* nav, uint8_t* buffer, int size) {
  Batch& batch = nav->batches.front();
  int written = 0;
  while (batch.next < batch.blocks.size()) {
    const Batch::Block& block = batch.blocks[batch.next];
    const size_t left = block.size - batch.handedOut;
    const size_t room = static_cast<size_t>(size - written);
    if (left > room && written > 0) break;
    const size_t n = std::min(left, room);
    std::memcpy(buffer + written, batch.payload.data() + block.offset + batch.handedOut, n);
    written += static_cast<int>(n);
    batch.handedOut += n;
    // Each block is handed out with the navigation time it was read at.
    nav->place.current_time = block.currentTime;
    nav->place.pgc_length = block.pgcLength;
    nav->place.title_size = block.titleSize;
    if (batch.handedOut == block.size) {
      ++batch.next;
      batch.handedOut = 0;
    }
    if (written == size) break;
  }
  return written;
}

// Has the helper open the disc (and play `title` unless 0); the disc's scrambling
// as the helper's libdvdcss saw it in *cssScrambled.
bool open_disc(DVDNavigation* nav, int title, bool* cssScrambled) {
  navproto::Writer request;
  request.PutString(nav->given);
  request.Put(static_cast<int32_t>(title));
  std::string reply;
  if (!call(nav, Message::Open, request, Message::Opened, &reply)) return false;
  navproto::Reader in(reply);
  bool opened = false;
  if (!in.GetBool(&opened)) return false;
  if (!opened) {
    VLOG(11) << "Can't open the disc " << nav->given << "\n";
    return false;
  }
  return in.GetString(&nav->root, kDvdPathLength) && in.GetBool(cssScrambled) && take_state(nav, in, true);
}

// The next title after a helper was lost (killed, or stuck in a damaged part of the
// disc) reads through a new one: one bad title must not fail the disc's others.
bool replace_lost_helper(DVDNavigation* nav) {
  if (nav->helper && nav->helper->Running()) return true;
  VLOG(11) << "Starting a new navigation helper for " << nav->given << "\n";
  nav->batches.clear();
  nav->readAhead = false;
  nav->movedTablesStand = false;
  std::unique_ptr<HelperProcess> helper = HelperProcess::Start();
  if (!helper) return false;
  nav->helper = std::move(helper);
  bool cssScrambled = false;
  return open_disc(nav, 0, &cssScrambled);
}

// The most a title may read without a move (kReadOnFactor).
int64_t read_on_limit(const DVDNavigation* nav) {
  int64_t bytes = nav->place.title_size;
  if (bytes <= 0) {
    const int64_t us =
        std::max<int64_t>(navigation_title_duration(nav, nav->place.current_title), nav->place.pgc_length);
    bytes = us > 0 ? std::min(kMostDiscBytes, av_rescale(us, kMostBytesPerSecond, 1000000)) : kMostDiscBytes;
  }
  return std::min(bytes, kMostDiscBytes) * kReadOnFactor + kReadOnRoomBytes;
}

}  // namespace

DVDNavigation* open_navigation(const char* path, int title, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  auto nav = std::make_unique<DVDNavigation>();
  nav->helper = HelperProcess::Start(why);
  if (!nav->helper) return nullptr;
  const DiscPaths paths = dvd_disc_paths(path);
  nav->given = paths.given;
  bool cssScrambled = false;
  if (!open_disc(nav.get(), title, &cssScrambled)) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(dvd_context_mutex());
  nav->scrambled = remember_scrambling(
      dvd_disc_identity(paths.given, nav->disc.total_duration, nav->disc.title_count, nav->disc.titles), cssScrambled);
  return nav.release();
}

void close_navigation(DVDNavigation** nav) {
  if (!nav) return;
  delete *nav;  // the helper's owner kills and reaps it
  *nav = nullptr;
}

int restart_navigation_title(DVDNavigation* nav, int title) {
  if (!nav) return 0;
  forget_blocks(nav);
  nav->readSinceMove = 0;
  if (!replace_lost_helper(nav)) return 0;
  navproto::Writer request;
  request.Put(static_cast<int32_t>(title));
  std::string reply;
  if (!call(nav, Message::Restart, request, Message::Restarted, &reply)) return 0;
  navproto::Reader in(reply);
  int32_t result = 0;
  if (!in.Get(&result) || (result != 0 && result != 1) || !take_state(nav, in, true)) return 0;
  if (result == 1 && nav->place.current_title != title) {
    nav->helper->Stop("it plays another title than it was asked to");
    return 0;
  }
  return result;
}

int read_navigation_data(void* opaque, uint8_t* buffer, int size) {
  auto* nav = static_cast<DVDNavigation*>(opaque);
  if (nav) nav->movedTablesStand = false;
  // A lost helper is a failed read, never the end of the title.
  if (navigation_lost(nav)) return AVERROR(EIO);
  if (!navigation_usable(nav)) return -1;
  if (!buffer || size <= 0) return 0;
  for (;;) {
    if (!nav->batches.empty()) {
      Batch& batch = nav->batches.front();
      if (batch.next < batch.blocks.size()) {
        const int written = hand_out(nav, buffer, size);
        nav->readSinceMove += written;
        if (nav->readSinceMove > read_on_limit(nav)) {
          nav->helper->Stop("it reads on far past the title's size");
          forget_blocks(nav);
          return AVERROR(EIO);
        }
        return written;
      }
      const int32_t end = batch.end;
      const navproto::Place place = batch.place;
      nav->batches.pop_front();
      nav->place.navigating = place.navigating;
      nav->place.stopped = place.stopped;
      if (end != 0 && nav->batches.empty() && !nav->readAhead) return end;
      continue;
    }
    if (nav->place.stopped) return -1;
    if (!nav->readAhead && !ask_for_blocks(nav)) return AVERROR(EIO);
    if (!take_blocks(nav)) return AVERROR(EIO);
    // The next batch is read while this one is handed out, unless this one ends the title.
    if (nav->batches.back().end == 0) ask_for_blocks(nav);
  }
}

int64_t seek_navigation_data(void* opaque, int64_t offset, int whence) {
  auto* nav = static_cast<DVDNavigation*>(opaque);
  if (!nav || !nav->helper) return -1;
  // Only SEEK_SET moves: asking the size, or a seek the stream refuses, must not
  // lose the blocks read ahead. With none waiting the helper answers, as the layer would.
  if (whence != SEEK_SET && (nav->readAhead || !nav->batches.empty()))
    return whence == AVSEEK_SIZE ? nav->place.title_size : -1;
  forget_blocks(nav);
  if (whence == SEEK_SET) nav->readSinceMove = 0;
  navproto::Writer request;
  request.Put(offset);
  request.Put(static_cast<int32_t>(whence));
  std::string reply;
  // A read follows a move: the first batch from the new place is asked for with
  // the move, and comes while the move's answer is taken, not a round trip later.
  // The helper answers stream tables for where its navigation stands, which that
  // read moves on: the move's answer carries them as they were before it.
  const bool moves = whence == SEEK_SET;
  if (!nav->helper->Send(Message::Seek, request.Bytes()) || (moves && !ask_for_blocks(nav)) ||
      !nav->helper->Receive(Message::Sought, &reply)) {
    nav->readAhead = false;
    return -1;
  }
  navproto::Reader in(reply);
  int64_t result = -1;
  if (!nav->movedTables) nav->movedTables = std::make_unique<StreamTables>();
  *nav->movedTables = StreamTables{};
  bool known = false;
  const bool tablesHold =
      in.Get(&result) && in.GetBool(&known) &&
      (!known || (navproto::GetStreamTables(in, nav->movedTables.get()) && tables_hold_up(*nav->movedTables)));
  if (!tablesHold) {
    nav->helper->Stop("a move's answer that does not hold up");
    forget_blocks(nav);
    return -1;
  }
  const bool holds = result >= -1 && take_state(nav, in, true);
  // A stopped navigation reads nothing, here as in the helper.
  if (!holds || nav->place.stopped) forget_blocks(nav);
  nav->movedTablesStand = holds && !nav->place.stopped;
  nav->movedTablesKnown = known;
  return holds ? result : -1;
}

bool navigation_usable(const DVDNavigation* nav) {
  return nav && nav->helper && nav->helper->Running() && nav->place.navigating;
}

bool navigation_lost(const DVDNavigation* nav) { return nav && nav->helper && !nav->helper->Running(); }

std::string navigation_lost_reason(const DVDNavigation* nav) {
  return navigation_lost(nav) ? nav->helper->StopReason() : std::string();
}

const char* navigation_root_path(const DVDNavigation* nav) { return nav ? nav->root.c_str() : ""; }

bool navigation_scrambled(const DVDNavigation* nav) { return nav && nav->scrambled; }

int32_t navigation_current_title(const DVDNavigation* nav) { return nav ? nav->place.current_title : 0; }

bool navigation_stopped(const DVDNavigation* nav) { return nav && nav->place.stopped; }

int64_t navigation_current_time(const DVDNavigation* nav) { return nav ? nav->place.current_time : -1; }

int32_t navigation_title_count(const DVDNavigation* nav) { return nav ? nav->disc.title_count : -1; }

int32_t navigation_chapter_count(const DVDNavigation* nav, int title) {
  if (!nav || title < 1 || title > nav->disc.title_count) return -1;
  return title <= kDvdTitleTableSize ? nav->disc.titles[title - 1].chapter_count : 0;
}

int64_t navigation_total_duration(const DVDNavigation* nav) { return nav ? nav->disc.total_duration : 0; }

int64_t navigation_title_duration(const DVDNavigation* nav, int title) {
  if (!nav) return -1;
  if (title < 0) return nav->place.pgc_length;
  if (title == 0 || title > nav->disc.title_count) return -1;
  return title <= kDvdTitleTableSize ? nav->disc.titles[title - 1].duration : 0;
}

bool navigation_stream_tables(DVDNavigation* nav, StreamTables* tables) {
  if (!tables || !navigation_usable(nav)) return false;
  if (nav->movedTablesStand) {
    if (!nav->movedTablesKnown) return false;
    *tables = *nav->movedTables;
    return true;
  }
  std::string reply;
  if (!call(nav, Message::Streams, navproto::Writer(), Message::StreamTables, &reply)) return false;
  navproto::Reader in(reply);
  bool known = false;
  if (!in.GetBool(&known)) return false;
  if (!known) return false;
  auto decoded = std::make_unique<StreamTables>();
  if (!navproto::GetStreamTables(in, decoded.get()) || !in.Done() || !tables_hold_up(*decoded)) {
    nav->helper->Stop("stream tables that do not hold up");
    return false;
  }
  *tables = *decoded;
  return true;
}
