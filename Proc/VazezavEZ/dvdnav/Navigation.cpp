#include "dvdnav/Navigation.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <glog/logging.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include "dvdnav/DiscPath.h"
#include "dvdnav/HelperProcess.h"
#include "dvdnav/ScrambledDiscs.h"

using navproto::Message;

namespace {

// A title number the helper may name: the table's, or more on a disc that counts more.
constexpr int32_t kMostTitles = 0xFFFF;

struct Block {
  std::string bytes;  // 1 to kDvdBlockSize
  size_t handedOut = 0;
  int64_t currentTime;
  int64_t pgcLength;
  int64_t titleSize;
};

}  // namespace

struct DVDNavigation {
  std::unique_ptr<HelperProcess> helper;
  std::string root;
  bool scrambled = false;
  navproto::Disc disc;
  navproto::Place place;
  std::deque<Block> blocks;  // read from the helper, not yet handed out
};

namespace {

bool disc_holds_up(const navproto::Disc& disc) {
  return disc.title_count >= 0 && disc.title_count <= kMostTitles;
}

bool place_holds_up(const navproto::Place& place, const navproto::Disc& disc) {
  return place.current_title >= 0 && place.current_title <= disc.title_count && place.title_size >= -1 &&
         place.current_time >= -1;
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

bool call(DVDNavigation* nav, Message request, const navproto::Writer& payload, Message expected, std::string* reply) {
  return nav && nav->helper && nav->helper->Call(request, payload.Bytes(), expected, reply);
}

// Asks the helper for the next batch of blocks; false when there are none to come
// (`end` then holds what the title's byte stream returns).
bool fetch_blocks(DVDNavigation* nav, int* end) {
  *end = AVERROR_EOF;
  navproto::Writer request;
  request.Put(navproto::kMaxBatchBlocks);
  std::string reply;
  if (!call(nav, Message::Read, request, Message::Blocks, &reply)) return false;
  navproto::Reader in(reply);
  uint32_t count = 0;
  if (!in.Get(&count) || count > navproto::kMaxBatchBlocks) {
    nav->helper->Stop("a batch over the limit");
    return false;
  }
  std::deque<Block> batch;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = 0;
    Block block{};
    in.Get(&size);
    in.Get(&block.currentTime);
    in.Get(&block.pgcLength);
    in.Get(&block.titleSize);
    if (!in.Ok() || size == 0 || size > kDvdBlockSize || block.currentTime < -1 || block.titleSize < -1) {
      nav->helper->Stop("a block that does not hold up");
      return false;
    }
    const char* bytes = in.GetBytes(size);
    if (!bytes) break;
    block.bytes.assign(bytes, size);
    batch.push_back(std::move(block));
  }
  int32_t last = 0;
  in.Get(&last);
  if (!in.Ok() || (last != 0 && last != AVERROR_EOF && last != -1) || (count == 0 && last == 0)) {
    nav->helper->Stop("a batch that does not hold up");
    return false;
  }
  navproto::Place place;
  in.GetPlace(&place);
  if (!in.Done() || !place_holds_up(place, nav->disc)) {
    nav->helper->Stop("a batch that does not hold up");
    return false;
  }
  // The place is where the helper stopped; each block keeps its own time until handed out.
  const int64_t shown = nav->place.current_time;
  nav->place = place;
  nav->place.current_time = shown;
  nav->blocks = std::move(batch);
  *end = last;
  return !nav->blocks.empty();
}

void forget_blocks(DVDNavigation* nav) { nav->blocks.clear(); }

}  // namespace

DVDNavigation* open_navigation(const char* path, int title) {
  auto nav = std::make_unique<DVDNavigation>();
  nav->helper = HelperProcess::Start();
  if (!nav->helper) return nullptr;
  const DiscPaths paths = dvd_disc_paths(path);
  navproto::Writer request;
  request.PutString(paths.given);
  request.Put(static_cast<int32_t>(title));
  std::string reply;
  if (!call(nav.get(), Message::Open, request, Message::Opened, &reply)) return nullptr;
  navproto::Reader in(reply);
  bool opened = false;
  if (!in.GetBool(&opened)) return nullptr;
  if (!opened) {
    VLOG(11) << "Can't open the disc " << paths.given << "\n";
    return nullptr;
  }
  bool cssScrambled = false;
  if (!in.GetString(&nav->root, kDvdPathLength) || !in.GetBool(&cssScrambled) || !take_state(nav.get(), in, true))
    return nullptr;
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
  if (!nav || !navigation_usable(nav)) return nav && nav->helper && !nav->helper->Running() ? AVERROR_EOF : -1;
  if (!buffer || size <= 0) return 0;
  if (nav->blocks.empty()) {
    int end = AVERROR_EOF;
    if (nav->place.stopped) return -1;
    if (!fetch_blocks(nav, &end)) return end;
  }
  // As many whole blocks as fit, or the part of one that does.
  int written = 0;
  while (!nav->blocks.empty()) {
    Block& block = nav->blocks.front();
    const size_t left = block.bytes.size() - block.handedOut;
    const size_t room = static_cast<size_t>(size - written);
    if (left > room && written > 0) break;
    const size_t n = left < room ? left : room;
    std::memcpy(buffer + written, block.bytes.data() + block.handedOut, n);
    written += static_cast<int>(n);
    block.handedOut += n;
    nav->place.current_time = block.currentTime;
    nav->place.pgc_length = block.pgcLength;
    nav->place.title_size = block.titleSize;
    if (block.handedOut == block.bytes.size()) nav->blocks.pop_front();
    if (written == size) break;
  }
  return written;
}

int64_t seek_navigation_data(void* opaque, int64_t offset, int whence) {
  auto* nav = static_cast<DVDNavigation*>(opaque);
  if (!nav || !nav->helper) return -1;
  forget_blocks(nav);
  navproto::Writer request;
  request.Put(offset);
  request.Put(static_cast<int32_t>(whence));
  std::string reply;
  if (!call(nav, Message::Seek, request, Message::Sought, &reply)) return -1;
  navproto::Reader in(reply);
  int64_t result = -1;
  if (!in.Get(&result) || result < -1 || !take_state(nav, in, true)) return -1;
  return result;
}

bool navigation_usable(const DVDNavigation* nav) {
  return nav && nav->helper && nav->helper->Running() && nav->place.navigating;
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
  std::string reply;
  if (!call(nav, Message::Streams, navproto::Writer(), Message::StreamTables, &reply)) return false;
  navproto::Reader in(reply);
  bool known = false;
  if (!in.GetBool(&known)) return false;
  if (!known) return false;
  auto decoded = std::make_unique<StreamTables>();
  if (!navproto::GetStreamTables(in, decoded.get()) || !in.Done() || decoded->audioCount < -1 ||
      decoded->audioCount > kDvdAudioNumbers || decoded->subpictureCount < -1 ||
      decoded->subpictureCount > kDvdAudioNumbers || decoded->discTitle[kDvdDiscTitleLength] != '\0') {
    nav->helper->Stop("stream tables that do not hold up");
    return false;
  }
  *tables = *decoded;
  return true;
}
