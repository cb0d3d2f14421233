// The request handler of a file server.
#include "fs_handler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fs_auth.h"
#include "fs_inflight.h"
#include "fs_lib.h"
#include "fs_part.h"
#include "fs_transfer.h"
#include "fs_util.h"
#include "fsclient.h"

namespace {

// One request on its way through the handler.
struct Job {
  Job(Request* r, Response* s, Xdr_object* c) : req(r), res(s), conn(c), curr(get_host_name()) {}
  Request* req;
  Response* res;
  Xdr_object* conn;
  std::string curr;          // this host's name
  bool from_here = false;    // fs_from names this host
  bool to_here = false;      // fs_to names this host
  bool have_from = false;    // path_from was resolved
  bool have_to = false;      // path_to was resolved
  std::string path_from;
  std::string path_to;
  std::size_t root_to = 0;   // length of the file root at the start of path_to
  std::string part;          // the target while it is received, beside it
  int source_fd = -1;        // the source to send, held open once checked
  bool created = false;      // the handler itself put the target in place
  struct stat placed {};     // the file it put there
  std::int32_t owner = -1;   // owner of a target written here
  bool move() const { return req->req == FSOPMOVE; }
};

// A host name of the request that names this host; an empty one never does.
bool SameHost(const char* a, const char* b) {
  return a != nullptr && b != nullptr && a[0] != '\0' && b[0] != '\0' && fs_host_compare(a, b) == 0;
}

// The checks before anything is resolved: the time stamp and the
// authenticator.
Status_code CheckRequest(const Request* req) {
  if (fs_check_datetime(req->datetime) != 0) return FS_OUT_OF_DATE;
  if (fs_check_authentication(req) != 0) return FS_NO_AUTH;
  return FS_OK;
}

// Turns the objects that lie on this host into local paths.
Status_code ResolvePaths(Job& j) {
  j.from_here = SameHost(j.curr.c_str(), j.req->fs_from);
  j.to_here = SameHost(j.curr.c_str(), j.req->fs_to);
  if (j.from_here) {
    const char* p = fs_get_path(j.req->type_from, j.req->obj_from);
    if (p == nullptr) return FS_SYSTEM_CONFIG;
    j.path_from = p;
    j.have_from = true;
  }
  if (j.to_here) {
    // A cookie list is a source only: it is never written as a target.
    const char* p = j.req->type_to == FS_OBJ_COOKIE_LIST ? nullptr : fs_get_path(j.req->type_to, j.req->obj_to);
    if (p == nullptr) return FS_SYSTEM_CONFIG;
    j.path_to = p;
    j.have_to = true;
    if (j.req->type_to == FS_OBJ_COOKIE) j.root_to = fs_cookie_root_length();
  }
  j.owner = j.req->type_to == FS_OBJ_COOKIE ? -1 : j.req->uid;
  return FS_OK;
}

// Passes the request on to host; the exchange sends or receives the file at
// local_path when the next server asks for it. Returns the final status.
// The service must be this server's own, since the next server is reached
// under it: a server never connects to another port for a client. A request
// that this server is already passing on often enough has come back to it
// by a way that no address shows: a loop, refused as an unreachable server.
Status_code Forward(Job& j, const char* host, const char* local_path) {
  fs_log("Remote Request\n");
  if (fs_own_server_port() != 0 && !fs_own_service(j.req->service)) {
    fs_log("service %s is not this server's\n", fs_trace_text(j.req->service).c_str());
    j.res->stat = FS_SYSTEM_CONFIG;
    return j.res->stat;
  }
  if (fs_inflight_begin(j.req) != 0) {
    fs_log("request to %s is being passed on %d times already: a loop\n", fs_trace_text(host).c_str(), FS_INFLIGHT_COPIES);
    j.res->stat = FS_CANNOT_CONNECT;
    return j.res->stat;
  }
  Request next = *j.req;
  fs_client(&next, j.res, host, local_path, j.curr.c_str());
  fs_inflight_end();
  fs_log("finished Remote Request\n");
  return j.res->stat;
}

// The source must exist here.
Status_code SourceTest(const Job& j) {
  return fs_file_exist(j.path_from.c_str()) == 1 ? FS_OK : FS_FILE_NOT_EXIST;
}

// The target must not exist yet.
Status_code TargetTest(const Job& j) {
  switch (fs_file_exist(j.path_to.c_str())) {
    case 0:
      return FS_OK;
    case 1:
      return FS_FILE_EXISTS;
    default:
      return FS_CANNOT_WRITE;
  }
}

// Makes the directories of the target: below its file root only, for a
// cookie (a missing root, an unmounted disk, is never made anew).
Status_code PrepareTarget(Job& j) {
  return fs_prepare_path_below(j.path_to.c_str(), j.root_to) < 0 ? FS_CANNOT_WRITE : FS_OK;
}

// The source to send must be a regular file: it is opened now, before any
// reply or forward, and the transfer reads this very file (a cookie list
// is held open already).
Status_code HoldSource(Job& j) {
  if (j.req->type_from == FS_OBJ_COOKIE_LIST) return FS_OK;
  int fd = fs_open_source(j.path_from.c_str());
  if (fd == -2) {
    fs_log("not a regular file\n");
    return FS_NETWORK_ERROR;
  }
  if (fd < 0) return FS_FILE_NOT_EXIST;
  j.source_fd = fd;
  fs_keep_source(j.path_from.c_str(), fd);
  return FS_OK;
}

// Tests and prepares the target and creates the empty part that receives it.
Status_code CreateTarget(Job& j) {
  if (Status_code s = TargetTest(j); s != FS_OK) return s;
  if (Status_code s = PrepareTarget(j); s != FS_OK) return s;
  if (fs_create_part(j.path_to.c_str(), &j.part) != 0) return FS_CANNOT_WRITE;
  return FS_OK;
}

// Puts the whole received part in place as the target; marks it created.
Status_code PlaceTarget(Job& j) {
  int r = fs_place_part(j.part.c_str(), j.path_to.c_str(), &j.placed);
  if (r == 0) {
    j.part.clear();
    j.created = true;
    return FS_OK;
  }
  fs_log("received file not put in place (%d)\n", r);
  return r == FS_FILE_EXISTS ? FS_FILE_EXISTS : FS_CANNOT_WRITE;
}

// ---- The rows of the case table of copy and move ----------------------------

// Both objects here: a local copy or move.
Status_code LocalCopyOrMove(Job& j) {
  if (Status_code s = SourceTest(j); s != FS_OK) return s;
  if (Status_code s = TargetTest(j); s != FS_OK) return s;
  if (Status_code s = PrepareTarget(j); s != FS_OK) return s;
  // A target that appeared since its test is never replaced: -11, as if
  // the test had found it.
  if (j.move()) {
    const int r = fs_file_move(j.path_from.c_str(), j.path_to.c_str(), j.owner);
    return r == FS_FILE_EXISTS ? FS_FILE_EXISTS : r < 0 ? FS_RESOURCE_ERROR : FS_OK;
  }
  const std::int32_t size = j.res->size;
  const int r = fs_file_copy(j.path_from.c_str(), j.path_to.c_str(), j.owner, &j.res->size);
  if (r < 0) {
    j.res->size = size;  // a copy that failed has no size to report
    return r == FS_FILE_EXISTS ? FS_FILE_EXISTS : FS_RESOURCE_ERROR;
  }
  return FS_OK;
}

// The target here, asked by the source's server: it sends the file to us.
Status_code ReceiveHere(Job& j) {
  if (Status_code s = CreateTarget(j); s != FS_OK) return s;
  fs_log("SEND to me\n");
  j.res->stat = FS_SEND_TO_ME;
  if (fs_send_res(j.conn, j.res) != 0) return FS_NETWORK_ERROR;
  int r = fs_filerecv(j.conn, j.part.c_str(), j.owner);
  return r < 0 ? static_cast<Status_code>(r) : PlaceTarget(j);
}

// The source here, asked by the target's server: we send it the file. No word
// comes back after the last packet, so the source of a move stays: the
// target's server removes it once it holds the file.
Status_code SendFromHere(Job& j) {
  if (Status_code s = SourceTest(j); s != FS_OK) return s;
  if (Status_code s = HoldSource(j); s != FS_OK) return s;
  fs_log("RECV from me\n");
  j.res->stat = FS_RECV_FROM_ME;
  if (fs_send_res(j.conn, j.res) != 0) return FS_NETWORK_ERROR;
  if (fs_filesend(j.conn, j.path_from.c_str(), &j.res->size) < 0) return FS_NETWORK_ERROR;
  return FS_OK;
}

// The source here: pass the request to the target's server, which asks for
// the file.
Status_code SendToTarget(Job& j) {
  if (Status_code s = SourceTest(j); s != FS_OK) return s;
  if (Status_code s = HoldSource(j); s != FS_OK) return s;
  return Forward(j, j.req->fs_to, j.path_from.c_str());
}

// The target here: create it and have the source's server send the file. A
// move then removes its source, once the target holds the file.
Status_code FetchFromSource(Job& j) {
  if (Status_code s = CreateTarget(j); s != FS_OK) return s;
  Status_code stat = Forward(j, j.req->fs_from, j.part.c_str());
  if (stat == FS_OK) stat = PlaceTarget(j);
  if (!j.move() || stat != FS_OK || j.req->type_from == FS_OBJ_COOKIE_LIST) return stat;
  const std::int32_t size = j.res->size;
  int r = fs_delete(j.req->service, j.req->fs_from, j.req->type_from, j.req->obj_from);
  j.res->size = size;
  if (r == FS_OK) return FS_OK;
  fs_log("source of move not removed (%d)\n", r);
  // Unless the source is known to be still there, the target is the only
  // copy left: keep it.
  if (r != FS_CANNOT_DELETE) j.created = false;
  return FS_CANNOT_DELETE;
}

// Neither object here: pass the request on to the target's server.
Status_code PassOn(Job& j) { return Forward(j, j.req->fs_to, nullptr); }

struct CaseRow {
  const char* trace;
  bool (*applies)(const Job&);
  Status_code (*run)(Job&);
};

// The first row whose condition holds decides; R is the host that sent the
// request.
const CaseRow kCaseTable[] = {
    {"OPTIMISATION\n", [](const Job& j) { return j.from_here && j.to_here; }, LocalCopyOrMove},
    {"CASE 5\n", [](const Job& j) { return j.to_here && SameHost(j.req->request_from, j.req->fs_from); },
     ReceiveHere},
    {"CASE 3\n", [](const Job& j) { return j.from_here && SameHost(j.req->request_from, j.req->fs_to); },
     SendFromHere},
    {"CASE 4\n", [](const Job& j) { return j.from_here; }, SendToTarget},
    {"CASE 2\n", [](const Job& j) { return j.to_here; }, FetchFromSource},
    {"CASE 1\n", [](const Job&) { return true; }, PassOn},
};

// ---- end of the case table -----------------------------------------------------

Status_code CopyOrMove(Job& j) {
  fs_log("FSOPCOPY from %s to %s\n", fs_trace_text(j.req->fs_from).c_str(), fs_trace_text(j.req->fs_to).c_str());
  for (const CaseRow& row : kCaseTable) {
    if (!row.applies(j)) continue;
    fs_log("%s", row.trace);
    return row.run(j);
  }
  return FS_INTERNAL_ERROR;  // the last row always applies
}

Status_code ExistsOrDelete(Job& j) {
  fs_log("EXISTS|DELETE path_from=%s fs_from=%s\n",
         j.have_from ? fs_trace_text(j.path_from.c_str()).c_str() : "(remote)",
         fs_trace_text(j.req->fs_from).c_str());
  if (!j.from_here) return Forward(j, j.req->fs_from, nullptr);
  const int exists = fs_file_exist(j.path_from.c_str());
  Status_code stat;
  if (j.req->req == FSOPEXISTS) {
    stat = exists == 1 ? FS_OK : exists == 0 ? FS_FILE_NOT_EXIST : FS_RESOURCE_ERROR;
    fs_log("FSOPEXISTS %d\n", stat);
  } else {
    stat = exists != 1 ? FS_FILE_NOT_EXIST : fs_file_delete(j.path_from.c_str()) == 0 ? FS_OK : FS_CANNOT_DELETE;
    fs_log("FSOPDELETE %d\n", stat);
  }
  return stat;
}

// Removes a generated cookie list whatever happened and lets go of a held
// source; after a failure, what the handler made for the target: the part
// and the target it put in place. Directories made for the target stay: an
// empty level harms nothing, and another request may be about to use it.
void CleanUp(const Job& j) {
  if (j.have_from && j.req->type_from == FS_OBJ_COOKIE_LIST) fs_remove_cookie_list();
  if (j.source_fd >= 0) {
    fs_forget_source();
    close(j.source_fd);
  }
  if (!j.part.empty()) fs_drop_part(j.part.c_str());
  if (j.res->stat == FS_OK) return;
  // Only the file it placed: another request may have put its own there
  // since.
  if (j.have_to && j.created) fs_file_delete_same(j.path_to.c_str(), j.placed);
}

}  // namespace

