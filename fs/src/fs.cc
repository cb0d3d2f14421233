// The status code filter of the file store protocol.
#include "fs.h"

bool_t xdr_Status_code(XDR* xdrs, Status_code* objp) {
  enum_t v = *objp;
  if (!xdr_enum(xdrs, &v)) return FALSE;
  *objp = static_cast<Status_code>(v);
  return TRUE;
}
