#include "dvdnav/InfoFiles.h"

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <glog/logging.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "dvdnav/DVDTime.h"
#include "dvdnav/NavigationEvents.h"

std::mutex& dvd_file_lookup_mutex() {
  static std::mutex mutex;
  return mutex;
}

namespace {

void log_reading_message(void*, dvd_logger_level_t level, const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  if (level == DVD_LOGGER_LEVEL_ERROR)
    VLOG(11) << "libdvdread: " << text;
  else
    VLOG(41) << "libdvdread: " << text;
}

const dvd_logger_cb kReadingLogger = {log_reading_message};

struct IfoCloser {
  void operator()(ifo_handle_t* ifo) const { ifoClose(ifo); }
};
using Ifo = std::unique_ptr<ifo_handle_t, IfoCloser>;

struct ReaderCloser {
  void operator()(dvd_reader_t* dvd) const { DVDClose(dvd); }
};

constexpr int kTitleSetNumbers = 100;  // title sets 1..99

// The disc's information files as libdvdread reads them: the video manager's, and
// each title set's once asked for. They hold what libdvdnav does not tell (whole
// playback times, every display's subpicture stream). The file lookup lock is held
// for the object's life, since libdvdread finds files inside an image with strtok.
class InfoFiles {
 public:
  explicit InfoFiles(const char* root)
      : lookups_(dvd_file_lookup_mutex()), dvd_(DVDOpen2(nullptr, &kReadingLogger, root)) {
    if (dvd_) manager_.reset(ifoOpen(dvd_.get(), 0));
  }

  int TitleCount() const { return manager_ && manager_->tt_srpt ? manager_->tt_srpt->nr_of_srpts : 0; }
  // Title `title` (1-based) as the manager lists it; null beyond TitleCount().
  const title_info_t* Title(int title) const {
    return title >= 1 && title <= TitleCount() ? &manager_->tt_srpt->title[title - 1] : nullptr;
  }
  // The title set that holds title `title`; null when it cannot be read.
  const ifo_handle_t* TitleSetOf(int title) {
    const title_info_t* info = Title(title);
    const int set = info ? info->title_set_nr : 0;
    if (set < 1 || set >= kTitleSetNumbers) return nullptr;
    if (!tried_[set]) {
      sets_[set].reset(ifoOpen(dvd_.get(), set));
      tried_[set] = true;
    }
    return sets_[set].get();
  }

 private:
  std::lock_guard<std::mutex> lookups_;  // first in, last out: it outlives every read
  std::unique_ptr<dvd_reader_t, ReaderCloser> dvd_;
  Ifo manager_;
  Ifo sets_[kTitleSetNumbers];
  bool tried_[kTitleSetNumbers] = {};
};

// A title plays its program chains through; each lasts the playback time the chain
// records (its cells, without stills). -1 when the title set does not describe it.
int64_t title_playback_ticks(const ifo_handle_t* vts, const title_info_t& info) {
  if (!vts || !vts->vts_ptt_srpt || !vts->vts_pgcit) return -1;
  if (info.vts_ttn < 1 || info.vts_ttn > vts->vts_ptt_srpt->nr_of_srpts) return -1;
  const ttu_t& parts = vts->vts_ptt_srpt->title[info.vts_ttn - 1];
  const pgcit_t& chains = *vts->vts_pgcit;
  std::vector<uint16_t> counted;
  int64_t ticks = 0;
  for (int p = 0; p < parts.nr_of_ptts; ++p) {
    const uint16_t pgcn = parts.ptt[p].pgcn;
    if (pgcn < 1 || pgcn > chains.nr_of_pgci_srp || !chains.pgci_srp[pgcn - 1].pgc) return -1;
    if (std::find(counted.begin(), counted.end(), pgcn) != counted.end()) continue;
    counted.push_back(pgcn);
    ticks += dvd_time_to_ticks(chains.pgci_srp[pgcn - 1].pgc->playback_time);
  }
  return ticks;
}

// Every title's playback time in 90 kHz ticks, -1 where unknown. libdvdnav's own
// description of a title leaves out cells of a chapter made of several, so such a

}  // namespace

std::vector<int64_t> read_playback_ticks(const char* root, int count) {
  std::vector<int64_t> ticks(count, -1);
  InfoFiles files(root);
  const int listed = std::min(count, files.TitleCount());
  for (int t = 1; t <= listed; ++t) ticks[t - 1] = title_playback_ticks(files.TitleSetOf(t), *files.Title(t));
  return ticks;
}

namespace {

// The stream numbers for which `logical` names a logical stream of the current chain.
int count_streams(const DVDContext* ctx, int8_t (*logical)(dvdnav_t*, uint8_t)) {
  if (!ctx || !ctx->nav) return -1;
  int count = 0;
  for (int n = 0; n < kDvdStreamNumbers; ++n)
    if (logical(ctx->nav, static_cast<uint8_t>(n)) >= 0) ++count;
  return count;
}

}  // namespace

int count_audio_streams(const DVDContext* ctx) { return count_streams(ctx, dvdnav_get_audio_logical_stream); }

int count_subtitle_streams(const DVDContext* ctx) { return count_streams(ctx, dvdnav_get_spu_logical_stream); }

