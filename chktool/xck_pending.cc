// Stand-ins for the steps that need the file store library's client
// operations, while the library does not offer them yet: each fails with a
// trace line saying so.
#include "log.h"
#include "xck_fix.h"
#include "xck_lists.h"

int xck_getFileStoreCookieList(const char*, const char*, const char*) {
  _DBGLog("> xck_getFileStoreCookieList");
  _DBGLog("xck_getFileStoreCookieList is not built: no file store client operations");
  _DBGLog("< xck_getFileStoreCookieList, %d", -1);
  return -1;
}

int xck_RecoverFileStoreCookie(const char*, const char*, const char*) {
  _DBGLog("xck_RecoverFileStoreCookie is not built: no file store client operations");
  return -1;
}

int xck_MoveFile(const char*, const char*, const char*, const char*) {
  _DBGLog("xck_MoveFile is not built: no file store client operations");
  return -1;
}
