// Placing files, through the file servers of test hosts: whatever puts a
// file in place (a move here or across file systems, a copy, a reception)
// never replaces one, never acts through a link planted by another user, and
// handles every name that the file system takes.
#include "fs_part.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fs.h"
#include "fs_lib.h"
#include "fs_requests.h"
#include "fs_util.h"
#include "fsclient.h"
#include "test_hosts.h"
#include "test_support.h"
#include "xdrobj.h"

namespace {

namespace stdfs = std::filesystem;
using kvwtest::HandRequest;
using kvwtest::StartReception;
using kvwtest::ReadFile;
using kvwtest::WriteFile;

// The unprivileged user that plants links and swaps files.
constexpr int kUser = 65534;

class PlacementTest : public kvwtest::HostsFixture<PlacementTest> {
 public:
  static std::vector<std::string> Names() { return {"alpha", "beta"}; }

 protected:
  const char* svc() const { return hosts_->service().c_str(); }

  std::string CookiePath(const std::string& host, const std::string& cookie) {
    return kvwtest::CookiePathOn(*hosts_, host, cookie);
  }

  // Runs argv on the host as the unprivileged user.
  kvwtest::ProgramResult AsUser(const std::string& host, std::vector<std::string> argv) {
    std::vector<std::string> all = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kUser),
                                    "--regid=" + std::to_string(kUser), "--clear-groups"};
    all.insert(all.end(), argv.begin(), argv.end());
    return hosts_->Run(host, all);
  }

  // A file system of its own on alpha: a small tmpfs at Tmp/name, mounted
  // while the holder lives.
  class OtherFs {
   public:
    OtherFs(kvwtest::TestHosts& hosts, const std::string& name, const char* size)
        : hosts_(hosts), path_(hosts.Tmp("alpha") + "/" + name) {
      stdfs::create_directories(path_);
      mounted_ = hosts_.Run("alpha", {"/bin/mount", "-t", "tmpfs", "-o", std::string("size=") + size, "tmpfs", path_});
    }
    ~OtherFs() {
      if (mounted_.status == 0) hosts_.Run("alpha", {"/bin/umount", path_});
    }
    OtherFs(const OtherFs&) = delete;
    OtherFs& operator=(const OtherFs&) = delete;
    const std::string& path() const { return path_; }
    // The mount's outcome: status 0, or its error output.
    const kvwtest::ProgramResult& mounted() const { return mounted_; }

   private:
    kvwtest::TestHosts& hosts_;
    std::string path_;
    kvwtest::ProgramResult mounted_;
  };

  // Makes a file on the host that is not the unprivileged user's: root's,
  // mode 0600, at *victim. Returns false when it cannot be made.
  bool MakeVictim(const std::string& host, const std::string& name, const std::string& data,
                  std::string* victim) {
    *victim = hosts_->Tmp(host) + "/" + name;
    return WriteFile(*victim, data) && chmod(victim->c_str(), 0600) == 0;
  }

  // A directory on the host that the unprivileged user owns.
  std::string UserDir(const std::string& host, const std::string& name) {
    std::string dir = hosts_->Tmp(host) + "/" + name;
    stdfs::create_directories(dir);
    EXPECT_EQ(chown(dir.c_str(), kUser, kUser), 0);
    return dir;
  }
};

// Sends the packets and returns the final status of the reception.
int FinishReception(Xdr_object* conn, const std::vector<Data_packet>& packets) {
  for (Data_packet p : packets) xdrobj_xdr(conn, xdr_Data_packet_proc, &p, 0);
  Response res = {FS_OK, 0};
  int stat = fs_recv_res(conn, &res) == 0 ? res.stat : -1000;
  xdrobj_end(conn);
  return stat;
}

// The names in a directory.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

enum Op { kCopy, kMove };

// A copy or move from a plain path on the host from into a cookie on alpha.
int CopyOrMove(Op op, const char* service, const char* from, const std::string& path, const char* cookie) {
  return op == kCopy ? fs_copy(service, from, FS_OBJ_PATH, path.c_str(), "alpha", FS_OBJ_COOKIE, cookie, nullptr)
                     : fs_move(service, from, FS_OBJ_PATH, path.c_str(), "alpha", FS_OBJ_COOKIE, cookie);
}

