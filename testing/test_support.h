// Fixtures shared by the unit tests: a scoped temporary directory, whole-file
// reads and writes, running a built program with a given standard input
// while capturing its standard output, standard error and exit status, and
// the one way a test gives up when it cannot get what it needs.
#ifndef KVW_TESTING_TEST_SUPPORT_H
#define KVW_TESTING_TEST_SUPPORT_H

#include <map>
#include <string>
#include <vector>

namespace kvwtest {

// A fresh directory under $TMPDIR (else /tmp), removed with all its contents
// when the object goes out of scope.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string Join(const std::string& name) const;

 private:
  std::string path_;
};

// Returns the whole contents of the file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

// Writes data to the file, creating or truncating it. Returns false on failure.
bool WriteFile(const std::string& path, const std::string& data);

// Removes a tree; a missing path is no error.
void RemoveTree(const std::string& path);

struct ProgramResult {
  std::string out;   // everything written to standard output
  std::string err;   // everything written to standard error
  int status = -1;   // exit status, or 128 + signal number when killed
};

// Runs argv[0] (a path) with the given standard input. extra_env entries are
// set in the child's environment on top of the current one; a value of
// "\x01unset" removes the variable.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::string& input = "",
                         const std::map<std::string, std::string>& extra_env = {});

// The path of a built program by name, from the build's program folder.
std::string ProgramPath(const std::string& name);

// The environment variable under which nothing may be skipped (CI sets it to
// 1): a test that cannot get its component then fails, saying why.
inline constexpr const char* kNoSkipVariable = "KVW_NO_SKIP";

// True when kNoSkipVariable is set to a non-empty value other than "0".
bool SkipsFail();

// The process ids of the children of a process (zombies too, when asked).
std::vector<int> ChildrenOf(int parent, bool zombies_only = false);

// Returns a TCP port of the loopback address that nothing uses now (bound,
// then released), or 0 when none can be had.
int FreeLoopbackPort();

// Called first in a forked child that serves or waits for the test: the
// child is killed when the test process ends, so that a test that crashes
// leaves no process holding the test runner's output open.
void EndWithParent();

}  // namespace kvwtest

// In a test body (or SetUp): gives up on a test that cannot get what it needs
// (a PostgreSQL cluster, test hosts, namespaces, a built program): skips with
// the reason, or, under KVW_NO_SKIP, fails with it. Returns from the function.
#define KVW_SKIP_OR_FAIL(why)                                                      \
  do {                                                                             \
    if (::kvwtest::SkipsFail())                                                    \
      GTEST_FAIL() << "cannot run here, and KVW_NO_SKIP forbids skipping: " << (why); \
    else                                                                           \
      GTEST_SKIP() << (why);                                                       \
  } while (0)

#endif  // KVW_TESTING_TEST_SUPPORT_H
