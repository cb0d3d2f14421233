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

#endif  // KVW_FS_FSCLIENT_H