// Two requests that place a file under one cookie at once: exactly one
// succeeds, the other finds the target taken (-11), the target holds the
// winner's bytes whole, and a move that lost keeps its source.
TEST_F(PlacementTest, RacingPlacementsLeaveOneWinnerWhole) {
  OtherFs other_fs(*hosts_, "otherfs", "8m");
  ASSERT_EQ(other_fs.mounted().status, 0) << other_fs.mounted().err;
  const std::string& other = other_fs.path();
  const std::string here = hosts_->Tmp("alpha") + "/race";
  stdfs::create_directories(here);
  const std::string there = hosts_->Tmp("beta") + "/race";
  stdfs::create_directories(there);
  static const struct {
    const char* name;
    const char* cookie;  // the first of the rounds
    Op first;
    const char* first_dir;  // "here", "other" (another file system) or "there" (beta)
    Op second;
    const char* second_dir;
  } cases[] = {
      {"two moves", "RACEAAAA", kMove, "here", kMove, "here"},
      {"a copy and a move", "RACEBAAA", kCopy, "here", kMove, "here"},
      {"a move across file systems and a copy", "RACECAAA", kMove, "other", kCopy, "here"},
      {"a move and a reception", "RACEDAAA", kMove, "here", kCopy, "there"},
  };
  constexpr int kRounds = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir_of = [&](const char* d) {
      return d == std::string("other") ? other : d == std::string("there") ? there : here;
    };
    const std::string dirs[2] = {dir_of(c.first_dir), dir_of(c.second_dir)};
    const char* hosts[2] = {c.first_dir == std::string("there") ? "beta" : "alpha",
                            c.second_dir == std::string("there") ? "beta" : "alpha"};
    char cookie[16];
    std::snprintf(cookie, sizeof cookie, "%s", c.cookie);
    const std::string data[2] = {std::string(40000, '1'), std::string(300, '2')};
    const Op ops[2] = {c.first, c.second};
    int bad = hosts_->RunOn("alpha", [&] {
      int wrong = 0;
      for (int round = 0; round < kRounds; ++round) {
        fs_inc_cookie(cookie);
        const std::string src[2] = {dirs[0] + "/a" + cookie, dirs[1] + "/b" + cookie};
        for (int i = 0; i < 2; ++i)
          if (!WriteFile(src[i], data[i])) return -1;
        int go[2];
        if (pipe(go) != 0) return -2;
        pid_t kids[2];
        for (int i = 0; i < 2; ++i) {
          kids[i] = fork();
          if (kids[i] == 0) {
            close(go[1]);
            char b;
            if (read(go[0], &b, 1) < 0) _exit(98);
            // One of the two starts a little later, by another span from
            // round to round, so that they meet at every step of each other.
            if (i == round % 2) usleep(static_cast<useconds_t>(round / 2 % 10) * 400);
            int r = CopyOrMove(ops[i], svc(), hosts[i], src[i], cookie);
            _exit(r == 0 ? 0 : r == FS_FILE_EXISTS ? 11 : 99);
          }
        }
        close(go[0]);
        close(go[1]);
        int got[2];
        for (int i = 0; i < 2; ++i) {
          int status = 0;
          waitpid(kids[i], &status, 0);
          got[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 100;
        }
        const std::string target = CookiePath("alpha", cookie);
        const int winner = got[0] == 0 ? 0 : 1;
        bool ok = (got[0] == 0) != (got[1] == 0) && got[1 - winner] == 11 && ReadFile(target) == data[winner];
        for (int i = 0; i < 2; ++i) {
          // A source stays unless its move won.
          const bool gone = ops[i] == kMove && i == winner;
          ok = ok && (gone ? !stdfs::exists(src[i]) : ReadFile(src[i]) == data[i]);
        }
        if (!ok) {
          if (wrong == 0)
            fprintf(stderr, "round %d: statuses %d %d, target of %zu bytes\n", round, got[0], got[1],
                    ReadFile(target).size());
          ++wrong;
        }
        for (const auto& s : src) unlink(s.c_str());
      }
      return wrong;
    });
    EXPECT_EQ(bad, 0) << "rounds of " << kRounds << " that went wrong";
  }
}

