#include "dvdnav/InfoFiles.h"

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <glog/logging.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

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

}  // namespace

// The disc's information files as libdvdread reads them: the video manager's, and
// each title set's once asked for. They hold what libdvdnav does not tell (whole
// playback times, every display's subpicture stream). libdvdread reads a file whole
// when it opens it, and finds it inside an image with strtok: the file lookup lock is
// held while a file is opened (and closed), not while what was read is looked at.
class InfoFiles {
 public:
  explicit InfoFiles(const char* root) {
    std::lock_guard<std::mutex> lookups(dvd_file_lookup_mutex());
    dvd_.reset(DVDOpen2(nullptr, &kReadingLogger, root));
    if (dvd_) manager_.reset(ifoOpen(dvd_.get(), 0));
  }
  ~InfoFiles() {
    std::lock_guard<std::mutex> lookups(dvd_file_lookup_mutex());
    for (Ifo& set : sets_) set.reset();
    manager_.reset();
    dvd_.reset();
  }
  InfoFiles(const InfoFiles&) = delete;
  InfoFiles& operator=(const InfoFiles&) = delete;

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
      std::lock_guard<std::mutex> lookups(dvd_file_lookup_mutex());
      sets_[set].reset(ifoOpen(dvd_.get(), set));
      tried_[set] = true;
    }
    return sets_[set].get();
  }

 private:
  std::unique_ptr<dvd_reader_t, ReaderCloser> dvd_;
  Ifo manager_;
  Ifo sets_[kTitleSetNumbers];
  bool tried_[kTitleSetNumbers] = {};
};

void InfoFilesCloser::operator()(InfoFiles* files) const { delete files; }

