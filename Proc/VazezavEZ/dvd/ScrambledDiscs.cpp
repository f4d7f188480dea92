/*
 * Builds a text identity for a disc from its path and title table, and keeps the identities once
 * reported scrambled in a mutex-guarded list shared by the whole process.
 */
#include "dvd/ScrambledDiscs.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

std::mutex& scrambled_disc_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Identities of the discs found scrambled so far; only grows. Under scrambled_disc_mutex.
std::vector<std::string>& scrambled_disc_ids() {
  static std::vector<std::string> ids;
  return ids;
}

}  // namespace

std::string dvd_disc_identity(const std::string& given, int64_t total_duration, int32_t title_count,
                              const TitleEntry* titles) {
  std::string id = given + ":" + std::to_string(total_duration) + ":" + std::to_string(title_count);
  for (int t = 1; t <= title_count; ++t) {
    // The table has no entry past kDvdTitleTableSize, so a higher title number takes a default
    // entry instead of reading beyond the array.
    const TitleEntry e = t <= kDvdTitleTableSize ? titles[t - 1] : TitleEntry{};
    id += ":" + std::to_string(e.duration) + "-" + std::to_string(e.chapter_count);
  }
  return id;
}

bool remember_scrambling(const std::string& identity, bool scrambled) {
  std::lock_guard<std::mutex> lock(scrambled_disc_mutex());
  std::vector<std::string>& ids = scrambled_disc_ids();
  const bool known = std::find(ids.begin(), ids.end(), identity) != ids.end();
  // A false answer removes nothing: after one true, later calls with that identity return true.
  if (scrambled && !known) ids.push_back(identity);
  return scrambled || known;
}
