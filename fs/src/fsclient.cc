#include "fsclient.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fs_auth.h"
#include "fs_lib.h"
#include "fs_transfer.h"
#include "fs_util.h"

// ---- Status texts, request dump and record exchange --------------------------

namespace {

// What the dump shows in place of an authenticator.
constexpr const char* kAuthMaskSet = "********";
constexpr const char* kAuthMaskEmpty = "(none)";

}  // namespace

const char* fs_error_str(int status) {
  switch (status) {
    case FS_OK: return "OK";
    case FS_FILE_NOT_EXIST: return "File doesnt exist";
    case FS_FILE_EXISTS: return "File exists";
    case FS_CANNOT_WRITE: return "Cannot write to file";
    case FS_CANNOT_DELETE: return "Cannot delete file";
    case FS_NO_AUTH: return "No authentication";
    case FS_OUT_OF_DATE: return "Request out of date";
    case FS_NETWORK_ERROR: return "Network error";
    case FS_CANNOT_CONNECT: return "Cannot connect to file server";
    case FS_RESOURCE_ERROR: return "System resource error";
    case FS_SYSTEM_CONFIG: return "System config";
    case FS_INVALID_PARAMS: return "Invalid parameters";
    case FS_BUSY: return "The File Server is busy";
    case FS_INTERNAL_ERROR: return "Internal error";
    default: return "Unknown error";
  }
}

int fs_print_req(const Request* req) {
  fs_log(">fs_print_req:\n");
  fs_log("req            %d\n", static_cast<int>(req->req));
  fs_log("request_from   %s\n", fs_trace_text(req->request_from).c_str());
  fs_log("datetime       %ld\n", static_cast<long>(req->datetime));
  fs_log("authentication %s\n",
         req->auth != nullptr && req->auth[0] != '\0' ? kAuthMaskSet : kAuthMaskEmpty);
  fs_log("compress       %d\n", req->compress);
  fs_log("fs_from        %s\n", fs_trace_text(req->fs_from).c_str());
  fs_log("type_from      %d\n", req->type_from);
  fs_log("obj_from       %s\n", fs_trace_text(req->obj_from).c_str());
  fs_log("fs_to          %s\n", fs_trace_text(req->fs_to).c_str());
  fs_log("type_to        %d\n", req->type_to);
  fs_log("obj_to         %s\n", fs_trace_text(req->obj_to).c_str());
  fs_log("<fs_print_req\n");
  return 0;
}

int fs_send_res(Xdr_object* obj, Response* res) {
  return xdrobj_xdr(obj, xdr_Response_proc, res, 0);
}

int fs_recv_res(Xdr_object* obj, Response* res) {
  return xdrobj_xdr(obj, xdr_Response_proc, res, 1);
}

int fs_send_req(Xdr_object* obj, Request* req) {
  return xdrobj_xdr(obj, xdr_Request_proc, req, 0);
}

int fs_recv_req(Xdr_object* obj, Request* req) {
  return xdrobj_xdr(obj, xdr_Request_proc, req, 1);
}

// ---- end of status texts, request dump and record exchange -------------------

// ---- Client operations and request routing ----------------------------------

namespace {

// fs_request calls of this process under way.
int sBusyCount = 0;
const char sLibraryVersion[] = "3.0.5";

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// A text field that is always present when the Request is encoded.
char* Text(const char* text) { return const_cast<char*>(text == nullptr ? "" : text); }

Request ClientRequest(Request_code code, const char* service, const char* fs_from, int type_from,
                      const char* obj_from, const char* fs_to, int type_to, const char* obj_to) {
  Request req;
  std::memset(&req, 0, sizeof req);
  req.req = code;
  req.uid = -1;
  req.request_from = Text(nullptr);
  req.auth = Text(nullptr);
  req.compress = 0;
  req.service = Text(service);
  req.fs_from = Text(fs_from);
  req.type_from = type_from;
  req.obj_from = Text(obj_from);
  req.fs_to = Text(fs_to);
  req.type_to = type_to;
  req.obj_to = Text(obj_to);
  return req;
}

// What the local path of an exchange is: none, the source that it sends,
// or the target that it receives into. The requesting host holds the source
// when it is the request's source host, else the target.
enum class LocalFile { kNone, kSource, kTarget };

LocalFile LocalRole(const Request* req, const char* local_path, const char* requesting_host) {
  if (local_path == nullptr || Empty(requesting_host)) return LocalFile::kNone;
  if (!Empty(req->fs_from) && fs_host_compare(requesting_host, req->fs_from) == 0) return LocalFile::kSource;
  if (!Empty(req->fs_to) && fs_host_compare(requesting_host, req->fs_to) == 0) return LocalFile::kTarget;
  return LocalFile::kNone;
}

// One client operation: its entry line, the request, the size of a copy when
// it succeeded and a place was given, its exit line.
int ClientOperation(const char* name, Request req, std::int32_t* size) {
  fs_log(">%s\n", name);
  Response res;
  int result = fs_request(&req, &res);
  if (result == 0 && size != nullptr) *size = res.size;
  fs_log("<%s\n", name);
  return result;
}

}  // namespace

int fs_copy(const char* service, const char* fs_from, int type_from, const char* obj_from,
            const char* fs_to, int type_to, const char* obj_to, std::int32_t* size) {
  return ClientOperation("fs_copy",
                         ClientRequest(FSOPCOPY, service, fs_from, type_from, obj_from, fs_to, type_to, obj_to),
                         size);
}

int fs_move(const char* service, const char* fs_from, int type_from, const char* obj_from,
            const char* fs_to, int type_to, const char* obj_to) {
  return ClientOperation("fs_move",
                         ClientRequest(FSOPMOVE, service, fs_from, type_from, obj_from, fs_to, type_to, obj_to),
                         nullptr);
}

