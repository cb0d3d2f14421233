// The request handler of a file server.
#include "fs_handler.h"

#include <cstdint>
#include <string>

#include "fs_lib.h"
#include "fs_util.h"
#include "fsclient.h"

namespace {

// A host name of the request that names this host; an empty one never does.
bool SameHost(const char* a, const char* b) {
  return a != nullptr && b != nullptr && a[0] != '\0' && b[0] != '\0' && fs_host_compare(a, b) == 0;
}

// Target test: the target must not exist yet.
Status_code TargetTest(const std::string& path_to) {
  switch (fs_file_exist(path_to.c_str())) {
    case 0:
      return FS_OK;
    case 1:
      return FS_FILE_EXISTS;
    default:
      return FS_CANNOT_WRITE;
  }
}

// Passes the request on to host; the exchange sends or receives the file at
// local_path when the next server asks for it.
void Forward(Request* req, Response* res, const char* host, const char* local_path,
             const std::string& curr) {
  fs_log("Remote Request\n");
  Request next = *req;
  fs_client(&next, res, host, local_path, curr.c_str());
  fs_log("finished Remote Request\n");
}

// Prepares and creates the empty target; sets *created once it exists.
Status_code CreateTarget(const std::string& path_to, bool* created) {
  Status_code stat = TargetTest(path_to);
  if (stat != FS_OK) return stat;
  if (fs_prepare_path(path_to.c_str()) < 0) return FS_CANNOT_WRITE;
  if (fs_create_file(path_to.c_str()) != 0) return FS_CANNOT_WRITE;
  *created = true;
  return FS_OK;
}

}  // namespace

const char* fs_get_path(int type, const char* object) {
  fs_log(">fs_get_path: objtype=%d obj=%s\n", type, object == nullptr ? "" : object);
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
  fs_log("<fs_get_path: ret=%s\n", path == nullptr ? "NULL" : path);
  return path;
}

