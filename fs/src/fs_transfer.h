// Whole-file transfer of the file store protocol: a file travels on a
// connection as numbered Data_packets of at most 8192 bytes, numbered from 1,
// each carrying the packet count that the first one announced; an empty file
// is one empty packet.
#ifndef KVW_FS_TRANSFER_H
#define KVW_FS_TRANSFER_H

#include <cstdint>

#include "fs.h"
#include "xdrobj.h"

// Sends the local file at path on the connection as numbered packets of 8192
// bytes (an empty file as one empty packet), their count fixed by the size
// taken when the file was opened, which is stored in *size first.
// Returns 0 when every packet was sent; -10 (FS_FILE_NOT_EXIST) the file
// cannot be opened; -30 (FS_NETWORK_ERROR) a read or a send failed, the file
// changed size under the sender, or its size cannot be had (2 GiB or more);
// -50 (FS_RESOURCE_ERROR) no buffer; a source that is not a regular file
// (a pipe, a device) gives -30 at once. *size is untouched on -10 and -50.
// REQUIRES: obj, path and size are not NULL.
int fs_filesend(Xdr_object* obj, const char* path, std::int32_t* size);

// Receives the packets of one file from the connection into the existing
// file at path, then gives it the owner when owner >= 0 (group unchanged).
// The count that the first packet announces binds: a count below 1, a later
// packet with another count, or a stream that ends before the count is
// reached fails the reception (-30).
// After a failure to open or write the file the remaining packets are still
// read and discarded; after any failure the file at path is removed.
// Returns 0; -12 (FS_CANNOT_WRITE) the file cannot be opened or written;
// -30 (FS_NETWORK_ERROR) a packet cannot be received or is out of sequence;
// -50 (FS_RESOURCE_ERROR) the owner cannot be set.
int fs_filerecv(Xdr_object* obj, const char* path, std::int32_t owner);

#endif  // KVW_FS_TRANSFER_H
