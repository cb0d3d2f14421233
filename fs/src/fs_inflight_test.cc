// The table of requests that the processes of one server are passing on.
#include "fs_inflight.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "fs_test_support.h"
#include "test_support.h"

namespace {

struct Fields {
  std::string from = "client", auth = "KvAbCdEfGhIjK", svc = "7070", fs_from = "alpha", obj_from = "ABC",
              fs_to = "beta", obj_to = "/t";
  Request Make() {
    return Request{FSOPCOPY, -1, from.data(), 1000, auth.data(), 0, svc.data(), fs_from.data(), 1,
                   obj_from.data(), fs_to.data(), 2, obj_to.data()};
  }
};

TEST(FsInflightKey, CoversEverythingButTheSendingHost) {
  Fields base;
  const Request r0 = base.Make();
  const std::uint64_t key = fs_inflight_key(&r0);
  EXPECT_NE(key, 0u);
  static const struct {
    const char* name;
    void (*change)(Fields&, Request&);
    bool same;
  } cases[] = {
      {"sending host", [](Fields& f, Request& r) { f.from = "relay"; r.request_from = f.from.data(); }, true},
      {"code", [](Fields&, Request& r) { r.req = FSOPMOVE; }, false},
      {"owner", [](Fields&, Request& r) { r.uid = 7; }, false},
      {"stamp", [](Fields&, Request& r) { r.datetime = 1001; }, false},
      {"authenticator", [](Fields& f, Request& r) { f.auth[5] = 'x'; r.auth = f.auth.data(); }, false},
      {"service", [](Fields& f, Request& r) { f.svc = "7071"; r.service = f.svc.data(); }, false},
      {"source host", [](Fields& f, Request& r) { f.fs_from = "alphb"; r.fs_from = f.fs_from.data(); }, false},
      {"source type", [](Fields&, Request& r) { r.type_from = 2; }, false},
      {"source", [](Fields& f, Request& r) { f.obj_from = "ABD"; r.obj_from = f.obj_from.data(); }, false},
      {"target host", [](Fields& f, Request& r) { f.fs_to = "betb"; r.fs_to = f.fs_to.data(); }, false},
      {"target type", [](Fields&, Request& r) { r.type_to = 1; }, false},
      {"target", [](Fields& f, Request& r) { f.obj_to = "/u"; r.obj_to = f.obj_to.data(); }, false},
      {"texts shifted", [](Fields& f, Request& r) {
         f.fs_from = "alphab"; f.obj_from = "BC"; r.fs_from = f.fs_from.data(); r.obj_from = f.obj_from.data();
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fields f;
    Request r = f.Make();
    c.change(f, r);
    EXPECT_EQ(fs_inflight_key(&r) == key, c.same);
  }
}

// A process that enters the request and holds its entry until told to end.
class Holder {
 public:
  Holder(const Request& r, const std::string& table_file) {
    int to[2], from[2];
    if (pipe(to) != 0 || pipe(from) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(to[1]);
      close(from[0]);
      if (!table_file.empty() && fs_inflight_attach(table_file.c_str()) != 0) _exit(3);
      int result = fs_inflight_begin(&r);
      char b;
      if (write(from[1], &result, sizeof result) != sizeof result || read(to[0], &b, 1) < 0) _exit(4);
      fs_inflight_end();
      _exit(0);
    }
    close(to[0]);
    close(from[1]);
    to_ = to[1];
    from_ = from[0];
  }
  ~Holder() { End(); }
  // The result of the process's fs_inflight_begin, or 99 when it gave none.
  int Result() const {
    int result = 99;
    return read(from_, &result, sizeof result) == sizeof result ? result : 99;
  }
  void End() {
    if (pid_ <= 0) return;
    // A byte, not the end of the pipe: later holders share its descriptor.
    if (write(to_, "x", 1) != 1) kill(pid_, SIGKILL);
    close(to_);
    close(from_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(to_);
    close(from_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

// Two copies of a request may be passed on at once, a third not; an entry
// ends with its forward or with its process; another request is not
// counted. Through shared memory of a parent and through a table file.
TEST(FsInflight, CountsCopiesAcrossProcesses) {
  kvwtest::ScopedTempDir dir;
  static const struct {
    const char* name;
    bool file;
  } cases[] = {{"shared memory", false}, {"table file", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = c.file ? dir.Join(std::string(c.name) + ".passing") : "";
    int rc = kvwtest::RunInChild([&] {
      if (!c.file && fs_inflight_share(8) != 0) return 1;
      Fields f, g;
      g.obj_from = "OTHER";
      const Request r = f.Make(), other = g.Make();
      Holder first(r, table), second(r, table);
      if (first.Result() != 0 || second.Result() != 0) return 2;
      {
        Holder third(r, table), unrelated(other, table);
        if (third.Result() != -1) return 3;
        if (unrelated.Result() != 0) return 4;
      }
      first.End();
      {
        Holder again(r, table);
        if (again.Result() != 0) return 5;
      }
      second.Kill();  // ended without removing its entry
      Holder a(r, table), b(r, table);
      if (a.Result() != 0 || b.Result() != 0) return 6;
      Holder c3(r, table);
      return c3.Result() == -1 ? 0 : 7;
    });
    EXPECT_EQ(rc, 0);
  }
}

// The parent's release of a reaped process frees its entry at once.
TEST(FsInflight, ReleaseFreesTheEntryOfAnEndedProcess) {
  int rc = kvwtest::RunInChild([] {
    if (fs_inflight_share(4) != 0) return 1;
    Fields f;
    const Request r = f.Make();
    for (int i = 0; i < 2; ++i) {
      pid_t pid = fork();
      if (pid == 0) _exit(fs_inflight_begin(&r) == 0 ? 0 : 1);  // ends holding its entry
      int status = 0;
      waitpid(pid, &status, 0);
      if (status != 0) return 2;
      fs_inflight_release(pid);
    }
    Holder a(r, ""), b(r, "");
    return a.Result() == 0 && b.Result() == 0 ? 0 : 3;
  });
  EXPECT_EQ(rc, 0);
}

// A table file that another user could write, or a link of either kind, is not used: the
// process then has no table and refuses nothing.
TEST(FsInflight, UnfitTableFileIsNotUsed) {
  kvwtest::ScopedTempDir dir;
  static const struct {
    const char* name;
    const char* shell;  // makes $1
    bool root_only;
  } cases[] = {
      {"writable by others", "touch \"$1\" && chmod 666 \"$1\"", false},
      {"a symbolic link", "touch \"$1.real\" && chmod 600 \"$1.real\" && ln -s \"$1.real\" \"$1\"", false},
      {"a directory", "mkdir \"$1\"", false},
      {"a hard link", "touch \"$1.other\" && chmod 600 \"$1.other\" && ln \"$1.other\" \"$1\"", false},
      {"another user's", "touch \"$1\" && chmod 600 \"$1\" && chown 65534 \"$1\"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.root_only && geteuid() != 0) continue;
    const std::string path = dir.Join(std::string("t") + std::to_string(&c - cases));
    ASSERT_EQ(kvwtest::RunProgram({"/bin/sh", "-c", c.shell, "sh", path}).status, 0);
    int rc = kvwtest::RunInChild([&] {
      if (fs_inflight_attach(path.c_str()) != -1) return 1;
      Fields f;
      const Request r = f.Make();
      for (int i = 0; i < 4; ++i)
        if (fs_inflight_begin(&r) != 0) return 2;
      return 0;
    });
    EXPECT_EQ(rc, 0);
  }
  // A missing file is made, for this user only.
  const std::string fresh = dir.Join("fresh");
  EXPECT_EQ(kvwtest::RunInChild([&] { return fs_inflight_attach(fresh.c_str()) == 0 ? 0 : 1; }), 0);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
