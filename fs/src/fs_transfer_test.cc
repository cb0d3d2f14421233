// Whole-file transfer between two processes over a socket pair.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fs.h"
#include "fs_test_support.h"
#include "fs_part.h"
#include "fs_transfer.h"
#include "fs_util.h"
#include "fsclient.h"
#include "test_support.h"
#include "xdrobj.h"

using kvwtest::FsTraceReader;
using kvwtest::ReadFile;
using kvwtest::ScopedTempDir;
using kvwtest::WriteFile;

namespace {

// Runs fn in a child process; Wait gives its exit status (128 + signal).
pid_t Fork(const std::function<int()>& fn) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    kvwtest::EndWithParent();
    int rc = fn();
    fflush(nullptr);
    _exit(rc);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Both ends of a connection; each process uses one.
struct Pair {
  Pair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv); }
  ~Pair() {
    for (int fd : sv)
      if (fd >= 0) close(fd);
  }
  // Takes one end into a connection object (the object owns it from then).
  Xdr_object* Take(int i) {
    Xdr_object* o = xdrobj_init(nullptr, nullptr, sv[i]);
    sv[i] = -1;
    return o;
  }
  // Closes the end that this process does not use.
  void Drop(int i) {
    close(sv[i]);
    sv[i] = -1;
  }
  int sv[2];
};

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

int CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (auto& l : lines) n += l.find(prefix) != std::string::npos ? 1 : 0;
  return n;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Sends a file with fs_filesend from a child; the child's status is 0 when
// it worked and reported the expected size, 1 for a wrong size, else -rc.
pid_t SendFile(Pair& p, const std::string& path, std::int32_t want_size) {
  return Fork([&p, path, want_size] {
    p.Drop(0);
    Xdr_object* o = p.Take(1);
    std::int32_t size = -99;
    int rc = fs_filesend(o, path.c_str(), &size);
    Response res{};
    // The receiver answers with a final reply, as a server does.
    if (rc == 0) fs_recv_res(o, &res);
    xdrobj_end(o);
    if (rc < 0) return -rc;
    return size == want_size ? 0 : 1;
  });
}

TEST(FsFileTransfer, FilesOfEverySizeArriveWhole) {
  static const struct {
    size_t size;
    int packets;
  } cases[] = {{0, 1}, {1, 1}, {8192, 1}, {8193, 2}, {3 * 8192 + 5, 4}, {1 << 20, 128}};
  for (const auto& c : cases) {
    ScopedTempDir dir;
    std::string src = dir.Join("src"), dst = dir.Join("dst");
    std::string data = Pattern(c.size, static_cast<unsigned>(c.size));
    ASSERT_TRUE(WriteFile(src, data));
    ASSERT_EQ(fs_create_file(dst.c_str()), 0);
    Pair p;
    pid_t pid = SendFile(p, src, static_cast<std::int32_t>(c.size));
    p.Drop(1);
    Xdr_object* o = p.Take(0);
    FsTraceReader trace;
    EXPECT_EQ(fs_filerecv(o, dst.c_str(), -1), 0) << c.size;
    auto m = trace.Messages();
    Response done{FS_OK, static_cast<std::int32_t>(c.size)};
    fs_send_res(o, &done);
    xdrobj_end(o);
    EXPECT_EQ(Wait(pid), 0) << c.size;
    EXPECT_EQ(ReadFile(dst), data) << c.size;
    EXPECT_EQ(CountPrefix(m, "pkt "), c.packets) << c.size;
    if (c.size == 0) {
      EXPECT_EQ(CountPrefix(m, "pkt 1 sz 0"), 1);
    }
  }
}

TEST(FsFileTransfer, MissingSourceSendsNothing) {
  ScopedTempDir dir;
  Pair p;
  Xdr_object* o = p.Take(1);
  std::int32_t size = 5;
  EXPECT_EQ(fs_filesend(o, dir.Join("missing").c_str(), &size), FS_FILE_NOT_EXIST);
  EXPECT_EQ(size, 5);
  xdrobj_end(o);
  char c;
  EXPECT_EQ(read(p.sv[0], &c, 1), 0) << "nothing was sent";
}

