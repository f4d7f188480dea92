// An interrupted probe leaves no temporary files behind.
#pragma once

namespace VazezavProbe {

// From now on SIGINT, SIGTERM and SIGHUP first remove the temporary files the
// host library still lists (UTF-8 copies of UTF-16 inputs) and then end the
// program as the signal would have.
void RemoveTempFilesOnSignal();

}  // namespace VazezavProbe
