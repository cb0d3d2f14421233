// Start-up pieces of the consistency check tool: database connection,
// service name and temporary names.
#include "xck_init.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "ini.h"
#include "log.h"
#include "sql_ora.h"
#include "xck_reason.h"

namespace {

// Size of the buffers that the ini lookups fill.
constexpr int kIniBufferSize = 80;

// The directory that the temporary names lie in.
std::string TempDirectory() {
  const char* dir = getenv("TMPDIR");
  struct stat st;
  // The null and empty tests must precede stat. A TMPDIR that names a plain file or a missing path
  // falls through to /tmp.
  if (dir != nullptr && dir[0] != '\0' && stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) {
    return dir;
  }
  return "/tmp";
}

}  // namespace

// Reads the connect string into a local buffer and passes it to sql_Init. Neither failure returns
// early, so the buffer is wiped on every path.
int xck_Init() {
  _DBGLog("> xck_Init");
  int result = 0;
  char connect[kIniBufferSize] = "";
  ini_SetEnvVarName("KVWSERVER");
  if (ini_KVWGetStr("RDBMS", "DatabaseId", connect) != 0) {
    ERRLog("Could not get RDBMS Identification");
    xck_Reason("%s", ini_ErrorText());
    result = -1;
  } else {
    int status = sql_Init(connect);
    if (status != 0) {
      ERRLog("sql_Init failed, status = %d, sqlcode = %d", status, sql_Sqlcode());
      xck_Reason("Cannot connect to database %s: %s", sql_DatabaseName(), sql_ErrorText());
      result = status;
    }
  }
  // The connect string holds the account's password: wipe the copy.
  explicit_bzero(connect, sizeof connect);
  _DBGLog("< xck_Init");
  return result;
}

void xck_DeInit() {
  _DBGLog("> xck_DeInit");
  _DBGLog("< xck_DeInit");
}

int xck_getFileStoreService(const char* /*store_name*/, char* service) {
  _DBGLog("> xck_getFileStoreServiceName");
  int result = -1;
  // The setting is read into a local buffer and copied at the very end, which is what leaves
  // service unchanged on failure.
  char value[kIniBufferSize] = "";
  ini_SetEnvVarName("KVWSERVER");
  if (ini_KVWGetStr("FileServer", "Service", value) != 0) {
    ERRLog("Could not get FileServer service name from $KVWSERVER");
    xck_Reason("%s", ini_ErrorText());
  } else if (strlen(value) > XCK_SERVICE_SIZE - 1) {
    // Reached from 65 characters on; a name of 64 plus its terminator exactly fills service.
    ERRLog("FileServer service name from $KVWSERVER is longer than %d characters",
           XCK_SERVICE_SIZE - 1);
    // getenv may return null, which must not reach a %s, hence the empty text in its place.
    const char* ini = getenv("KVWSERVER");
    xck_Reason("Setting Service in section [FileServer] of ini file %s is longer than %d "
               "characters", ini ? ini : "", XCK_SERVICE_SIZE - 1);
  } else {
    memcpy(service, value, strlen(value) + 1);
    result = 0;
  }
  _DBGLog("< xck_getFileStoreServiceName");
  return result;
}

std::string xck_MakeTempName(const char* prefix) {
  std::string templ = TempDirectory() + "/" + prefix + "XXXXXX";
  // mkstemp replaces the six X characters in place, so it needs a writable, terminated copy:
  // prefix "rel" under /tmp gives "/tmp/relXXXXXX" going in and the final name coming out.
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  int fd = mkstemp(buffer.data());
  if (fd < 0) {
    // Saved before TempDirectory is called again for the message, since its stat can change errno.
    int make_errno = errno;
    xck_Reason("Cannot create a temporary file in %s: %s", TempDirectory().c_str(),
               strerror(make_errno));
    return "";
  }
  // Only the name is needed from here on; the empty file stays behind to hold it.
  close(fd);
  return std::string(buffer.data());
}
