// How the probe's allocator keeps memory between inputs.
#pragma once

namespace VazezavProbe {

// Keeps freed memory in the process instead of handing it back to the system
// after every input. Call once, before the first input is opened.
void KeepFreedMemoryBetweenInputs();

}  // namespace VazezavProbe