// Two moves of one source at once, to two targets: exactly one succeeds,
// and the file stands at its target only, whatever file system each target
// lies on.
TEST_F(PlacementTest, RacingMovesOfOneSourceLeaveOneWinner) {
  OtherFs other_fs(*hosts_, "onesource", "8m");
  ASSERT_EQ(other_fs.mounted().status, 0) << other_fs.mounted().err;
  const std::string& other = other_fs.path();
  static const struct {
    const char* name;
    const char* cookie;  // the first of the rounds; the targets are two cookies
    bool second_here;    // the second target lies on the source's file system
  } cases[] = {
      {"both across file systems", "ONEAAAAA", false},
      {"one across file systems, one on the source's", "ONEBAAAA", true},
  };
  constexpr int kRounds = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = other + "/source";
    const std::string data(20000, 'o');
    int bad = hosts_->RunOn("alpha", [&] {
      char cookie[16];
      std::snprintf(cookie, sizeof cookie, "%s", c.cookie);
      int wrong = 0;
      for (int round = 0; round < kRounds; ++round) {
        fs_inc_cookie(cookie);
        const std::string plain = other + "/moved-" + cookie;
        const std::string targets[2] = {CookiePath("alpha", cookie),
                                        c.second_here ? plain : CookiePath("alpha", std::string(cookie) + "B")};
        if (!WriteFile(src, data)) return -1;
        pid_t kids[2];
        for (int i = 0; i < 2; ++i) {
          kids[i] = fork();
          if (kids[i] == 0) {
            int r = i == 0 || !c.second_here
                        ? fs_move(svc(), "alpha", FS_OBJ_PATH, src.c_str(), "alpha", FS_OBJ_COOKIE,
                                  i == 0 ? cookie : (std::string(cookie) + "B").c_str())
                        : fs_move(svc(), "alpha", FS_OBJ_PATH, src.c_str(), "alpha", FS_OBJ_PATH, plain.c_str());
            _exit(r == 0 ? 0 : 1);
          }
        }
        int won = 0, placed = 0;
        for (int i = 0; i < 2; ++i) {
          int status = 0;
          waitpid(kids[i], &status, 0);
          won += WIFEXITED(status) && WEXITSTATUS(status) == 0;
          placed += ReadFile(targets[i]) == data;
        }
        if ((won != 1 || placed != 1 || stdfs::exists(src)) && wrong++ == 0)
          fprintf(stderr, "round %d: %d moves succeeded, the file stands at %d targets\n", round, won, placed);
        unlink(src.c_str());
      }
      return wrong;
    });
    EXPECT_EQ(bad, 0) << "rounds of " << kRounds << " that went wrong";
  }
}

// A local user plants a link to a file that is not hers where a request will
// take its source: nothing is moved, copied or sent through it, and the
// victim keeps its bytes, mode and owner.
TEST_F(PlacementTest, LinksAreNeitherMovedNorFollowed) {
  OtherFs other_fs(*hosts_, "linkfs", "1m");
  ASSERT_EQ(other_fs.mounted().status, 0) << other_fs.mounted().err;
  const std::string& other = other_fs.path();
  ASSERT_EQ(chown(other.c_str(), kUser, kUser), 0);
  std::string victim;
  ASSERT_TRUE(MakeVictim("alpha", "victim", "the victim's bytes", &victim));
  const std::string mine = UserDir("alpha", "users-dir");
  static const struct {
    const char* name;
    Op op;
    bool across;      // the link lies on another file system than the target
    const char* to;   // the target's host
    bool plain;       // the target is a plain path, given to the user
    int want;
  } cases[] = {
      {"move into a cookie", kMove, false, "alpha", false, FS_RESOURCE_ERROR},
      {"move to a plain path for the user", kMove, false, "alpha", true, FS_RESOURCE_ERROR},
      {"move across file systems", kMove, true, "alpha", false, FS_RESOURCE_ERROR},
      {"copy into a cookie", kCopy, false, "alpha", false, FS_RESOURCE_ERROR},
      {"move to another host", kMove, false, "beta", false, FS_NETWORK_ERROR},
      {"copy to another host", kCopy, false, "beta", true, FS_NETWORK_ERROR},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string link = (c.across ? other : mine) + "/src" + std::to_string(n);
    const std::string cookie = std::string("LINK") + static_cast<char>('A' + n);
    const std::string plain = hosts_->Tmp(c.to) + "/from-link" + std::to_string(n++);
    auto planted = AsUser("alpha", {"/bin/ln", "-s", victim, link});
    ASSERT_EQ(planted.status, 0) << planted.err;
    int got = hosts_->RunOn("alpha", [&] {
      HandRequest h(c.op == kCopy ? FSOPCOPY : FSOPMOVE, svc(), "alpha", FS_OBJ_PATH, link, c.to,
                    c.plain ? FS_OBJ_PATH : FS_OBJ_COOKIE, c.plain ? plain : cookie);
      h.req.uid = c.plain ? kUser : -1;
      Response res = {FS_OK, -1};
      fs_client(&h.req, &res, "alpha", nullptr, h.request_from.c_str());
      return static_cast<int>(res.stat);
    });
    EXPECT_EQ(got, c.want);
    struct stat st;
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(ReadFile(victim), "the victim's bytes");
    // (the other file system is mounted on alpha only)
    EXPECT_EQ(hosts_->Run("alpha", {"/usr/bin/test", "-L", link}).status, 0) << "the link stays";
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(c.plain ? plain : CookiePath(c.to, cookie))));
  }
}