int fs_handle_request(Request* req, Response* res, Xdr_object* conn) {
  fs_log(">handle_request:\n");
  fs_print_req(req);
  const std::string curr = get_host_name();
  fs_log("curr_host = %s\n", curr.c_str());
  std::string path_from, path_to;
  bool have_from = false, have_to = false, created = false;

  do {
    if (fs_check_datetime(req->datetime) != 0) {
      res->stat = FS_OUT_OF_DATE;
      break;
    }
    if (fs_check_authentication(req) != 0) {
      res->stat = FS_NO_AUTH;
      break;
    }
    const bool from_here = SameHost(curr.c_str(), req->fs_from);
    const bool to_here = SameHost(curr.c_str(), req->fs_to);
    if (from_here) {
      const char* p = fs_get_path(req->type_from, req->obj_from);
      if (p == nullptr) {
        res->stat = FS_SYSTEM_CONFIG;
        break;
      }
      path_from = p;
      have_from = true;
    }
    if (to_here) {
      // A cookie list is a source only: it is never written as a target.
      const char* p = req->type_to == FS_OBJ_COOKIE_LIST ? nullptr : fs_get_path(req->type_to, req->obj_to);
      if (p == nullptr) {
        res->stat = FS_SYSTEM_CONFIG;
        break;
      }
      path_to = p;
      have_to = true;
    }
    const std::int32_t owner = req->type_to == FS_OBJ_COOKIE ? -1 : req->uid;

    if (req->req == FSOPEXISTS || req->req == FSOPDELETE) {
      fs_log("EXISTS|DELETE path_from=%s fs_from=%s\n", have_from ? path_from.c_str() : "(remote)",
             req->fs_from);
      if (!from_here) {
        Forward(req, res, req->fs_from, nullptr, curr);
      } else if (req->req == FSOPEXISTS) {
        int e = fs_file_exist(path_from.c_str());
        res->stat = e == 1 ? FS_OK : e == 0 ? FS_FILE_NOT_EXIST : FS_RESOURCE_ERROR;
        fs_log("FSOPEXISTS %d\n", res->stat);
      } else {
        if (fs_file_exist(path_from.c_str()) == 1) {
          res->stat = fs_file_delete(path_from.c_str()) == 0 ? FS_OK : FS_CANNOT_DELETE;
        } else {
          res->stat = FS_FILE_NOT_EXIST;
        }
        fs_log("FSOPDELETE %d\n", res->stat);
      }
      break;
    }
    if (req->req != FSOPCOPY && req->req != FSOPMOVE) break;

    const bool move = req->req == FSOPMOVE;
    fs_log("FSOPCOPY from %s to %s\n", req->fs_from, req->fs_to);
    if (from_here && to_here) {
      fs_log("OPTIMISATION\n");
      if (fs_file_exist(path_from.c_str()) != 1) {
        res->stat = FS_FILE_NOT_EXIST;
      } else if ((res->stat = TargetTest(path_to)) != FS_OK) {
      } else if (fs_prepare_path(path_to.c_str()) < 0) {
        res->stat = FS_CANNOT_WRITE;
      } else if (move) {
        res->stat = fs_file_move(path_from.c_str(), path_to.c_str(), owner) < 0 ? FS_RESOURCE_ERROR : FS_OK;
      } else {
        res->stat = fs_file_copy(path_from.c_str(), path_to.c_str(), owner, &res->size) < 0
                        ? FS_RESOURCE_ERROR
                        : FS_OK;
      }
    } else if (to_here && SameHost(req->request_from, req->fs_from)) {
      fs_log("CASE 5\n");
      if ((res->stat = CreateTarget(path_to, &created)) != FS_OK) break;
      fs_log("SEND to me\n");
      res->stat = FS_SEND_TO_ME;
      if (fs_send_res(conn, res) != 0) {
        res->stat = FS_NETWORK_ERROR;
        break;
      }
      int r = fs_filerecv(conn, path_to.c_str(), owner);
      res->stat = r < 0 ? static_cast<Status_code>(r) : FS_OK;
    } else if (from_here && SameHost(req->request_from, req->fs_to)) {
      fs_log("CASE 3\n");
      if (fs_file_exist(path_from.c_str()) != 1) {
        res->stat = FS_FILE_NOT_EXIST;
        break;
      }
      fs_log("RECV from me\n");
      res->stat = FS_RECV_FROM_ME;
      if (fs_send_res(conn, res) != 0) {
        res->stat = FS_NETWORK_ERROR;
        break;
      }
      if (fs_filesend(conn, path_from.c_str(), &res->size) < 0) {
        res->stat = FS_NETWORK_ERROR;
        break;
      }
      // No word comes back after the last packet: the source of a move is
      // removed by the target's server once it holds the file.
      res->stat = FS_OK;
    } else if (from_here) {
      fs_log("CASE 4\n");
      if (fs_file_exist(path_from.c_str()) != 1) {
        res->stat = FS_FILE_NOT_EXIST;
        break;
      }
      Forward(req, res, req->fs_to, path_from.c_str(), curr);
    } else if (to_here) {
      fs_log("CASE 2\n");
      if ((res->stat = CreateTarget(path_to, &created)) != FS_OK) break;
      Forward(req, res, req->fs_from, path_to.c_str(), curr);
      if (move && res->stat == FS_OK && req->type_from != FS_OBJ_COOKIE_LIST) {
        // The target holds the file: now the source may go.
        const std::int32_t size = res->size;
        int r = fs_delete(req->service, req->fs_from, req->type_from, req->obj_from);
        res->size = size;
        if (r != FS_OK) {
          fs_log("source of move not removed (%d)\n", r);
          res->stat = FS_CANNOT_DELETE;
          // Unless the source is known to be still there, the target is
          // the only copy left: keep it.
          if (r != FS_CANNOT_DELETE) created = false;
        }
      }
    } else {
      fs_log("CASE 1\n");
      Forward(req, res, req->fs_to, nullptr, curr);
    }
  } while (false);

  if (have_from && req->type_from == FS_OBJ_COOKIE_LIST) fs_file_delete(path_from.c_str());
  if (have_to && res->stat != FS_OK && created) fs_file_delete(path_to.c_str());
  fs_log("<Exit handle_request: res->stat=%d\n", res->stat);
  return res->stat;
}
