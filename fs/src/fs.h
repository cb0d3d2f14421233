// Records of the file store protocol and their XDR filters.
//
// One request travels per TCP connection: the client sends a Request, the
// server answers with a Response; an interim status 10 or 20 in that Response
// means the file follows as Data_packet records (numbered from 1, at most
// 8192 data bytes each), and then the final Response. Records are plain XDR
// (RFC 1014) back to back, without record marking; doc/protocol.md has the
// byte layout.
//
// Every integer field is a signed 32-bit number in memory and four bytes on
// the wire; the fields that the protocol calls "long" (Request.datetime,
// Response.size) are std::int32_t here too, whatever the width of long.
// Strings are NUL-terminated texts.
//
// Decoding is bounded: a string longer than FS_MAX_XDR_STRING bytes or packet
// data longer than FS_MAX_XDR_DATA bytes fails its filter like any bad record,
// before any storage is allocated for it.
#ifndef KVW_FS_H
#define KVW_FS_H

#include <rpc/types.h>
#include <rpc/xdr.h>

#include <cstdint>

// Longest string that a filter accepts (paths are at most 1023 characters).
inline constexpr unsigned FS_MAX_XDR_STRING = 65536;
// Most data bytes that one decoded packet may carry (senders put 8192).
inline constexpr unsigned FS_MAX_XDR_DATA = 1048576;
// Data bytes that a sender puts into one packet.
inline constexpr int FS_PACKET_SIZE = 8192;

// The operation of a Request.
enum Request_code : std::int32_t {
  FSOPCOPY = 1,
  FSOPMOVE = 2,
  FSOPEXISTS = 3,
  FSOPDELETE = 4,
};

// Results of the library's steps and of a request; 10 and 20 are interim
// replies after which the file follows on the connection.
enum Status_code : std::int32_t {
  FS_OK = 0,
  FS_SEND_TO_ME = 10,
  FS_RECV_FROM_ME = 20,
  FS_FILE_NOT_EXIST = -10,
  FS_FILE_EXISTS = -11,
  FS_CANNOT_WRITE = -12,
  FS_CANNOT_DELETE = -13,
  FS_NO_AUTH = -20,
  FS_OUT_OF_DATE = -21,
  FS_NETWORK_ERROR = -30,
  FS_CANNOT_CONNECT = -40,
  FS_RESOURCE_ERROR = -50,
  FS_SYSTEM_CONFIG = -60,
  FS_INVALID_PARAMS = -70,
  FS_BUSY = -80,
  FS_INTERNAL_ERROR = -999,
};

// Object types of Request.type_from and Request.type_to.
inline constexpr std::int32_t FS_OBJ_COOKIE = 1;       // a cookie, mapped under a file root
inline constexpr std::int32_t FS_OBJ_PATH = 2;         // a path on that host, used unchanged
inline constexpr std::int32_t FS_OBJ_COOKIE_LIST = 3;  // the host's cookie list (source only)

// One operation. Fields travel in this order.
struct Request {
  Request_code req;
  std::int32_t uid;      // owner for a plain-path target; -1 leaves the owner
  char* request_from;    // host that sent this request
  std::int32_t datetime; // seconds since the epoch
  char* auth;            // authenticator; never traced
  std::int32_t compress; // always 0
  char* service;         // service name of the file servers
  char* fs_from;         // host of the source
  std::int32_t type_from;
  char* obj_from;        // cookie or path; empty for the cookie list
  char* fs_to;           // host of the target; empty for exists and delete
  std::int32_t type_to;  // 0 for exists and delete
  char* obj_to;          // cookie or path; empty for exists and delete
};

// A server's reply.
struct Response {
  Status_code stat;
  std::int32_t size;  // bytes copied or sent; -1 when none is at hand
};

// One piece of a file in a transfer.
struct Data_packet {
  std::int32_t pkt_no;     // from 1
  std::int32_t pkt_count;  // packets of the whole file
  struct {
    u_int data_len;
    char* data_val;
  } data;
};

// The filters: each encodes, decodes or frees (by the stream's direction) one
// record, field by field, and returns TRUE when every field went through,
// FALSE at the first one that fails (the rest are not touched).
// Decoding into NULL string or data pointers allocates storage, which
// xdr_free with the same filter releases (also after a failed decode).
// REQUIRES: when decoding, a string or data pointer is NULL or points to
// storage of at least its bound plus one byte. When encoding, a NULL string
// travels as the empty text.
bool_t xdr_Request_code(XDR* xdrs, Request_code* objp);
bool_t xdr_Status_code(XDR* xdrs, Status_code* objp);
bool_t xdr_Request(XDR* xdrs, Request* objp);
bool_t xdr_Response(XDR* xdrs, Response* objp);
bool_t xdr_Data_packet(XDR* xdrs, Data_packet* objp);

// The same filters in the form in which the XDR routines call a filter
// (xdrproc_t: the stream, then the record's address as the one further
// argument). Hand these, never a cast filter, to xdrobj_xdr and xdr_free.
extern const xdrproc_t xdr_Request_proc;
extern const xdrproc_t xdr_Response_proc;
extern const xdrproc_t xdr_Data_packet_proc;

#endif  // KVW_FS_H
