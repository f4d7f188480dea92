// The clock moved to navproto/, which the navigation helper shares with the
// plug-in; this name stays for the file parser's includes until they name it there.
#pragma once

#include "navproto/MpegClock.h"
