// Parts and their placement. A file that arrives over a connection, or is
// copied here, is written under a name of its own beside its target (a "." and the target's name, a "."
// and six characters: no cookie walk takes it for a cookie) and put in place
// only when it is whole, so no partial file ever stands under the target's
// name. One part at a time is pending per process; fs_remove_pending_part()
// removes it from a signal handler.
#ifndef KVW_FS_PART_H
#define KVW_FS_PART_H

#include <string>

#include "fs.h"

// Creates the part of path, empty and exclusively (mode 0666 less the
// creation mask), and makes it the pending one. Returns 0 with its name in
// *part, or -12 (FS_CANNOT_WRITE) when it cannot be created.
int fs_create_part(const char* path, std::string* part);

// fs_create_part that keeps the part open: returns its descriptor (write
// only, close-on-exec) with its name in *part, or -1 (errno set).
int fs_open_part(const char* path, std::string* part);

// Puts the whole part in place as path, never replacing a file that stands
// there. Returns 0; -11 (FS_FILE_EXISTS) a file stands at path (the part is
// removed); -12 (FS_CANNOT_WRITE) it cannot be put there (the part stays).
int fs_place_part(const char* part, const char* path);

// Removes the part (a missing one is no error) and ends its being pending.
void fs_drop_part(const char* part);

// Removes the pending part, if any. Only async-signal-safe calls: for a
// handler of SIGTERM.
void fs_remove_pending_part();

#endif  // KVW_FS_PART_H