namespace {

// The context's information files, opened on its disc root when first asked for;
// null when there is no memory for them.
InfoFiles* dvd_info_files(DVDContext* ctx) {
  if (!ctx->info_files) ctx->info_files.reset(new (std::nothrow) InfoFiles(ctx->root_path.c_str()));
  return ctx->info_files.get();
}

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

// The program chain the title's first part plays; null when the title set does not describe it.
const pgc_t* first_chain(const ifo_handle_t* vts, const title_info_t& info) {
  if (!vts || !vts->vts_ptt_srpt || !vts->vts_pgcit) return nullptr;
  if (info.vts_ttn < 1 || info.vts_ttn > vts->vts_ptt_srpt->nr_of_srpts) return nullptr;
  const ttu_t& parts = vts->vts_ptt_srpt->title[info.vts_ttn - 1];
  if (parts.nr_of_ptts < 1 || !parts.ptt) return nullptr;
  const uint16_t pgcn = parts.ptt[0].pgcn;
  const pgcit_t& chains = *vts->vts_pgcit;
  if (pgcn < 1 || pgcn > chains.nr_of_pgci_srp) return nullptr;
  return chains.pgci_srp[pgcn - 1].pgc;
}

// Whether the title's first program chain records its time in NTSC frames.
bool title_counts_ntsc_frames(const ifo_handle_t* vts, const title_info_t& info) {
  const pgc_t* chain = first_chain(vts, info);
  return chain && dvd_time_counts_ntsc_frames(chain->playback_time);
}

// A cell of an angle block after its first: another angle of the same scene, which
// playback times, positions and libdvdnav's own counts all leave out.
bool later_angle_cell(const cell_playback_t& cell) {
  return cell.block_type == BLOCK_TYPE_ANGLE_BLOCK && cell.block_mode != BLOCK_MODE_FIRST_CELL;
}

// Cells `first` to `last` (1-based) of a chain as playback goes through them: one angle
// of an angle block, and no still.
int64_t cells_ticks(const pgc_t& pgc, int first, int last) {
  int64_t ticks = 0;
  for (int c = first; c <= last; ++c) {
    const cell_playback_t& cell = pgc.cell_playback[c - 1];
    if (later_angle_cell(cell)) continue;
    ticks += dvd_time_to_ticks(cell.playback_time);
  }
  return ticks;
}

// Where each part of the title starts, in ticks from its first part's start. A chain
// begins where the chains met before it end, each lasting what title_playback_ticks
// counts for it, so the parts lie on the title's own length; within its chain a part
// begins after the cells before its program's first. A part that would start before
// the one ahead of it (a disc that lists them out of order) starts with it. False when
// the title set does not describe every part.
bool title_chapter_starts(const ifo_handle_t* vts, const title_info_t& info, std::vector<int64_t>* starts) {
  static_assert(kDvdMostChapters == kDvdMaxPartCount - 1, "the chapters of the titles the table describes");
  starts->clear();
  if (!vts || !vts->vts_ptt_srpt || !vts->vts_pgcit) return false;
  if (info.vts_ttn < 1 || info.vts_ttn > vts->vts_ptt_srpt->nr_of_srpts) return false;
  const ttu_t& parts = vts->vts_ptt_srpt->title[info.vts_ttn - 1];
  if (parts.nr_of_ptts < 1 || parts.nr_of_ptts > kDvdMostChapters || !parts.ptt) return false;
  const pgcit_t& chains = *vts->vts_pgcit;
  std::vector<std::pair<uint16_t, int64_t>> chainStarts;  // each chain met, and where it starts
  int64_t chainsLength = 0;
  for (int p = 0; p < parts.nr_of_ptts; ++p) {
    const uint16_t pgcn = parts.ptt[p].pgcn;
    const uint16_t pgn = parts.ptt[p].pgn;
    if (pgcn < 1 || pgcn > chains.nr_of_pgci_srp || !chains.pgci_srp[pgcn - 1].pgc) return false;
    const pgc_t& pgc = *chains.pgci_srp[pgcn - 1].pgc;
    if (!pgc.program_map || !pgc.cell_playback || pgn < 1 || pgn > pgc.nr_of_programs) return false;
    const int firstCell = pgc.program_map[pgn - 1];
    if (firstCell < 1 || firstCell > pgc.nr_of_cells) return false;
    auto chain = std::find_if(chainStarts.begin(), chainStarts.end(), [&](const auto& c) { return c.first == pgcn; });
    int64_t chainStart = chainsLength;
    if (chain != chainStarts.end()) {
      chainStart = chain->second;
    } else {
      chainStarts.emplace_back(pgcn, chainsLength);
      chainsLength += dvd_time_to_ticks(pgc.playback_time);
    }
    const int64_t start = chainStart + cells_ticks(pgc, 1, firstCell - 1);
    starts->push_back(starts->empty() ? start : std::max(start, starts->back()));
  }
  const int64_t first = starts->front();
  for (int64_t& start : *starts) start -= first;
  return true;
}

// What dvdnav_describe_title_chapters answers for the title, from the same files: the
// parts it times (0 where it gives up: the files do not list the title's parts, or a
// part names a program its chain does not have) and, into `ticks`, its length. Like
// it, this passes over a part whose chain or first cell the files do not give, and
// times a part from its program's first cell to the next program's, but a last
// program by its first cell alone. Where libdvdnav would read past a table of the
// files this gives up too.
uint32_t navigation_description(const ifo_handle_t* vts, const title_info_t& info, uint64_t* ticks) {
  *ticks = 0;
  if (!vts || !vts->vts_ptt_srpt || !vts->vts_pgcit) return 0;
  if (info.vts_ttn < 1 || info.vts_ttn > vts->vts_ptt_srpt->nr_of_srpts) return 0;
  const ttu_t& listed = vts->vts_ptt_srpt->title[info.vts_ttn - 1];
  const uint16_t parts = info.nr_of_ptts;
  if (!listed.ptt || parts > listed.nr_of_ptts) return 0;
  const pgcit_t& chains = *vts->vts_pgcit;
  uint64_t length = 0;
  for (int p = 0; p < parts; ++p) {
    const ptt_info_t& part = listed.ptt[p];
    if (part.pgcn < 1 || part.pgcn > chains.nr_of_pgci_srp) continue;
    const pgci_srp_t& chain = chains.pgci_srp[part.pgcn - 1];
    if (chain.pgc_start_byte == 0 || chain.pgc_start_byte >= chains.last_byte || (chain.pgc_start_byte & 1)) continue;
    const pgc_t* pgc = chain.pgc;
    if (!pgc || !pgc->program_map) continue;
    if (part.pgn < 1 || part.pgn > pgc->nr_of_programs) return 0;
    if (pgc->nr_of_cells == 0 || !pgc->cell_playback) continue;
    uint32_t cell = pgc->program_map[part.pgn - 1];
    if (cell == 0) continue;
    const uint32_t end = part.pgn < pgc->nr_of_programs ? pgc->program_map[part.pgn] : 0;
    do {
      if (cell > pgc->nr_of_cells) return 0;
      const cell_playback_t& playback = pgc->cell_playback[cell - 1];
      if (!later_angle_cell(playback))
        length += static_cast<uint64_t>(dvd_time_to_navigation_ticks(playback.playback_time));
      ++cell;
    } while (cell < end);
  }
  *ticks = length;
  return parts;
}

}  // namespace

