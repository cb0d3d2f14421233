// Client side of the file store protocol: the status texts, the trace dump of
// a Request, and sending and receiving the Request and Response records over
// a connection object.
#ifndef KVW_FS_FSCLIENT_H
#define KVW_FS_FSCLIENT_H

#include "fs.h"
#include "xdrobj.h"

// ---- Status texts, request dump and record exchange --------------------------

// Returns the fixed text of a status code ("Unknown error" for any value
// without one, the interim codes 10 and 20 included); never NULL.
const char* fs_error_str(int status);

// Writes the fields of the request (all but uid and service) into the library
// trace, the authenticator replaced by a mask that tells only whether it is
// empty. Returns 0.
int fs_print_req(const Request* req);

// Each sends or receives one record on the connection through xdrobj_xdr.
// Returns 0; -1 no object; -2 the record did not go through.
// After a failed receive of a Request, xdr_free with xdr_Request releases
// the strings that were decoded.
int fs_send_res(Xdr_object* obj, Response* res);
int fs_recv_res(Xdr_object* obj, Response* res);
int fs_send_req(Xdr_object* obj, Request* req);
int fs_recv_req(Xdr_object* obj, Request* req);

// ---- end of status texts, request dump and record exchange -------------------

// ---- Whole-file transfer ----------------------------------------------------

// Sends the local file at path on the connection as numbered packets of 8192
// bytes (an empty file as one empty packet), their count fixed by the size
// taken when the file was opened, which is stored in *size first.
// Returns 0 when every packet was sent; -10 (FS_FILE_NOT_EXIST) the file
// cannot be opened; -30 (FS_NETWORK_ERROR) a read or a send failed, the file
// changed size under the sender, or its size cannot be had (2 GiB or more);
// -50 (FS_RESOURCE_ERROR) no buffer. *size is untouched on -10 and -50.
int fs_filesend(Xdr_object* obj, const char* path, std::int32_t* size);

// Receives the packets of one file from the connection into the existing
// file at path, then gives it the owner when owner >= 0 (group unchanged).
// After a failure to open or write the file the remaining packets are still
// read and discarded; after any failure the file at path is removed.
// Returns 0; -12 (FS_CANNOT_WRITE) the file cannot be opened or written;
// -30 (FS_NETWORK_ERROR) a packet cannot be received or is out of sequence;
// -50 (FS_RESOURCE_ERROR) the owner cannot be set.
int fs_filerecv(Xdr_object* obj, const char* path, std::int32_t owner);

// ---- end of whole-file transfer -----------------------------------------------

#endif  // KVW_FS_FSCLIENT_H
