// The record filters of the file store protocol.
#include "fs.h"

namespace {

// A bounded string field; a NULL string is encoded as the empty text.
bool_t string_field(XDR* xdrs, char** sp) {
  // Only encoding needs the substitute: on decode a NULL pointer is how xdr_string is told to
  // allocate the buffer, so it must pass through. A NULL sent this way arrives as "", not as NULL.
  if (xdrs->x_op == XDR_ENCODE && *sp == nullptr) {
    char empty[1] = "";
    char* p = empty;
    return xdr_string(xdrs, &p, FS_MAX_XDR_STRING);
  }
  return xdr_string(xdrs, sp, FS_MAX_XDR_STRING);
}

}  // namespace

bool_t xdr_Request_code(XDR* xdrs, Request_code* objp) {
  // The local enum_t gives xdr_enum an object of the type it expects; *objp is assigned only after
  // success.
  enum_t v = *objp;
  if (!xdr_enum(xdrs, &v)) return FALSE;
  *objp = static_cast<Request_code>(v);
  return TRUE;
}

// The call order is the wire layout, so both peers must share it. The chain stops at the first
// failure, which on decode can leave earlier strings allocated for xdr_free to release.
bool_t xdr_Request(XDR* xdrs, Request* objp) {
  return xdr_Request_code(xdrs, &objp->req) && xdr_int(xdrs, &objp->uid) &&
         string_field(xdrs, &objp->request_from) && xdr_int(xdrs, &objp->datetime) &&
         string_field(xdrs, &objp->auth) && xdr_int(xdrs, &objp->compress) &&
         string_field(xdrs, &objp->service) && string_field(xdrs, &objp->fs_from) &&
         xdr_int(xdrs, &objp->type_from) && string_field(xdrs, &objp->obj_from) &&
         string_field(xdrs, &objp->fs_to) && xdr_int(xdrs, &objp->type_to) &&
         string_field(xdrs, &objp->obj_to);
}

bool_t xdr_Response(XDR* xdrs, Response* objp) {
  return xdr_Status_code(xdrs, &objp->stat) && xdr_int(xdrs, &objp->size);
}

bool_t xdr_Data_packet(XDR* xdrs, Data_packet* objp) {
  // Fails if the length exceeds FS_MAX_XDR_DATA; decoding into a NULL data_val allocates the
  // buffer.
  return xdr_int(xdrs, &objp->pkt_no) && xdr_int(xdrs, &objp->pkt_count) &&
         xdr_bytes(xdrs, &objp->data.data_val, &objp->data.data_len, FS_MAX_XDR_DATA);
}
