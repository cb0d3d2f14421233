// Decodes arbitrary bytes as the records a file server or client receives on
// a connection: a Request, then Responses and Data_packets, through the same
// buffered-stream XDR as a connection. Every decoded record is freed again;
// a hostile length must fail the record without a large allocation.
#include <cstdint>
#include <cstdio>

#include "fs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (f == nullptr) return 0;
  XDR x;
  xdrstdio_create(&x, f, XDR_DECODE);
  Request req{};
  bool ok = xdr_Request(&x, &req);
  xdr_free(xdr_Request_proc, &req);
  // What follows a Request on a connection: packets and replies.
  for (int i = 0; ok && i < 64; ++i) {
    if (data[0] & 1) {
      Data_packet p{};
      ok = xdr_Data_packet(&x, &p);
      xdr_free(xdr_Data_packet_proc, &p);
    } else {
      Response r{};
      ok = xdr_Response(&x, &r);
    }
  }
  xdr_destroy(&x);
  fclose(f);
  return 0;
}
