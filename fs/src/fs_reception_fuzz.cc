// Receives arbitrary bytes as the packet stream of one file, as a file
// server does after it answered 10, into a file of a scratch directory, and
// checks the reception against the rules read off the same bytes: packets
// numbered 1, 2, ... that all carry the count of the first (1 or more), the
// stream no shorter than that count. A reception that succeeds must have
// written exactly the packets' data; one that fails must leave no file.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fs.h"
#include "fsclient.h"
#include "fs_part.h"
#include "fs_transfer.h"
#include "fs_util.h"
#include "xdrobj.h"

namespace {

// What the bytes must give: the file's contents, or false when they break
// a rule.
bool Expected(const uint8_t* data, size_t size, std::string* file) {
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char*>(const_cast<uint8_t*>(data)), static_cast<u_int>(size), XDR_DECODE);
  bool ok = true;
  std::int64_t count = 0;
  for (std::int64_t no = 1; ok; ++no) {
    Data_packet p{};
    ok = xdr_Data_packet(&x, &p) && p.pkt_no == no && (no > 1 || p.pkt_count >= 1) &&
         (no == 1 || p.pkt_count == count);
    if (ok) {
      if (no == 1) count = p.pkt_count;
      file->append(p.data.data_val, p.data.data_len);
    }
    xdr_free(xdr_Data_packet_proc, reinterpret_cast<char*>(&p));
    if (ok && no == count) break;
  }
  xdr_destroy(&x);
  return ok;
}

std::string Scratch() {
  static std::string dir;
  if (dir.empty()) {
    char tmpl[] = "/tmp/fs_reception_fuzz.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    dir = tmpl;
    atexit([] {
      unlink((dir + "/dbg").c_str());
      rmdir(dir.c_str());
    });
  }
  return dir;
}

// The library trace of every reception would fill /tmp/dbg: where a mount
// namespace of its own can be had, the trace goes to a scratch file instead,
// which is emptied now and then.
std::string sTrace;

void PrivateTrace() {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
  const std::string trace = Scratch() + "/dbg";
  int a = open(trace.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  int b = open(FS_TRACE_FILE, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (a >= 0 && b >= 0 && mount(trace.c_str(), FS_TRACE_FILE, nullptr, MS_BIND, nullptr) == 0) sTrace = trace;
  if (a >= 0) close(a);
  if (b >= 0) close(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static unsigned runs = 0;
  if (runs++ == 0) PrivateTrace();
  if (!sTrace.empty() && runs % 1024 == 0) truncate(sTrace.c_str(), 0);
  int fd = memfd_create("stream", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
  lseek(fd, 0, SEEK_SET);
  const std::string target = Scratch() + "/target";
  std::string part;
  if (fs_create_part(target.c_str(), &part) != 0) abort();
  Xdr_object* conn = xdrobj_init(nullptr, "", fd);
  if (conn == nullptr) abort();
  int result = fs_filerecv(conn, part.c_str(), -1);
  xdrobj_end(conn);

  std::string want;
  const bool valid = Expected(data, size, &want);
  struct stat st;
  const bool present = stat(part.c_str(), &st) == 0;
  if (valid != (result == 0)) abort();
  if (result != 0 && present) abort();
  if (result == 0) {
    FILE* f = fopen(part.c_str(), "rb");
    std::string got;
    char buf[4096];
    size_t n;
    while (f != nullptr && (n = fread(buf, 1, sizeof buf, f)) > 0) got.append(buf, n);
    if (f != nullptr) fclose(f);
    if (got != want) abort();
  }
  fs_drop_part(part.c_str());
  return 0;
}
