// The run of storecheck: command line, steps, summary lines and clean-up.
#include "xck_run.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "log.h"
#include "xck_compare.h"
#include "xck_init.h"
#include "xck_reason.h"
#include "xck_rellist.h"
#include "xck_storelist.h"

// Turns the command line into a check of one store and prints its progress. xck_Run reads the
// options and passes the store name and safe directory to CheckStore, which connects, makes two
// temporary files, fills them with the store's and the database's cookies and has them compared.
// The order matters, as each step uses what the earlier ones produced. This flag is set by -v and
// makes CheckStore print the list names and safe directory.
char DebugRun = 0;

namespace {

const char kUsageLine[] = "Usage: %s [-v] [-FIX] <filestore name> [<safe directory path>]\n";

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

// Exit statuses of the run.
constexpr int kCompared = 0;    // the comparison ran to its end, differences or not
constexpr int kStepFailed = 1;  // a step failed (the store was not checked), or the
                                // report could not be written
constexpr int kUsage = 2;       // the usage line was printed

// Ends a failed step: writes its reason on standard error as one line, after
// standard output so far (the two may share a terminal or a file), and
// returns the exit status of a failed step.
int StepFailed(const char* fallback) {
  fflush(stdout);
  fprintf(stderr, "%s\n", xck_TakeReason(fallback).c_str());
  return kStepFailed;
}

// Steps 5 to 10 of the run, from the store name on; returns the exit status
// when a step fails or the comparison is done.
int CheckStore(char corrective, const char* store_name, const char* safe_dir) {
  printf("Begining diagnostic checks\n");
  if (xck_Init() != 0) return StepFailed("Cannot connect to the database");

  TempNames names;
  names.relational = xck_MakeTempName("RLN");
  if (!names.relational.empty()) names.filestore = xck_MakeTempName("FLN");
  if (names.relational.empty() || names.filestore.empty()) {
    printf("Unable to allocate space for temporary file name\n");
    return StepFailed("Cannot create a temporary file");
  }

  char service[XCK_SERVICE_SIZE] = "";
  if (xck_getFileStoreService(store_name, service) != 0) {
    printf("Unable to determine Filestore service.\n");
    printf("Check the $%s[%s]Service entry\n", "KVWSERVER", "FileServer");
    return StepFailed("Cannot read the file server's service name");
  }

  if (xck_getFileStoreCookieList(store_name, service, names.filestore.c_str()) != 0) {
    printf("Unable to get Filestore Cookie List\n");
    return StepFailed("Cannot make the file store list");
  }
  if (xck_getRelationalCookieList(store_name, service, names.relational.c_str()) != 0) {
    printf("Unable to get Relational Cookie List\n");
    return StepFailed("Cannot make the relational list");
  }
  if (DebugRun) {
    printf("File store list, file name [%s]\n", names.filestore.c_str());
    printf("Relational list, file name [%s]\n", names.relational.c_str());
  }

  if (safe_dir != nullptr) {
    if (DebugRun) printf("Safe directory = [%s]\n", safe_dir);
  } else if (corrective) {
    printf("Safe directory is required for corrective mode\n");
    return StepFailed("No safe directory given: -FIX needs one after the filestore name");
  }
  if (xck_PerformCompare(names.relational.c_str(), names.filestore.c_str(), corrective,
                         corrective ? safe_dir : nullptr, store_name, service) != 0) {
    printf("Failed to successfully check file system consistency\n");
    return StepFailed("Cannot compare the two lists");
  }
  printf("Diagnostic checks successfully complete\n\n");
  return kCompared;
}

}  // namespace

int xck_Run(int argc, char** argv) {
  KVWLogFileName("/tmp/storecheck.log");
  const char* program = (argc > 0 && argv[0] != nullptr) ? argv[0] : "storecheck";
  int status = kUsage;
  if (argc < 2) {
    printf(kUsageLine, program);
  } else {
    KVWLog_SetProcName(program);
    printf("\nVantorel Consistency Check Tool\n");
    int next = 1;
    char corrective = 0;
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
    if (next >= argc) {
      printf(kUsageLine, program);
    } else {
      status = CheckStore(corrective, argv[next], next + 1 < argc ? argv[next + 1] : nullptr);
    }
  }
  xck_DeInit();
  printf("Exiting\n");
  // A report that did not reach its reader (a full disk) is no check that
  // ran to its end.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    if (status == kCompared) {
      fprintf(stderr, "Could not write the report to standard output\n");
      status = kStepFailed;
    }
  }
  return status;
}
