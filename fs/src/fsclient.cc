#include "fsclient.h"

#include "fs_util.h"

// ---- Status texts, request dump and record exchange --------------------------

namespace {

// What the dump shows in place of an authenticator.
constexpr const char* kAuthMaskSet = "********";
constexpr const char* kAuthMaskEmpty = "(none)";

const char* text_or_empty(const char* s) { return s != nullptr ? s : ""; }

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
  fs_log("request_from   %s\n", text_or_empty(req->request_from));
  fs_log("datetime       %ld\n", static_cast<long>(req->datetime));
  fs_log("authentication %s\n",
         req->auth != nullptr && req->auth[0] != '\0' ? kAuthMaskSet : kAuthMaskEmpty);
  fs_log("compress       %d\n", req->compress);
  fs_log("fs_from        %s\n", text_or_empty(req->fs_from));
  fs_log("type_from      %d\n", req->type_from);
  fs_log("obj_from       %s\n", text_or_empty(req->obj_from));
  fs_log("fs_to          %s\n", text_or_empty(req->fs_to));
  fs_log("type_to        %d\n", req->type_to);
  fs_log("obj_to         %s\n", text_or_empty(req->obj_to));
  fs_log("<fs_print_req\n");
  return 0;
}

int fs_send_res(Xdr_object* obj, Response* res) {
  return xdrobj_xdr(obj, reinterpret_cast<xdrproc_t>(xdr_Response), res, 0);
}

int fs_recv_res(Xdr_object* obj, Response* res) {
  return xdrobj_xdr(obj, reinterpret_cast<xdrproc_t>(xdr_Response), res, 1);
}

int fs_send_req(Xdr_object* obj, Request* req) {
  return xdrobj_xdr(obj, reinterpret_cast<xdrproc_t>(xdr_Request), req, 0);
}

int fs_recv_req(Xdr_object* obj, Request* req) {
  return xdrobj_xdr(obj, reinterpret_cast<xdrproc_t>(xdr_Request), req, 1);
}

// ---- end of status texts, request dump and record exchange -------------------
