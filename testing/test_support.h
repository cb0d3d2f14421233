// Fixtures shared by the unit tests: a scoped temporary directory, whole-file
// reads and writes, and running a built program with a given standard input
// while capturing its standard output, standard error and exit status.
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

// The process ids of the children of a process (zombies too, when asked).
std::vector<int> ChildrenOf(int parent, bool zombies_only = false);

}  // namespace kvwtest

#endif  // KVW_TESTING_TEST_SUPPORT_H
