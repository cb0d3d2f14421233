// The request handler of a file server.
//
// A file server reads one Request from a connection and hands it here with a
// Response and the connection. The handler checks the request's time stamp
// and authenticator, turns the objects that lie on this host into local
// paths, and then acts on the request itself or passes it on to the next
// file server, sending the interim reply and the file's packets on the
// request's connection where the exchange asks for them. It leaves the final
// status and size in the Response, which the server program sends.
//
// Copy and move follow a case table over this host (C), the source host, the
// target host and the host that sent the request (R): both objects here, a
// local copy or move; C the target and R the source, receive the file here;
// C the source and R the target, send the file from here; C the source, pass
// the request to the target with the file; C the target, have the source
// send it; else pass the request on to the target. A file received here is
// written under a part beside its target and put in place only when whole;
// a cookie's file root must exist and is never made anew.
//
// The checks before anything is resolved: the time stamp and the
// authenticator. A request is passed on only under this server's own service
// (its port), and not when the server's processes are already passing it on
// FS_INFLIGHT_COPIES times (it has come back: a loop); either refusal ends it
// there.
//
// A move between two hosts removes its source only after the target holds
// the file: where this host sends the file to the host that asked for it,
// that host removes the source with a delete request once its reception and
// the final Response have succeeded.
#ifndef KVW_FS_HANDLER_H
#define KVW_FS_HANDLER_H

#include "fs.h"
#include "xdrobj.h"

// Returns the local path of an object: a plain path as it is, a cookie's
// path under the file roots, or a freshly written cookie list of this host
// (object type 3, whatever the text). Returns NULL when there is none. Paths
// of cookies and cookie lists lie in library buffers that the next call
// overwrites.
const char* fs_get_path(int type, const char* object);

// Handles one request that arrived on conn. Leaves the final status (0 or
// negative) and, where it has one, the size in *res and returns the status.
// A request code outside 1 to 4 leaves *res as the caller set it.
// REQUIRES: every text field of *req is present; conn carries the request.
int fs_handle_request(Request* req, Response* res, Xdr_object* conn);

#endif  // KVW_FS_HANDLER_H