std::vector<TitlePlayback> read_title_playback(DVDContext* ctx, int count) {
  std::vector<TitlePlayback> playback(count);
  InfoFiles* files = dvd_info_files(ctx);
  const int listed = files ? std::min(count, files->TitleCount()) : 0;
  for (int t = 1; t <= listed; ++t) {
    const ifo_handle_t* vts = files->TitleSetOf(t);
    const title_info_t& info = *files->Title(t);
    playback[t - 1].ticks = title_playback_ticks(vts, info);
    playback[t - 1].ntscFrames = title_counts_ntsc_frames(vts, info);
    playback[t - 1].describedParts = navigation_description(vts, info, &playback[t - 1].describedTicks);
  }
  return playback;
}

std::vector<TitleChain> read_title_chains(DVDContext* ctx, int title) {
  std::vector<TitleChain> chains;
  InfoFiles* files = dvd_info_files(ctx);
  const title_info_t* info = files ? files->Title(title) : nullptr;
  const ifo_handle_t* vts = info ? files->TitleSetOf(title) : nullptr;
  if (!vts || !vts->vts_ptt_srpt || !vts->vts_pgcit) return {};
  if (info->vts_ttn < 1 || info->vts_ttn > vts->vts_ptt_srpt->nr_of_srpts) return {};
  const ttu_t& parts = vts->vts_ptt_srpt->title[info->vts_ttn - 1];
  if (!parts.ptt) return {};
  const pgcit_t& sets = *vts->vts_pgcit;
  int64_t bytes = 0;
  int64_t ticks = 0;
  for (int p = 0; p < parts.nr_of_ptts; ++p) {
    const uint16_t pgcn = parts.ptt[p].pgcn;
    if (pgcn < 1 || pgcn > sets.nr_of_pgci_srp || !sets.pgci_srp[pgcn - 1].pgc) return {};
    if (std::any_of(chains.begin(), chains.end(), [&](const TitleChain& c) { return c.pgc == pgcn; })) continue;
    const pgc_t& pgc = *sets.pgci_srp[pgcn - 1].pgc;
    if (pgc.nr_of_cells < 1 || !pgc.cell_playback) return {};
    const uint32_t first = pgc.cell_playback[0].first_sector;
    const uint32_t last = pgc.cell_playback[pgc.nr_of_cells - 1].last_sector;
    if (last < first) return {};  // libdvdnav gives no position in such a chain
    TitleChain chain;
    chain.pgc = pgcn;
    chain.part = p + 1;
    chain.first_byte = bytes;
    chain.bytes = static_cast<int64_t>(last - first) * kDvdBlockSize;
    chain.first_tick = ticks;
    chain.ticks = dvd_time_to_ticks(pgc.playback_time);
    bytes += chain.bytes;
    ticks += chain.ticks;
    chains.push_back(chain);
  }
  if (chains.size() < 2) return {};
  return chains;
}

int title_angle_count(DVDContext* ctx, int title) {
  InfoFiles* files = dvd_info_files(ctx);
  const title_info_t* info = files ? files->Title(title) : nullptr;
  return info && info->nr_of_angles > 1 ? info->nr_of_angles : 1;
}

namespace {

DvdAudioFormat audio_format(uint8_t coding) {
  switch (coding) {
    case 0:
      return DvdAudioFormat::Ac3;
    case 2:
      return DvdAudioFormat::Mpeg1;
    case 3:
      return DvdAudioFormat::Mpeg2;
    case 4:
      return DvdAudioFormat::Lpcm;
    case 6:
      return DvdAudioFormat::Dts;
    default:
      return DvdAudioFormat::Unknown;
  }
}

// A language code as the files store it, when its attributes say a language is
// named and it is one; 0 otherwise.
uint16_t language_code(unsigned named, uint16_t code) { return named == 1 && IsDvdLanguageCode(code) ? code : 0; }

}  // namespace

