// The process-wide memory of scrambled discs. libdvdcss is asked once per
// opening; a disc it called scrambled stays so for the rest of the process,
// also when a later query gives no answer. In the plug-in this lives in the
// host's process, never in a navigation helper, which ends with its context.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "dvdnav/NavigationTypes.h"

// Held for the whole of opening and re-opening a navigation context; it guards the
// list below.
std::recursive_mutex& dvd_context_mutex();

// "<given path>:<total>:<count>" and ":<duration>-<chapters>" for every title
// (`titles` holds kDvdTitleTableSize entries; titles past them count as unknown).
std::string dvd_disc_identity(const std::string& given, int64_t total_duration, int32_t title_count,
                              const TitleEntry* titles);

// Records a disc libdvdcss called scrambled; true when it is or was found so before.
// The caller holds dvd_context_mutex.
bool remember_scrambling(const std::string& identity, bool scrambled);
