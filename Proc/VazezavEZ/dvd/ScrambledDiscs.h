// The process-wide memory of scrambled discs. libdvdcss is asked once per
// opening, by the disc's navigation helper; a disc it called scrambled stays so
// for the rest of the host's process, also when a later query gives no answer.
// It lives here, in the plug-in, because a helper ends with its context.
#pragma once

#include <cstdint>
#include <string>

#include "navproto/NavigationTypes.h"

// "<given path>:<total>:<count>" and ":<duration>-<chapters>" for every title
// (`titles` holds kDvdTitleTableSize entries; titles past them count as unknown).
std::string dvd_disc_identity(const std::string& given, int64_t total_duration, int32_t title_count,
                              const TitleEntry* titles);

// Records a disc libdvdcss called scrambled; true when it is or was found so before.
// Safe from any thread.
bool remember_scrambling(const std::string& identity, bool scrambled);
