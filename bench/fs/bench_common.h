// Helpers of the file store benchmarks: a private /tmp for the library trace,
// test files, a clock, and the peak memory of a process.
#ifndef KVW_BENCH_FS_COMMON_H
#define KVW_BENCH_FS_COMMON_H

#include <string>

namespace fsbench {

// Moves this process into a mount namespace of its own with an empty tmpfs on
// /tmp, so the library trace of a benchmark run does not grow the shared
// /tmp/dbg. Returns false (and changes nothing) when that is not allowed.
bool PrivateTrace();

// Writes a file of the given size with varying bytes. Returns false on failure.
bool MakeFile(const std::string& path, long long bytes);

// Seconds on a monotonic clock.
double Now();

// Peak resident memory of this process in KiB.
long PeakKiB();

// Reads a whole file once, so that every contestant starts from the cache.
void Warm(const std::string& path);

// True when the two files have the same contents.
bool SameFiles(const std::string& a, const std::string& b);

}  // namespace fsbench

#endif  // KVW_BENCH_FS_COMMON_H
