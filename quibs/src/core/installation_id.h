#pragma once

#include "text/wide_string.h"

namespace Quibs {

// The installation identifier: 16 random bytes, none of them 0, kept in the file
// "fg34h256gw34h34hq.dat" of the write folder (see storage_locations.h) and presented as 32
// lowercase hexadecimal characters. Each instance number has its own write folder and therefore
// its own identifier.
//
// The first call reads the file (its first 16 bytes; the rest of a longer file is ignored and left
// in place). A file that is missing, unreadable, shorter than 16 bytes or whose 16th byte is 0 is
// replaced by a new identifier. A file that cannot be written is not reported: the new identifier
// then serves this run and another is made on the next start. Later calls return the kept value.
//
// Safe to call from any thread; the application's constructor calls it once on the main thread.
WideString InstallationId();

}  // namespace Quibs