const char* fs_get_path(int type, const char* object) {
  fs_log(">fs_get_path: objtype=%d obj=%s\n", type, fs_trace_text(object).c_str());
  const char* path = nullptr;
  if (type == FS_OBJ_COOKIE_LIST) {
    path = fs_create_cookie_list();
  } else if (object != nullptr && object[0] != '\0') {
    if (type == FS_OBJ_PATH) {
      path = object;
    } else if (type == FS_OBJ_COOKIE) {
      path = fs_cookie_to_file(object);
    }
  }
  fs_log("<fs_get_path: ret=%s\n", path == nullptr ? "NULL" : fs_trace_text(path).c_str());
  return path;
}

int fs_handle_request(Request* req, Response* res, Xdr_object* conn) {
  fs_log(">handle_request:\n");
  fs_print_req(req);
  Job j(req, res, conn);
  fs_log("curr_host = %s\n", j.curr.c_str());
  Status_code stat = CheckRequest(req);
  if (stat == FS_OK) stat = ResolvePaths(j);
  if (stat != FS_OK) {
    res->stat = stat;
  } else if (req->req == FSOPEXISTS || req->req == FSOPDELETE) {
    res->stat = ExistsOrDelete(j);
  } else if (req->req == FSOPCOPY || req->req == FSOPMOVE) {
    res->stat = CopyOrMove(j);
  }
  // Any other request code: the Response stays as the caller set it.
  CleanUp(j);
  fs_log("<Exit handle_request: res->stat=%d\n", res->stat);
  return res->stat;
}