namespace {

// A title set describes at most eight logical audio streams.
constexpr int kLogicalAudioStreams = 8;

// The audio table's key (DvdAudioKey) of the MPEG stream that carries logical stream
// `stream` of the current program chain, with that stream's attributes; -1 when the
// chain does not enable it or its coding is none libavformat demuxes. The chain's
// control word names the stream's number within its coding, the title set's
// attributes the coding: dvdnav_get_audio_logical_stream reads the control word
// (it takes the logical stream and gives that number, whatever its name says).
int audio_key_of_logical_stream(dvdnav_t* nav, int stream, audio_attr_t* attributes) {
  std::memset(attributes, 0, sizeof *attributes);
  const int8_t number = dvdnav_get_audio_logical_stream(nav, static_cast<uint8_t>(stream));
  if (number < 0 || number > 7) return -1;
  if (dvdnav_get_audio_attr(nav, static_cast<uint8_t>(stream), attributes) != DVDNAV_STATUS_OK) {
    VLOG(11) << "Error at get_audio_attr:" << nav_error_text(nav) << "\n";
    return -1;
  }
  switch (attributes->audio_format) {
    case 0:  // AC-3
      return 0x80 + number;
    case 2:  // MPEG-1 audio
    case 3:  // MPEG-2 audio with its extension
      return 0xC0 + number;
    case 4:  // LPCM
      return 0xA0 + number;
    case 6:  // DTS
      return 0x88 + number;
    default:
      return -1;
  }
}

constexpr int kLogicalSubpictureStreams = 32;
constexpr uint8_t kWideAspect = 3;  // dvdnav_get_video_aspect's 16:9

// The subpicture control words of program chain `pgcn` in title `title`'s title set;
// false when the information files do not tell them.
bool read_subpicture_controls(const char* root, int title, int pgcn, uint32_t controls[kLogicalSubpictureStreams]) {
  InfoFiles files(root);
  const ifo_handle_t* vts = files.TitleSetOf(title);
  if (!vts || !vts->vts_pgcit || pgcn < 1 || pgcn > vts->vts_pgcit->nr_of_pgci_srp) return false;
  const pgc_t* pgc = vts->vts_pgcit->pgci_srp[pgcn - 1].pgc;
  if (!pgc) return false;
  static_assert(sizeof pgc->subp_control == kLogicalSubpictureStreams * sizeof(uint32_t));
  std::memcpy(controls, pgc->subp_control, sizeof pgc->subp_control);
  return true;
}

// The current chain's control words when the title is 16:9 and its files tell them;
// null otherwise. A 4:3 title has one stream per logical stream.
const uint32_t* wide_subpicture_controls(DVDContext* ctx) {
  if (dvdnav_get_video_aspect(ctx->nav) != kWideAspect) return nullptr;
  int32_t title = 0, pgcn = 0, program = 0;
  if (dvdnav_current_title_program(ctx->nav, &title, &pgcn, &program) != DVDNAV_STATUS_OK || title < 1) return nullptr;
  if (title != ctx->subp_controls_title || pgcn != ctx->subp_controls_pgc) {
    ctx->subp_controls_title = title;
    ctx->subp_controls_pgc = pgcn;
    ctx->subp_controls_known = read_subpicture_controls(ctx->root_path.c_str(), title, pgcn, ctx->subp_controls);
  }
  return ctx->subp_controls_known ? ctx->subp_controls : nullptr;
}

// The streams that carry a logical stream for a 16:9 title's other displays (letterbox
// and pan-scan), given its control word and the widescreen stream libdvdnav named. A
// word whose widescreen stream is not that one tells nothing: the file and the
// navigation disagree.
uint32_t other_variants(uint32_t control, int widescreen) {
  if (!(control & 0x80000000u) || static_cast<int>((control >> 16) & 0x1F) != widescreen) return 0;
  const uint32_t variants = (uint32_t{1} << ((control >> 8) & 0x1F)) | (uint32_t{1} << (control & 0x1F));
  return variants & ~(uint32_t{1} << widescreen);
}

}  // namespace

bool describe_streams(DVDContext* ctx, StreamTables* tables) {
  if (!ctx || !ctx->nav || !tables) return false;
  *tables = StreamTables{};
  tables->audioCount = count_audio_streams(ctx);
  tables->subpictureCount = count_subtitle_streams(ctx);
  for (int stream = 0; stream < kLogicalAudioStreams; ++stream) {
    audio_attr_t attributes;
    const int key = audio_key_of_logical_stream(ctx->nav, stream, &attributes);
    // Two logical streams in one MPEG stream play the same sound: the first names it.
    if (key < 0 || tables->audio[key].logical >= 0) continue;
    StreamTables::Audio& audio = tables->audio[key];
    audio.logical = static_cast<int8_t>(stream);
    audio.attributesKnown = true;
    audio.channels = attributes.channels;
    audio.sampleFrequency = attributes.sample_frequency;
    audio.language = attributes.lang_code;
  }
  const uint32_t* controls = wide_subpicture_controls(ctx);
  for (int j = 0; j < kDvdSubpictureNumbers; ++j) {
    StreamTables::Subpicture& subpicture = tables->subpictures[j];
    subpicture.logical = dvdnav_get_spu_logical_stream(ctx->nav, static_cast<uint8_t>(j));
    subpicture.language = dvdnav_spu_stream_to_lang(ctx->nav, static_cast<uint8_t>(j));
    if (controls && j < kLogicalSubpictureStreams && subpicture.logical >= 0)
      subpicture.otherVariants = other_variants(controls[j], subpicture.logical);
  }
  const char* title = nullptr;
  tables->discTitleKnown = dvdnav_get_title_string(ctx->nav, &title) == DVDNAV_STATUS_OK && title;
  if (tables->discTitleKnown) std::snprintf(tables->discTitle, sizeof tables->discTitle, "%s", title);
  return true;
}