// A local user swaps her source for a link to a file that is not hers and
// back, again and again, while moves and copies take it: whatever a request
// placed is her own file, and the victim keeps its bytes, mode and owner.
TEST_F(PlacementTest, SourcesSwappedForLinksMeanwhileAreNeverFollowed) {
  OtherFs other_fs(*hosts_, "swapfs", "1m");
  ASSERT_EQ(other_fs.mounted().status, 0) << other_fs.mounted().err;
  const std::string& other = other_fs.path();
  ASSERT_EQ(chown(other.c_str(), kUser, kUser), 0);
  std::string victim;
  ASSERT_TRUE(MakeVictim("alpha", "swap-victim", "the victim's bytes", &victim));
  const std::string mine = UserDir("alpha", "swapping");
  static const struct {
    const char* name;
    const char* cookie;
    Op op;
    bool across;
  } cases[] = {
      {"move", "SWAPAAAA", kMove, false},
      {"move across file systems", "SWAPBAAA", kMove, true},
      {"copy", "SWAPCAAA", kCopy, false},
  };
  constexpr int kRounds = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = c.across ? other : mine;
    const std::string src = dir + "/src";
    int bad = hosts_->RunOn("alpha", [&] {
      pid_t swapper = fork();
      if (swapper == 0) {
        kvwtest::EndWithParent();
        if (setgid(kUser) != 0 || setuid(kUser) != 0) _exit(1);
        const std::string file = dir + "/src.f", link = dir + "/src.l";
        for (;;) {
          WriteFile(file, "mine");
          rename(file.c_str(), src.c_str());
          symlink(victim.c_str(), link.c_str());
          rename(link.c_str(), src.c_str());
        }
      }
      char cookie[16];
      std::snprintf(cookie, sizeof cookie, "%s", c.cookie);
      int wrong = 0;
      for (int round = 0; round < kRounds; ++round) {
        fs_inc_cookie(cookie);
        CopyOrMove(c.op, svc(), "alpha", src, cookie);
        struct stat st;
        const std::string target = CookiePath("alpha", cookie);
        if (lstat(target.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || ReadFile(target) != "mine")) {
          if (wrong++ == 0)
            fprintf(stderr, "round %d: a %s of \"%s\" placed\n", round, S_ISREG(st.st_mode) ? "file" : "non-file",
                    ReadFile(target).c_str());
        }
      }
      kill(swapper, SIGKILL);
      waitpid(swapper, nullptr, 0);
      struct stat st;
      if (::stat(victim.c_str(), &st) != 0 || (st.st_mode & 07777) != 0600 || st.st_uid != 0 ||
          ReadFile(victim) != "the victim's bytes")
        wrong += 1000;
      return wrong;
    });
    EXPECT_EQ(bad, 0) << "rounds that placed another file (1000 and more: the victim changed)";
  }
}

// A directory named like a cookie's file is listed as a cookie; a move takes
// it out of the store whole.
TEST_F(PlacementTest, MoveTakesADirectoryOutOfTheStore) {
  const std::string dir = CookiePath("alpha", "DIRMV");
  stdfs::create_directories(dir);
  ASSERT_TRUE(WriteFile(dir + "/inside", "i"));
  const std::string out = hosts_->Tmp("alpha") + "/moved-dir";
  EXPECT_EQ(hosts_->RunOn("alpha", [&] {
    return fs_move(svc(), "alpha", FS_OBJ_COOKIE, "DIRMV", "alpha", FS_OBJ_PATH, out.c_str());
  }), 0);
  EXPECT_FALSE(stdfs::exists(dir));
  EXPECT_EQ(ReadFile(out + "/inside"), "i");
}