int fs_exists(const char* service, const char* fs_from, int type_from, const char* obj_from) {
  return ClientOperation("fs_exists",
                         ClientRequest(FSOPEXISTS, service, fs_from, type_from, obj_from, "", 0, ""), nullptr);
}

int fs_delete(const char* service, const char* fs_from, int type_from, const char* obj_from) {
  return ClientOperation("fs_delete",
                         ClientRequest(FSOPDELETE, service, fs_from, type_from, obj_from, "", 0, ""), nullptr);
}

int fs_request(Request* req, Response* res) {
  fs_log(">fs_request:\n");
  int result = 0;
  char auth[14] = "";
  if (sBusyCount++ != 0) {
    result = FS_BUSY;
  } else if (Empty(req->fs_from) || Empty(req->service) || req->type_from < FS_OBJ_COOKIE ||
             req->type_from > FS_OBJ_COOKIE_LIST ||
             ((req->req == FSOPCOPY || req->req == FSOPMOVE) &&
              (Empty(req->fs_to) || (req->type_to != FS_OBJ_COOKIE && req->type_to != FS_OBJ_PATH)))) {
    result = FS_INVALID_PARAMS;
  } else {
    // The host name buffer is refilled by later calls: keep a copy.
    std::string curr = get_host_name();
    req->request_from = Text(curr.c_str());
    req->obj_from = Text(req->obj_from);
    req->fs_to = Text(req->fs_to);
    req->obj_to = Text(req->obj_to);
    fs_get_datetime(&req->datetime);
    fs_create_authentication(req, auth);
    req->auth = auth;
    fs_log("curr %s from %s to %s\n", curr.c_str(), fs_trace_text(req->fs_from).c_str(),
           fs_trace_text(req->fs_to).c_str());
    const char* server = req->fs_from;
    if (fs_host_compare(curr.c_str(), req->fs_from) == 0 ||
        (!Empty(req->fs_to) && fs_host_compare(curr.c_str(), req->fs_to) == 0)) {
      server = curr.c_str();
    }
    res->stat = FS_OK;
    res->size = 0;
    fs_client(req, res, server, nullptr, curr.c_str());
    result = res->stat;
    req->request_from = Text(nullptr);
    req->auth = Text(nullptr);
  }
  --sBusyCount;
  fs_log("<fs_request: (%d)\n", result);
  return result;
}

int fs_client(Request* req, Response* res, const char* server, const char* local_path,
              const char* requesting_host) {
  fs_log(">fs_client: host %s\n", fs_trace_text(server).c_str());
  int step = 0;
  res->stat = FS_OK;
  req->request_from = Text(requesting_host);
  Xdr_object* conn = xdrobj_init(server, req->service, -1);
  if (conn == nullptr) {
    res->stat = FS_CANNOT_CONNECT;
    step = -1;
    fs_log("Cannot connect\n");
  } else {
    do {
      if (fs_send_req(conn, req) != 0) {
        res->stat = FS_NETWORK_ERROR;
        step = -2;
        fs_log("Cannot send request\n");
        break;
      }
      if (fs_recv_res(conn, res) != 0) {
        res->stat = FS_NETWORK_ERROR;
        step = -3;
        fs_log("Cannot get response\n");
        break;
      }
      if (res->stat != FS_SEND_TO_ME && res->stat != FS_RECV_FROM_ME) break;
      bool sent = res->stat == FS_SEND_TO_ME;
      res->size = -1;
      // Only the reply that this exchange has a file for: 10 to send the
      // source, 20 to receive into the target. Any other would have it
      // receive into a source or send from a target.
      const LocalFile mine = LocalRole(req, local_path, requesting_host);
      if (mine != (sent ? LocalFile::kSource : LocalFile::kTarget)) {
        fs_log("unexpected interim reply %d\n", static_cast<int>(res->stat));
        res->stat = FS_NETWORK_ERROR;
        step = -4;
        break;
      }
      if (sent) {
        if (fs_filesend(conn, local_path, &res->size) < 0) {
          // The receiver waits for further packets until the connection ends.
          res->stat = FS_NETWORK_ERROR;
          step = -4;
          fs_log("Cannot send file\n");
          break;
        }
        res->stat = FS_OK;
      } else {
        std::int32_t owner = req->type_to == FS_OBJ_COOKIE ? -1 : req->uid;
        if (fs_filerecv(conn, local_path, owner) < 0) {
          res->stat = FS_NETWORK_ERROR;
          fs_log("Cannot recv file\n");
        } else {
          res->stat = FS_OK;
        }
      }
      Response final_res = {FS_OK, -1};
      if (fs_recv_res(conn, &final_res) != 0) {
        res->stat = FS_NETWORK_ERROR;
        step = -7;
        fs_log("Cannot receive response\n");
        break;
      }
      step = 0;
      if (res->stat == FS_OK) res->stat = final_res.stat;
      if (res->stat == FS_OK && res->size == -1) res->size = final_res.size;
      // The source of a move goes only once the target has confirmed it,
      // and only the file that was sent.
      if (sent && req->req == FSOPMOVE && res->stat == FS_OK && fs_delete_sent_source(local_path) < 0) {
        res->stat = FS_CANNOT_DELETE;
      }
    } while (false);
    xdrobj_end(conn);
  }
  fs_log("<fs_client: return %d\n", step);
  return step;
}

int fs_version(char* buffer) {
  std::memcpy(buffer, sLibraryVersion, sizeof sLibraryVersion);
  return 0;
}

// ---- end of client operations and request routing --------------------------
