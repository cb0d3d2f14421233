// Client side of the file store protocol: the status texts, the trace dump of
// a Request, and sending and receiving the Request and Response records over
// a connection object.
#ifndef KVW_FS_FSCLIENT_H
#define KVW_FS_FSCLIENT_H

#include <cstdint>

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

// ---- Client operations and request routing ----------------------------------
//
// A client operation fills a Request, and fs_request checks it, stamps it
// with this host's name, the current time and its authenticator, and sends
// it to this host's file server when this host is the source or the target,
// else to the source host's server; the servers move the file among
// themselves. One request per connection; nothing is retried.

// Copies the source object to the target object. When the result is 0 and
// size is not NULL, stores the copied file's size there. Returns a
// Status_code: 0, or the failure of the check, the connection or a server.
int fs_copy(const char* service, const char* fs_from, int type_from, const char* obj_from,
            const char* fs_to, int type_to, const char* obj_to, std::int32_t* size);

// Moves the source object to the target object; the source goes only once
// the target holds the file. Returns a Status_code.
int fs_move(const char* service, const char* fs_from, int type_from, const char* obj_from,
            const char* fs_to, int type_to, const char* obj_to);

// Returns 0 when the object exists, -10 when it does not, another negative
// Status_code when the question cannot be answered.
int fs_exists(const char* service, const char* fs_from, int type_from, const char* obj_from);

// Deletes the object. Returns 0, -10 when it does not exist, -13 when it
// cannot be removed, another negative Status_code on the way.
int fs_delete(const char* service, const char* fs_from, int type_from, const char* obj_from);

// Checks, stamps and routes the request and runs its exchange. Returns -80
// when another request of this process is under way, -70 when a check
// fails, else the final stat of the Response.
// REQUIRES: the texts of *req outlive the call; absent object texts travel
// as empty texts.
int fs_request(Request* req, Response* res);

// Runs one exchange with the file server of server: sends the request with
// request_from set to requesting_host, and after an interim 10 sends or after
// an interim 20 receives the file at local_path. local_path is the source to
// send when requesting_host is the request's source host, else the target
// to receive into; only the interim reply for it is taken (10 for a source,
// 20 for a target, neither without a local path): any other ends the
// exchange with -30, the local file untouched. Leaves the request's outcome
// in *res. Returns the step code: 0 ran to its end; -1 no connection; -2 the
// request cannot be sent; -3 the first Response cannot be received; -4 the
// file cannot be sent (or has nowhere to go); -7 the final Response cannot be
// received. A move that sent its file removes local_path only after the final
// Response reported success.
int fs_client(Request* req, Response* res, const char* server, const char* local_path,
              const char* requesting_host);

// Writes the library's version, "3.0.5", into buffer. Returns 0.
// REQUIRES: buffer holds 6 bytes.
int fs_version(char* buffer);

// ---- end of client operations and request routing --------------------------

#endif  // KVW_FS_FSCLIENT_H
