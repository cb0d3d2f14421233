// Requests made by hand for the file store tests: stamped and authenticated
// as the client library does, to send through an exchange of one's own or as
// raw bytes. Header-only: it uses the file store library, which every test
// that includes it links.
#ifndef KVW_TESTING_FS_REQUESTS_H
#define KVW_TESTING_FS_REQUESTS_H

#include <rpc/xdr.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fs.h"
#include "fs_auth.h"
#include "fs_lib.h"
#include "fs_util.h"
#include "fsclient.h"
#include "test_hosts.h"
#include "xdrobj.h"

namespace kvwtest {

// A Request that owns its texts, sent from this host now.
struct HandRequest {
  std::string service, from, obj_from, to, obj_to, request_from;
  char auth[FS_AUTH_SIZE] = "";
  Request req;
  HandRequest(Request_code code, std::string service_, std::string from_, int type_from,
              std::string obj_from_, std::string to_ = "", int type_to = 0, std::string obj_to_ = "")
      : service(std::move(service_)), from(std::move(from_)), obj_from(std::move(obj_from_)),
        to(std::move(to_)), obj_to(std::move(obj_to_)), request_from(get_host_name()) {
    std::memset(&req, 0, sizeof req);
    req.req = code;
    req.uid = -1;
    req.request_from = request_from.data();
    fs_get_datetime(&req.datetime);
    req.service = service.data();
    req.fs_from = from.data();
    req.type_from = type_from;
    req.obj_from = obj_from.data();
    req.fs_to = to.data();
    req.type_to = type_to;
    req.obj_to = obj_to.data();
    fs_create_authentication(&req, auth);
    req.auth = auth;
  }
  HandRequest(const HandRequest&) = delete;
  HandRequest& operator=(const HandRequest&) = delete;

  // The Request in its wire form ("" when it does not encode).
  std::string Wire() {
    // Six numbers, and each of the seven texts with its length, padded to 4.
    std::size_t size = 6 * 4;
    for (const char* text : {req.request_from, req.auth, req.service, req.fs_from, req.obj_from, req.fs_to,
                             req.obj_to})
      size += 4 + (std::strlen(text) + 3) / 4 * 4;
    std::string buf(size, '\0');
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<unsigned>(buf.size()), XDR_ENCODE);
    std::string out = xdr_Request(&x, &req) ? buf.substr(0, xdr_getpos(&x)) : std::string();
    xdr_destroy(&x);
    return out;
  }
};

// The path of a cookie on a test host of two file roots, the root chosen as
// the host's server chooses it.
inline std::string CookiePathOn(const TestHosts& hosts, const std::string& host, const std::string& cookie) {
  char map[FS_COOKIE_PATH_SIZE];
  fs_cookie_to_file_map(cookie.c_str(), map);
  return hosts.Root(host, static_cast<int>(fs_cookie2int(cookie.c_str()) % 2) + 1) + map;
}

// Starts a transfer to beta as alpha's server does (CASE 5 there: the
// request comes from alpha, the source's host) and sends the given packets.
// Returns the open connection, or NULL when beta did not answer 10.
inline Xdr_object* StartReception(const std::string& addr, const char* service, int type_to,
                                  const std::string& obj_to, std::int32_t uid,
                                  const std::vector<Data_packet>& packets) {
  HandRequest h(FSOPCOPY, service, "alpha", FS_OBJ_PATH, "/any", "beta", type_to, obj_to);
  h.request_from = "alpha";
  h.req.request_from = h.request_from.data();
  h.req.uid = uid;
  Xdr_object* conn = xdrobj_init(addr.c_str(), service, -1);
  if (conn == nullptr) return nullptr;
  Response res = {FS_OK, 0};
  if (fs_send_req(conn, &h.req) != 0 || fs_recv_res(conn, &res) != 0 || res.stat != FS_SEND_TO_ME) {
    xdrobj_end(conn);
    return nullptr;
  }
  for (Data_packet p : packets) xdrobj_xdr(conn, xdr_Data_packet_proc, &p, 0);
  return conn;
}

}  // namespace kvwtest

#endif  // KVW_TESTING_FS_REQUESTS_H