// A file whose size does not fit the protocol's 32-bit count (a sparse file
// of 2 GiB) is refused whole: a single packet would pass off its start as the
// whole file.
TEST(FsFileTransfer, FileWithoutASizeIsNotSent) {
  ScopedTempDir dir;
  const std::string big = dir.Join("big");
  int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  if (ftruncate(fd, off_t{1} << 31) != 0) {
    close(fd);
    KVW_SKIP_OR_FAIL("no sparse file of 2 GiB here");
  }
  close(fd);
  Pair p;
  Xdr_object* o = p.Take(1);
  std::int32_t size = 5;
  EXPECT_EQ(fs_filesend(o, big.c_str(), &size), FS_NETWORK_ERROR);
  EXPECT_EQ(size, -1);
  xdrobj_end(o);
  char c;
  EXPECT_EQ(read(p.sv[0], &c, 1), 0) << "nothing was sent";
}

// A file whose size changes after the sender took it. The sender's small
// socket buffer holds it a few packets in until the receiver reads.
TEST(FsFileTransfer, FileChangingWhileSent) {
  static const struct {
    const char* name;
    bool grow;
    int sender_rc;
    int receiver_rc;
  } cases[] = {{"shrinks", false, -FS_NETWORK_ERROR, FS_NETWORK_ERROR},
               {"grows", true, 0, FS_OK}};
  for (const auto& c : cases) {
    ScopedTempDir dir;
    std::string src = dir.Join("src"), dst = dir.Join("dst");
    const size_t size = 64 * 8192 + 5;  // 65 packets
    std::string data = Pattern(size, 3);
    ASSERT_TRUE(WriteFile(src, data));
    ASSERT_EQ(fs_create_file(dst.c_str()), 0);
    Pair p;
    int small = 8192;
    setsockopt(p.sv[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    pid_t pid = SendFile(p, src, static_cast<std::int32_t>(size));
    p.Drop(1);
    // Once data arrives, the sender has taken the size.
    char peek;
    ASSERT_EQ(recv(p.sv[0], &peek, 1, MSG_PEEK), 1);
    std::string more = Pattern(20000, 9);
    if (c.grow) {
      int fd = open(src.c_str(), O_WRONLY | O_APPEND);
      ASSERT_EQ(write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
      close(fd);
    } else {
      ASSERT_EQ(truncate(src.c_str(), 32 * 8192 + 100), 0);
    }
    Xdr_object* o = p.Take(0);
    EXPECT_EQ(fs_filerecv(o, dst.c_str(), -1), c.receiver_rc) << c.name;
    Response done{FS_OK, 0};
    fs_send_res(o, &done);
    xdrobj_end(o);
    EXPECT_EQ(Wait(pid), c.sender_rc) << c.name;
    if (c.grow) {
      // Only the 65 packets counted at the start, the last one full.
      EXPECT_EQ(ReadFile(dst), (data + more).substr(0, 65 * 8192)) << c.name;
    } else {
      EXPECT_FALSE(Exists(dst)) << c.name << ": no partial target";
    }
  }
}

struct Pkt {
  std::int32_t no, count;
  size_t len;
};

// Packets sent by hand, then (unless the sender dies first) a final reply.
TEST(FsFileTransfer, ReceiverRules) {
  static const struct {
    const char* name;
    std::vector<Pkt> packets;
    bool sender_dies;   // killed after its packets
    bool target_exists;
    int want;
    bool reply_follows;  // the final Response is the next record
  } cases[] = {
      {"larger packet later", {{1, 3, 10}, {2, 3, 8192}, {3, 3, 100000}}, false, true, FS_OK, true},
      {"count that shrinks", {{1, 3, 5}, {2, 2, 7}}, false, true, FS_NETWORK_ERROR, false},
      {"count that grows", {{1, 2, 5}, {2, 3, 7}, {3, 3, 1}}, false, true, FS_NETWORK_ERROR, false},
      {"count of 0", {{1, 0, 5}}, false, true, FS_NETWORK_ERROR, false},
      {"count of -5", {{1, -5, 5}}, false, true, FS_NETWORK_ERROR, false},
      {"stream ends before the count", {{1, 3, 8192}, {2, 3, 8192}}, true, true, FS_NETWORK_ERROR, false},
      {"out of sequence", {{1, 3, 5}, {3, 3, 5}}, false, true, FS_NETWORK_ERROR, false},
      {"first packet not 1", {{2, 2, 5}}, false, true, FS_NETWORK_ERROR, false},
      {"sender killed mid-file", {{1, 4, 8192}, {2, 4, 8192}}, true, true, FS_NETWORK_ERROR, false},
      {"target cannot be opened", {{1, 3, 8192}, {2, 3, 8192}, {3, 3, 1}}, false, false,
       FS_CANNOT_WRITE, true},
      {"packet past the bound", {{1, 1, FS_MAX_XDR_DATA + 1}}, false, true, FS_NETWORK_ERROR,
       false},
      // More packets than a file of 2^31-1 bytes takes: not read on.
      {"count past what a size can tell", {{1, 262145, 5}}, false, true, FS_CANNOT_WRITE, true},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    std::string dst = dir.Join("dst");
    if (c.target_exists) {
      ASSERT_EQ(fs_create_file(dst.c_str()), 0);
    }
    std::string want;
    for (const auto& k : c.packets) want += Pattern(k.len, static_cast<unsigned>(k.no));
    Pair p;
    std::vector<Pkt> packets = c.packets;
    bool dies = c.sender_dies;
    pid_t pid = Fork([&p, packets, dies] {
      p.Drop(0);
      Xdr_object* o = p.Take(1);
      for (const auto& k : packets) {
        std::string data = Pattern(k.len, static_cast<unsigned>(k.no));
        Data_packet d{k.no, k.count, {static_cast<u_int>(k.len), data.data()}};
        xdrobj_xdr(o, xdr_Data_packet_proc, &d, 0);
      }
      if (dies) raise(SIGKILL);
      Response r{FS_OK, 42};
      fs_send_res(o, &r);
      xdrobj_end(o);
      return 0;
    });
    p.Drop(1);
    Xdr_object* o = p.Take(0);
    FsTraceReader trace;
    EXPECT_EQ(fs_filerecv(o, dst.c_str(), -1), c.want) << c.name;
    if (c.reply_follows) {
      Response r{};
      EXPECT_EQ(fs_recv_res(o, &r), 0) << c.name;
      EXPECT_EQ(r.size, 42) << c.name;
    }
    xdrobj_end(o);
    Wait(pid);
    if (c.want == FS_OK) {
      EXPECT_EQ(ReadFile(dst), want) << c.name;
    } else {
      EXPECT_FALSE(Exists(dst)) << c.name;
    }
    if (c.want == FS_CANNOT_WRITE) {
      EXPECT_EQ(CountPrefix(trace.Messages(), "...throwing it away..."), c.target_exists ? 0 : 3) << c.name;
    }
  }
}

TEST(FsFileTransfer, WriteFailureMidFileDiscardsTheRest) {
  if (!kvwtest::PrivateTmpAvailable()) KVW_SKIP_OR_FAIL("no private mount namespace");
  ScopedTempDir dir;
  std::string src = dir.Join("src");
  ASSERT_TRUE(WriteFile(src, Pattern(10 * 8192, 1)));
  Pair p;
  pid_t pid = SendFile(p, src, 10 * 8192);
  p.Drop(1);
  // The receiver writes into a file system of 20 KiB: packet 3 fails part of
  // the way, packets 4 to 10 are read and thrown away.
  int rc = kvwtest::RunInChild(
      [&] {
        if (mkdir("/tmp/small", 0777) != 0) return 10;
        if (mount("tmpfs", "/tmp/small", "tmpfs", 0, "size=20k") != 0) return 77;
        const char* dst = "/tmp/small/dst";
        if (fs_create_file(dst) != 0) return 3;
        Xdr_object* o = p.Take(0);
        FsTraceReader trace;
        int r = fs_filerecv(o, dst, -1);
        Response done{FS_OK, 0};
        fs_send_res(o, &done);
        xdrobj_end(o);
        if (r != FS_CANNOT_WRITE) return 1;
        auto m = trace.Messages();
        if (CountPrefix(m, "error ") != 1 || CountPrefix(m, "...throwing it away...") != 7) return 2;
        return access(dst, F_OK) == 0 ? 4 : 0;
      },
      true);
  p.Drop(0);  // the receiver has ended: so does the sender, whatever its state
  if (rc == 77) KVW_SKIP_OR_FAIL("cannot mount a small tmpfs");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Wait(pid), 0);
}

// A file given by its name that is a link, a pipe or a device is neither
// opened nor written: the packets are read and discarded, and the link's
// victim keeps its bytes.
TEST(FsFileTransfer, TargetThatIsNoRegularFileIsNotOpened) {
  ScopedTempDir dir;
  std::string src = dir.Join("src"), victim = dir.Join("victim");
  ASSERT_TRUE(WriteFile(src, "sent"));
  ASSERT_TRUE(WriteFile(victim, "victim"));
  ASSERT_EQ(symlink(victim.c_str(), dir.Join("link").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.Join("fifo").c_str(), 0666), 0);
  for (const char* name : {"link", "fifo"}) {
    Pair p;
    pid_t pid = SendFile(p, src, 4);
    p.Drop(1);
    Xdr_object* o = p.Take(0);
    EXPECT_EQ(fs_filerecv(o, dir.Join(name).c_str(), -1), FS_CANNOT_WRITE) << name;
    Response done{FS_OK, 0};
    fs_send_res(o, &done);
    xdrobj_end(o);
    Wait(pid);
  }
  EXPECT_EQ(ReadFile(victim), "victim");
}

TEST(FsFileTransfer, OwnerOnlyAfterSuccess) {
  ScopedTempDir dir;
  chmod(dir.path().c_str(), 0777);
  std::string src = dir.Join("src");
  ASSERT_TRUE(WriteFile(src, "owned"));
  // As root the owner is set; in a user namespace where 4321 is nobody, it
  // cannot be, and the received file is removed.
  static const struct {
    const char* name;
    bool refused;
  } cases[] = {{"set", false}, {"refused", true}};
  for (const auto& c : cases) {
    if (!c.refused && geteuid() != 0) continue;
    std::string dst = dir.Join(c.name);
    ASSERT_EQ(fs_create_file(dst.c_str()), 0);
    chmod(dst.c_str(), 0666);
    Pair p;
    pid_t pid = SendFile(p, src, 5);
    p.Drop(1);
    bool refused = c.refused;
    int rc = kvwtest::RunInChild([&] {
      if (refused && geteuid() == 0 && unshare(CLONE_NEWUSER) != 0) return 77;
      Xdr_object* o = p.Take(0);
      int r = fs_filerecv(o, dst.c_str(), 4321);
      Response done{FS_OK, 0};
      fs_send_res(o, &done);
      xdrobj_end(o);
      return r == (refused ? FS_RESOURCE_ERROR : FS_OK) ? 0 : 1;
    });
    // The receiver has ended; a sender still waiting for its reply sees the
    // connection's end instead.
    p.Drop(0);
    Wait(pid);
    if (rc == 77) KVW_SKIP_OR_FAIL("no user namespace to refuse the owner change");
    EXPECT_EQ(rc, 0) << c.name;
    struct stat st;
    if (c.refused) {
      EXPECT_FALSE(Exists(dst));
    } else {
      ASSERT_EQ(stat(dst.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 4321u);
      EXPECT_EQ(ReadFile(dst), "owned");
    }
  }
}

}  // namespace
