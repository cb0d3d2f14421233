// Parts and their placement. A file that arrives over a connection, or is
// copied here, is written under a name of its own beside its target (a "."
// and the target's name, cut short where the file system's name limit asks,
// a "." and six characters: no cookie walk takes it for a cookie) and put in
// place only when it is whole, so no partial file ever stands under the
// target's name. One part at a time is pending per process; it is held open
// from its creation to its placement, and written only through that
// descriptor, never through its name again. fs_remove_pending_part() removes
// it from a signal handler.
//
// Placing a file (a part, or the file of a move) never replaces a file that
// stands at the target, and makes sure that what it put there is the file
// that was checked and written, not one that another user swapped in under
// its name meanwhile.
#ifndef KVW_FS_PART_H
#define KVW_FS_PART_H

#include <sys/stat.h>

#include <string>

#include "fs.h"

// Creates the part of path, empty and exclusively (mode 0666 less the
// creation mask), and makes it the pending one. Returns 0 with its name in
// *part, or -12 (FS_CANNOT_WRITE) when it cannot be created.
int fs_create_part(const char* path, std::string* part);

// fs_create_part that also hands out a descriptor of the part (write only,
// close-on-exec), which the caller closes: returns it with the part's name
// in *part, or -1 (errno set).
int fs_open_part(const char* path, std::string* part);

// Returns the descriptor that the pending part is held open by when part
// names it, else -1. The descriptor stays the part's: a caller that writes
// through it works on a duplicate of its own.
int fs_part_descriptor(const char* part);

// Puts the whole part in place as path (fs_place_file), never replacing a
// file that stands there; the status of the file placed goes to *placed when
// given. Returns 0; -11 (FS_FILE_EXISTS) a file stands at path (the part is
// removed); -12 (FS_CANNOT_WRITE) it cannot be put there, or what stands
// under the part's name is no longer the part (the part stays, for
// fs_drop_part).
int fs_place_part(const char* part, const char* path, struct stat* placed = nullptr);

// Puts the file at from in place as to, in one step that never replaces
// what stands at to: a rename that does not replace, else a second link and
// the removal of the first, else (a file system that has neither) a rename
// right after a last test of the target, which keeps a moment in which a
// target made meanwhile is replaced. Then checks that to is the file that
// mine describes (device and inode); a file swapped in under from is put back
// there. Returns 0; -11 (FS_FILE_EXISTS) a file stands at to; -12
// (FS_CANNOT_WRITE) it cannot be put there (errno set; EXDEV when to lies on
// another file system), or what from named was not that file. In every case
// but 0 the file stays at from.
int fs_place_file(const char* from, const char* to, const struct stat& mine);

// Removes the part (a missing one is no error) and ends its being pending.
void fs_drop_part(const char* part);

// Removes the pending part, if any. Only async-signal-safe calls: for a
// handler of SIGTERM.
void fs_remove_pending_part();

#endif  // KVW_FS_PART_H
