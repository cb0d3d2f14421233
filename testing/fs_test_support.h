// Fixtures for the file store library's tests: reading back this process's
// own lines of the shared library trace file, and running a piece of a test
// in a child process, optionally with a private /tmp (its own mount namespace)
// so that the fixed trace path can be made missing, unwritable or a link.
#ifndef KVW_TESTING_FS_TEST_SUPPORT_H
#define KVW_TESTING_FS_TEST_SUPPORT_H

#include <functional>
#include <string>
#include <vector>

namespace kvwtest {

// Marks the end of /tmp/dbg now; Lines() returns the lines that this process
// (by its pid prefix) appended after the mark, without their newlines.
class FsTraceReader {
 public:
  FsTraceReader();
  std::vector<std::string> Lines() const;
  // The lines with their "%6d " pid prefix removed.
  std::vector<std::string> Messages() const;

 private:
  long long start_;
};

// Runs body in a forked child and returns its exit status (body's result), or
// 128 + signal when it was killed, or -1 when the child could not be made.
// With private_tmp the child first enters a mount namespace of its own (and a
// user namespace when not root) with an empty tmpfs on /tmp, in which only the
// source and build trees and $TMPDIR stay reachable when they lie under /tmp;
// when that cannot be had the child exits with 77.
int RunInChild(const std::function<int()>& body, bool private_tmp = false);

// True when RunInChild(..., true) can give a private /tmp on this machine.
bool PrivateTmpAvailable();

}  // namespace kvwtest

#endif  // KVW_TESTING_FS_TEST_SUPPORT_H