// The owner of the target's directory swaps the part for a link while the
// file arrives: the bytes go into the part that the server created, never
// into the link's victim, and the request fails.
TEST_F(PlacementTest, ReceptionWritesOnlyIntoItsOwnPart) {
  std::string victim;
  ASSERT_TRUE(MakeVictim("beta", "victim", "untouched", &victim));
  const std::string dir = UserDir("beta", "swap-dir");
  const std::string target = dir + "/received";
  std::vector<char> bytes(8192, 's');
  Xdr_object* conn = StartReception(hosts_->Addr("beta"), svc(), FS_OBJ_PATH, target, kUser,
                                    {{1, 2, {8192, bytes.data()}}});
  ASSERT_NE(conn, nullptr);
  const std::vector<std::string> parts = Entries(dir);
  ASSERT_EQ(parts.size(), 1u);
  const std::string part = dir + "/" + parts[0];
  auto swapped = AsUser("beta", {"/bin/sh", "-c", "rm -f \"$0\" && ln -s \"$1\" \"$0\"", part, victim});
  ASSERT_EQ(swapped.status, 0) << swapped.err;
  EXPECT_EQ(FinishReception(conn, {{2, 2, {100, bytes.data()}}}), FS_CANNOT_WRITE);
  EXPECT_EQ(ReadFile(victim), "untouched");
  struct stat st;
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(stdfs::is_symlink(target));
}

// Targets whose last component is as long as a name may be: the part beside
// them stays within the limit.
TEST_F(PlacementTest, LongestNamesArePlaced) {
  const std::string source = hosts_->Tmp("alpha") + "/long-source";
  ASSERT_TRUE(WriteFile(source, "long"));
  const std::string beta_source = hosts_->Tmp("beta") + "/long-source";
  ASSERT_TRUE(WriteFile(beta_source, "long"));
  static const struct {
    const char* name;
    const char* from;
    std::size_t length;
  } cases[] = {
      {"reception", "alpha", 248},
      {"reception", "alpha", 255},
      {"local copy", "beta", 248},
      {"local copy", "beta", 255},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.length));
    const std::string target =
        hosts_->Tmp("beta") + "/" + std::string(c.length - 1, static_cast<char>('a' + n++)) + "x";
    const std::string& from = c.from == std::string("alpha") ? source : beta_source;
    EXPECT_EQ(hosts_->RunOn("alpha", [&] {
      return fs_copy(svc(), c.from, FS_OBJ_PATH, from.c_str(), "beta", FS_OBJ_PATH, target.c_str(), nullptr);
    }), 0);
    EXPECT_EQ(ReadFile(target), "long");
  }
}

// A failed request leaves the directory levels it made: a request that
// found them and creates its part there at the same time goes on.
TEST_F(PlacementTest, FailedRequestKeepsItsDirectories) {
  const std::string source = hosts_->Tmp("alpha") + "/level-source";
  ASSERT_TRUE(WriteFile(source, "level"));
  char data[16] = {};
  // Alone: the levels stay once the reception has failed.
  const std::string alone = stdfs::path(CookiePath("beta", "LVALONE")).parent_path().string();
  Xdr_object* conn = StartReception(hosts_->Addr("beta"), svc(), FS_OBJ_COOKIE, "LVALONE", -1,
                                    {{1, 0, {sizeof data, data}}});
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(FinishReception(conn, {}), FS_NETWORK_ERROR);
  EXPECT_TRUE(stdfs::is_directory(alone) && Entries(alone).empty());
  constexpr int kRounds = 100;
  std::string stem = "LVAA";
  int bad = 0;
  for (int round = 0; round < kRounds; ++round) {
    fs_inc_cookie(stem.data());
    const std::string failing = stem + "FA", placed = stem + "PA";
    const std::string level = stdfs::path(CookiePath("beta", failing)).parent_path().string();
    pid_t kid = fork();
    if (kid == 0) {
      // A reception whose first packet breaks the count: it fails once it
      // has made the levels.
      Xdr_object* conn = StartReception(hosts_->Addr("beta"), svc(), FS_OBJ_COOKIE, failing, -1,
                                        {{1, 0, {sizeof data, data}}});
      _exit(conn == nullptr ? 1 : FinishReception(conn, {}) == FS_NETWORK_ERROR ? 0 : 2);
    }
    int stat = hosts_->RunOn("alpha", [&] {
      return fs_copy(svc(), "alpha", FS_OBJ_PATH, source.c_str(), "beta", FS_OBJ_COOKIE, placed.c_str(), nullptr);
    });
    int status = 0;
    waitpid(kid, &status, 0);
    const bool ok = stat == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                    ReadFile(CookiePath("beta", placed)) == "level" && stdfs::is_directory(level);
    if (!ok && bad++ == 0) ADD_FAILURE() << "round " << round << ": copy " << stat << ", reception " << status;
  }
  EXPECT_EQ(bad, 0) << "rounds of " << kRounds << " that went wrong";
}

}  // namespace