bool read_title_attributes(DVDContext* ctx, int title, TitleAttributes* attributes) {
  InfoFiles* files = dvd_info_files(ctx);
  const title_info_t* info = files ? files->Title(title) : nullptr;
  const ifo_handle_t* vts = info ? files->TitleSetOf(title) : nullptr;
  const pgc_t* chain = info ? first_chain(vts, *info) : nullptr;
  if (!attributes || !chain || !vts->vtsi_mat) return false;
  const pgc_t& pgc = *chain;
  const vtsi_mat_t& mat = *vts->vtsi_mat;

  *attributes = TitleAttributes();
  const unsigned aspect = mat.vts_video_attr.display_aspect_ratio;  // 0 is 4:3, 3 is 16:9
  attributes->aspect = aspect == 0 ? DvdAspect::Standard : aspect == 3 ? DvdAspect::Wide : DvdAspect::Unknown;
  // A chain offers logical stream i when bit 15 of its control word for i is set; the
  // title set's attributes of stream i say what it is.
  const int audioStreams = std::min<int>(mat.nr_of_vts_audio_streams, kDvdAudioStreams);
  for (int i = 0; i < audioStreams; ++i) {
    if (!(pgc.audio_control[i] & 0x8000)) continue;
    const audio_attr_t& declared = mat.vts_audio_attr[i];
    TitleAttributes::Audio& audio = attributes->audio[attributes->audioCount++];
    audio.language = language_code(declared.lang_type, declared.lang_code);
    audio.format = audio_format(declared.audio_format);
    audio.channels = static_cast<uint8_t>(declared.channels + 1);
  }
  const int subpictureStreams = std::min<int>(mat.nr_of_vts_subp_streams, kDvdSubpictureStreams);
  for (int i = 0; i < subpictureStreams; ++i) {
    if (!(pgc.subp_control[i] & 0x80000000u)) continue;
    const subp_attr_t& declared = mat.vts_subp_attr[i];
    attributes->subpictures[attributes->subpictureCount++] = language_code(declared.type, declared.lang_code);
  }
  return true;
}

int64_t angle_cell_position(DVDContext* ctx, int32_t pgc, int32_t cell, int64_t sector) {
  InfoFiles* files = dvd_info_files(ctx);
  const ifo_handle_t* vts = files ? files->TitleSetOf(ctx->current_title) : nullptr;
  if (!vts || !vts->vts_pgcit || pgc < 1 || pgc > vts->vts_pgcit->nr_of_pgci_srp) return -1;
  const pgc_t* chain = vts->vts_pgcit->pgci_srp[pgc - 1].pgc;
  if (!chain || !chain->cell_playback || cell < 1 || cell > chain->nr_of_cells) return -1;
  const cell_playback_t& own = chain->cell_playback[cell - 1];
  if (!later_angle_cell(own)) return -1;
  int64_t before = 0;  // counted sectors before the block's first cell
  int first = cell - 1;
  while (first >= 1 && chain->cell_playback[first - 1].block_mode != BLOCK_MODE_FIRST_CELL) --first;
  if (first < 1) return -1;
  for (int c = 1; c < first; ++c) {
    const cell_playback_t& counted = chain->cell_playback[c - 1];
    if (later_angle_cell(counted)) continue;
    before += static_cast<int64_t>(counted.last_sector) - counted.first_sector + 1;
  }
  const cell_playback_t& head = chain->cell_playback[first - 1];
  const int64_t headLength = static_cast<int64_t>(head.last_sector) - head.first_sector + 1;
  const int64_t offset = sector >= own.first_sector ? sector - own.first_sector : 0;
  return before + std::min(offset, headLength - 1);
}

int64_t angle_search_position(DVDContext* ctx, int title, int32_t pgc, int64_t position) {
  if (title_angle_count(ctx, title) <= 1) return position;
  InfoFiles* files = dvd_info_files(ctx);
  const ifo_handle_t* vts = files->TitleSetOf(title);
  if (!vts || !vts->vts_pgcit || !vts->vts_vobu_admap || !vts->vts_vobu_admap->vobu_start_sectors) return position;
  if (pgc < 1 || pgc > vts->vts_pgcit->nr_of_pgci_srp || !vts->vts_pgcit->pgci_srp[pgc - 1].pgc) return position;
  const pgc_t& chain = *vts->vts_pgcit->pgci_srp[pgc - 1].pgc;
  if (!chain.cell_playback) return position;
  // The position's sector on the disc, counted as libdvdnav counts positions: through
  // every cell but the later ones of an angle block.
  int64_t left = position;
  int64_t sector = -1;
  for (int c = 0; c < chain.nr_of_cells && sector < 0; ++c) {
    const cell_playback_t& cell = chain.cell_playback[c];
    if (later_angle_cell(cell)) continue;
    if (cell.last_sector < cell.first_sector) return position;
    const int64_t length = static_cast<int64_t>(cell.last_sector) - cell.first_sector + 1;
    if (left < length)
      sector = cell.first_sector + left;
    else
      left -= length;
  }
  if (sector < 0) return position;
  // The start of its unit: the last unit of the address map that starts at or before it.
  const vobu_admap_t& map = *vts->vts_vobu_admap;
  const size_t units =
      map.last_byte + 1 >= VOBU_ADMAP_SIZE ? (map.last_byte + 1 - VOBU_ADMAP_SIZE) / VOBU_ADMAP_SIZE : 0;
  const uint32_t* begin = map.vobu_start_sectors;
  const uint32_t* end = begin + units;
  const uint32_t* after = std::upper_bound(begin, end, static_cast<uint32_t>(sector));
  if (after == begin) return position;
  const int64_t unitStart = *(after - 1);
  return position - (sector - unitStart) - 1;
}

