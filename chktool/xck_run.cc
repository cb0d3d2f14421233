// The run of storecheck: command line, steps, summary lines and clean-up.
#include "xck_run.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "log.h"
#include "xck_compare.h"
#include "xck_init.h"
#include "xck_rellist.h"
#include "xck_storelist.h"

// Turns the command line into a check of one store and prints its progress. xck_Run reads the
// options and passes the store name and safe directory to CheckStore, which connects, makes two
// temporary files, fills them with the store's and the database's cookies and has them compared.
// The order matters, as each step uses what the earlier ones produced. This flag is set by -v and
// makes CheckStore print the list names and safe directory.
char DebugRun = 0;

namespace {

const char kUsage[] = "Usage: %s [-v] [-FIX] <filestore name> [<safe directory path>]\n";

// The temporary names of a run: each file that was made is removed when the
// run ends, on every path.
struct TempNames {
  std::string relational;  // "RLN" name
  std::string filestore;   // "FLN" name
  ~TempNames() {
    // An empty name means that no file was made, so there is nothing to remove.
    if (!relational.empty()) unlink(relational.c_str());
    if (!filestore.empty()) unlink(filestore.c_str());
  }
};

// Steps 5 to 10 of the run, from the store name on; returns when a step fails
// or the comparison is done.
void CheckStore(char corrective, const char* store_name, const char* safe_dir) {
  printf("Begining diagnostic checks\n");
  if (xck_Init() != 0) return;

  // Declared before the first return that can follow a created file, so its destructor covers them
  // all, even when only the first name could be made.
  TempNames names;
  names.relational = xck_MakeTempName("RLN");
  if (!names.relational.empty()) names.filestore = xck_MakeTempName("FLN");
  if (names.relational.empty() || names.filestore.empty()) {
    printf("Unable to allocate space for temporary file name\n");
    return;
  }

  char service[XCK_SERVICE_SIZE] = "";
  if (xck_getFileStoreService(store_name, service) != 0) {
    printf("Unable to determine Filestore service.\n");
    printf("Check the $%s[%s]Service entry\n", "KVWSERVER", "FileServer");
    return;
  }

  if (xck_getFileStoreCookieList(store_name, service, names.filestore.c_str()) != 0) {
    printf("Unable to get Filestore Cookie List\n");
    return;
  }
  if (xck_getRelationalCookieList(store_name, service, names.relational.c_str()) != 0) {
    printf("Unable to get Relational Cookie List\n");
    return;
  }
  if (DebugRun) {
    printf("File store list, file name [%s]\n", names.filestore.c_str());
    printf("Relational list, file name [%s]\n", names.relational.c_str());
  }

  // A safe directory given without -FIX is accepted but not passed on. With -FIX, a missing one
  // stops the run before any repair.
  if (safe_dir != nullptr) {
    if (DebugRun) printf("Safe directory = [%s]\n", safe_dir);
  } else if (corrective) {
    printf("Safe directory is required for corrective mode\n");
    return;
  }
  if (xck_PerformCompare(names.relational.c_str(), names.filestore.c_str(), corrective,
                         corrective ? safe_dir : nullptr, store_name, service) != 0) {
    printf("Failed to successfully check file system consistency\n");
  } else {
    printf("Diagnostic checks successfully complete\n\n");
  }
}

}  // namespace

// Returns 0 on every path, so the outcome of a check shows only in the printed lines and the log.
int xck_Run(int argc, char** argv) {
  KVWLogFileName("/tmp/storecheck.log");
  const char* program = (argc > 0 && argv[0] != nullptr) ? argv[0] : "storecheck";
  if (argc < 2) {
    printf(kUsage, program);
  } else {
    KVWLog_SetProcName(program);
    printf("\nVantorel Consistency Check Tool\n");
    int next = 1;
    char corrective = 0;
    // The options are positional: -v is looked for only first and -FIX only next. For "-v -FIX S1
    // /safe", next goes from 1 to 3, so argv[3] is the store and argv[4] the safe directory.
    if (strcmp(argv[next], "-v") == 0) {
      DebugRun = 1;
      printf("Additional information will be output to the screen\n");
      ++next;
    }
    if (next < argc && strcmp(argv[next], "-FIX") == 0) {
      corrective = 1;
      printf("Running in corrective mode\n");
      ++next;
    }
    // Reached when only options were given, for example "-FIX" alone, where next is 2 and argc is
    // 2.
    if (next >= argc) {
      printf(kUsage, program);
    } else {
      CheckStore(corrective, argv[next], next + 1 < argc ? argv[next + 1] : nullptr);
    }
  }
  xck_DeInit();
  printf("Exiting\n");
  fflush(stdout);
  return 0;
}