bool read_chapter_starts(DVDContext* ctx, int title, std::vector<int64_t>* starts) {
  InfoFiles* files = dvd_info_files(ctx);
  const title_info_t* info = files ? files->Title(title) : nullptr;
  return info && title_chapter_starts(files->TitleSetOf(title), *info, starts);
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

// The subpicture control words and the colour table of program chain `pgcn` in title
// `title`'s title set, into the context; false when the information files do not tell them.
bool read_chain_info(DVDContext* ctx, int title, int pgcn) {
  InfoFiles* files = dvd_info_files(ctx);
  const ifo_handle_t* vts = files ? files->TitleSetOf(title) : nullptr;
  if (!vts || !vts->vts_pgcit || pgcn < 1 || pgcn > vts->vts_pgcit->nr_of_pgci_srp) return false;
  const pgc_t* pgc = vts->vts_pgcit->pgci_srp[pgcn - 1].pgc;
  if (!pgc) return false;
  static_assert(sizeof pgc->subp_control == kLogicalSubpictureStreams * sizeof(uint32_t));
  static_assert(sizeof pgc->subp_control == sizeof ctx->subp_controls);
  static_assert(sizeof pgc->palette == sizeof ctx->palette);
  std::memcpy(ctx->subp_controls, pgc->subp_control, sizeof pgc->subp_control);
  // An entry's top byte is zero on every disc; what a damaged one holds there is no colour.
  for (int i = 0; i < kDvdPaletteSize; ++i) ctx->palette[i] = pgc->palette[i] & 0x00FFFFFFu;
  return true;
}

// The current chain's information in the context, read from its files when the chain
// changed; false when they do not tell it.
bool current_chain_info(DVDContext* ctx) {
  int32_t title = 0, pgcn = 0, program = 0;
  if (dvdnav_current_title_program(ctx->nav, &title, &pgcn, &program) != DVDNAV_STATUS_OK || title < 1) return false;
  if (title != ctx->chain_info_title || pgcn != ctx->chain_info_pgc) {
    ctx->chain_info_title = title;
    ctx->chain_info_pgc = pgcn;
    ctx->chain_info_known = read_chain_info(ctx, title, pgcn);
  }
  return ctx->chain_info_known;
}

// The current chain's control words when the title is 16:9 and its files tell them;
// null otherwise. A 4:3 title has one stream per logical stream.
const uint32_t* wide_subpicture_controls(DVDContext* ctx, bool chainKnown) {
  return chainKnown && dvdnav_get_video_aspect(ctx->nav) == kWideAspect ? ctx->subp_controls : nullptr;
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
  const bool chainKnown = current_chain_info(ctx);
  const uint32_t* controls = wide_subpicture_controls(ctx, chainKnown);
  for (int j = 0; j < kDvdSubpictureNumbers; ++j) {
    StreamTables::Subpicture& subpicture = tables->subpictures[j];
    subpicture.logical = dvdnav_get_spu_logical_stream(ctx->nav, static_cast<uint8_t>(j));
    subpicture.language = dvdnav_spu_stream_to_lang(ctx->nav, static_cast<uint8_t>(j));
    if (controls && j < kLogicalSubpictureStreams && subpicture.logical >= 0)
      subpicture.otherVariants = other_variants(controls[j], subpicture.logical);
  }
  tables->paletteKnown = chainKnown;
  if (chainKnown) std::memcpy(tables->palette, ctx->palette, sizeof tables->palette);
  const char* title = nullptr;
  tables->discTitleKnown = dvdnav_get_title_string(ctx->nav, &title) == DVDNAV_STATUS_OK && title;
  if (tables->discTitleKnown) std::snprintf(tables->discTitle, sizeof tables->discTitle, "%s", title);
  return true;
}
