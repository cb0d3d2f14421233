/*
 * Tests how a cookie becomes a number, a successor and a path, and how the cookie list of a host
 * is written, read back and removed. The first tests run plain string functions over tables of
 * cases. The later ones go through HostFixture, which points FILESERVER at an ini file in a
 * temporary tree: a test writes the ini, fills the roots and then calls the library. The library
 * keeps its last path and its open list in static storage, so a returned path is copied or checked
 * before the next call.
 */
#include "fs_lib.h"
#include "fs_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace stdfs = std::filesystem;

// 26 to the power e in 32-bit arithmetic: P(2) is 676 and P(6) is 308915776. P(7) would wrap, so
// the table gives ZZZZZZZ as a 64-bit difference instead, which comes to 3736842879.
constexpr std::uint32_t P(int e) {
  std::uint32_t v = 1;
  for (int i = 0; i < e; ++i) v *= 26u;
  return v;
}

// ABCDEFGH has the digits 0 to 7 and comes to 334123303, which leaves 1 by 3 and 3 by 4, hence
// roots 2 and 4. In "0A" the first character gives 48 - 65 = -17, which wraps, so the remainders
// are taken of 4294966854.
TEST(Cookie, ValueAndRoot) {
  static const struct {
    const char* cookie;
    std::uint32_t value;
    unsigned root3, root4;
  } cases[] = {
      {"A", 0, 1, 1},
      {"Z", 25, 2, 2},
      {"BA", 26, 3, 3},
      {"ABCDEFGH", P(6) + 2 * P(5) + 3 * P(4) + 4 * P(3) + 5 * P(2) + 6 * 26 + 7, 2, 4},
      {"ZZZZZZZ", static_cast<std::uint32_t>(8031810176ull - 1 - 4294967296ull), 1, 4},
      {"abcdefgh", P(6) + 2 * P(5) + 3 * P(4) + 4 * P(3) + 5 * P(2) + 6 * 26 + 7, 2, 4},
      {"AB  ", 1, 2, 2},
      {"AB1C", 1, 2, 2},
      // The first character always counts, whatever it is.
      {"0A", static_cast<std::uint32_t>(-17) * 26u, static_cast<std::uint32_t>(-17) * 26u % 3 + 1,
       static_cast<std::uint32_t>(-17) * 26u % 4 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cookie);
    std::uint32_t v = fs_cookie2int(c.cookie);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(v % 3 + 1, c.root3);
    EXPECT_EQ(v % 4 + 1, c.root4);
  }
}

// The carry runs from right to left. In "A1Z" the Z becomes A, then the carry meets the 1 and
// ends, so the leading A does not advance.
TEST(Cookie, Increment) {
  static const struct {
    const char* in;
    const char* out;
  } cases[] = {{"AAAZ", "AABA"}, {"AZZ", "BAA"}, {"ZZZ", "AAA"}, {"", ""}, {"A", "B"}, {"A1Z", "A1A"}};
  for (const auto& c : cases) {
    std::string s = c.in;
    fs_inc_cookie(s.data());
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST(Cookie, PathUnderRoot) {
  static const struct {
    std::string cookie;
    int result;
    // Null marks the cookie of 31 characters, whose path is built in the loop below.
    const char* path;
  } cases[] = {
      {"A", 0, "/fa"},
      {"AB", 0, "/fab"},
      {"ABC", 0, "/dab/fc"},
      {"ABCD", 0, "/dab/fcd"},
      {"ABCDE", 0, "/dab/dcd/fe"},
      {"ABCDEFGH", 0, "/dab/dcd/def/fgh"},
      {"abc", 0, "/dab/fc"},
      {"AB1C", 0, "/dab/f1c"},
      {"00 AB  ", 0, "/fab"},
      {"", -1, "/"},
      {"0 0  ", -1, "/"},
      {std::string(31, 'A'), 0, nullptr},
      {std::string(32, 'A'), -1, "/"},
      {std::string(4000, 'Q'), -1, "/"},
      // Path syntax and control characters have no place in a cookie path.
      {"../../etc", -1, "/"},
      {"A/B", -1, "/"},
      {"A.B", -1, "/"},
      {"AB\nC", -1, "/"},
      {"A\x7f", -1, "/"},
      {"A B", 0, "/da /fb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cookie.substr(0, 40));
    char out[FS_COOKIE_PATH_SIZE];
    EXPECT_EQ(fs_cookie_to_file_map(c.cookie.c_str(), out), c.result);
    if (c.path != nullptr) {
      EXPECT_STREQ(out, c.path);
    } else {
      std::string want;
      // A pair becomes a directory while more than two characters remain, so 31 characters give
      // fifteen directories and one letter for the file. The path is 63 characters long.
      for (int i = 0; i < 15; ++i) want += "/daa";
      want += "/fa";
      EXPECT_EQ(std::string(out), want);
    }
  }
}

// A host: an ini file named by FILESERVER, roots and TempDir in a fresh tree.
class HostFixture : public testing::Test {
 protected:
  // The working directory is saved because fs_create_cookie_list enters the roots with chdir and
  // does not come back. getcwd allocates its result here, so it is freed once copied.
  void SetUp() override {
    char* cwd = getcwd(nullptr, 0);
    cwd_ = cwd;
    std::free(cwd);
    ini_ = dir_.Join("fileserver.ini");
    setenv("FILESERVER", ini_.c_str(), 1);
  }
  // Members are destroyed after TearDown, so the process has left the tree before dir_ goes.
  void TearDown() override {
    unsetenv("FILESERVER");
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
  }
  // The text in roots is independent of count, the number of directories and Fileroot keys made,
  // so a test can configure "-2" or "99999999" over two real roots. A failed assertion in here
  // ends this helper, not the calling test.
  void WriteIni(const std::string& roots, int count, bool temp = true) {
    std::string text = "[Directories]\nNumFileRoots=" + roots + "\n";
    for (int i = 1; i <= count; ++i) {
      std::string root = Root(i);
      stdfs::create_directories(root);
      text += "Fileroot" + std::to_string(i) + "=" + root + "\n";
    }
    if (temp) {
      stdfs::create_directories(dir_.Join("tmp"));
      text += "TempDir=" + dir_.Join("tmp") + "\n";
    }
    ASSERT_TRUE(kvwtest::WriteFile(ini_, text));
  }
  std::string Root(int i) const { return dir_.Join("root" + std::to_string(i)); }
  void Touch(const std::string& path) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    ASSERT_TRUE(kvwtest::WriteFile(path, ""));
  }
  // readdir returns entries in no defined order, so lists are compared sorted.
  static std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  kvwtest::ScopedTempDir dir_;
  std::string ini_;
  std::string cwd_;
};

TEST_F(HostFixture, CookieFileChoosesRoot) {
  WriteIni("4", 4);
  const char* p = fs_cookie_to_file("ABCDEFGH");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p), Root(4) + "/dab/dcd/def/fgh");
  // An empty cookie has the value 0 and finds root 1, but fs_cookie_to_file_map refuses it, so
  // there is no path.
  EXPECT_EQ(fs_cookie_to_file(""), nullptr);
  EXPECT_EQ(fs_cookie_to_file("00  "), nullptr);
}

TEST_F(HostFixture, TwelveRootsWithRootOneFirst) {
  WriteIni("12", 12);
  // Cookie values 0, 9, 10 and 11 lie under roots 1, 10, 11 and 12.
  static const struct {
    const char* cookie;
    int root;
  } cases[] = {{"A", 1}, {"J", 10}, {"K", 11}, {"L", 12}, {"M", 1}};
  for (const auto& c : cases) {
    const char* p = fs_cookie_to_file(c.cookie);
    ASSERT_NE(p, nullptr) << c.cookie;
    std::string want = Root(c.root) + "/f" + std::string(1, static_cast<char>(c.cookie[0] + 32));
    EXPECT_EQ(std::string(p), want) << c.cookie;
  }
}

// "many" reads as 0, like a missing key, while -3 and 99999999 fall outside the accepted range.
// The directory /r need not exist, since the path is built without looking at the root.
TEST_F(HostFixture, NoPathWithoutUsableRoots) {
  static const struct {
    const char* ini;
  } cases[] = {
      {"[Directories]\nNumFileRoots=0\nFileroot1=/r\n"},
      {"[Directories]\nNumFileRoots=-3\nFileroot1=/r\n"},
      {"[Directories]\nNumFileRoots=many\nFileroot1=/r\n"},
      {"[Directories]\nNumFileRoots=99999999\nFileroot1=/r\n"},
      {"[Directories]\nNumFileRoots=2\nFileroot1=/r\n"},  // cookie B needs root 2
      {"[Directories]\nFileroot1=/r\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(kvwtest::WriteFile(ini_, c.ini));
    EXPECT_EQ(fs_cookie_to_file("B"), nullptr) << c.ini;
  }
  unsetenv("FILESERVER");
  testing::internal::CaptureStderr();
  EXPECT_EQ(fs_cookie_to_file("B"), nullptr);
  EXPECT_EQ(fs_create_cookie_list(), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR get_ini: NULL parameter\n"),
            std::string::npos);
}

TEST_F(HostFixture, CookieListWalksRootsByName) {
  WriteIni("3", 3);
  Touch(Root(1) + "/dab/dcd/def/fgh");
  Touch(Root(1) + "/dab/fc");
  Touch(Root(1) + "/fa");
  Touch(Root(1) + "/lost+found/fzz");
  // A plain file whose upper-case letters make the name invalid. If the walk took it for a
  // directory, opendir would fail and the whole list with it.
  Touch(Root(1) + "/dAB");
  Touch(Root(1) + "/fabc");
  Touch(Root(1) + "/dab/dcd/f1");
  stdfs::create_directories(Root(1) + "/fab");  // a directory named like a file
  Touch(Root(1) + "/fab/fzz");                  // is listed, not entered
  Touch(Root(3) + "/dzz/fq");
  // Root 2 stays empty.
  const std::string list = fs_create_cookie_list();
  ASSERT_NE(list, "");
  const std::string stem = dir_.Join("tmp") + "/cookie.lst.";
  EXPECT_EQ(list.substr(0, stem.size()), stem);
  EXPECT_EQ(list.size(), stem.size() + 12);
  std::string text = kvwtest::ReadFile(list);
  EXPECT_EQ(SortedLines(text), (std::vector<std::string>{"A", "AB", "ABC", "ABCDEFGH", "ZZQ"}));
  // Root order: root 3's cookie comes last.
  EXPECT_EQ(text.substr(text.size() - 4), "ZZQ\n");
  // Every list has a file of its own; removing one leaves the other.
  const std::string second = fs_create_cookie_list();
  EXPECT_NE(second, list);
  // Creating a list first removes the one still held, so the first file is already gone.
  EXPECT_FALSE(stdfs::exists(list));
  fs_remove_cookie_list();
  EXPECT_FALSE(stdfs::exists(second));
  EXPECT_TRUE(stdfs::is_empty(dir_.Join("tmp")));
}

// A list is read from the descriptor it was written through: a link swapped
// in under its name is neither read nor removed, and what it names stays.
TEST_F(HostFixture, CookieListIsReadAsWrittenAndRemovedOnlyItself) {
  WriteIni("1", 1);
  Touch(Root(1) + "/fa");
  const std::string victim = dir_.Join("victim");
  ASSERT_TRUE(kvwtest::WriteFile(victim, "keep"));
  const std::string list = fs_create_cookie_list();
  ASSERT_NE(list, "");
  // The file lives on without its name, because the library still holds a descriptor to it.
  ASSERT_EQ(unlink(list.c_str()), 0);
  stdfs::create_symlink(victim, list);
  int fd = fs_open_source(list.c_str());
  ASSERT_GE(fd, 0);
  char buf[16] = "";
  // The list was written through a duplicate of the kept descriptor, and duplicates share one
  // offset, which then stood at 2. Getting both bytes shows that reading starts at the beginning.
  EXPECT_EQ(read(fd, buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "A\n");
  close(fd);
  fs_remove_cookie_list();
  EXPECT_TRUE(stdfs::is_symlink(list));
  EXPECT_EQ(kvwtest::ReadFile(victim), "keep");
  // Once removed, the name is read as any other path: a link, which no
  // source is ever read through.
  EXPECT_EQ(fs_open_source(list.c_str()), -2);
}

// A configured root that is missing or no directory fails the list, and no
// list file stays behind.
TEST_F(HostFixture, CookieListFailsOnAMissingRoot) {
  WriteIni("2", 2);
  Touch(Root(1) + "/fa");
  stdfs::remove_all(Root(2));
  EXPECT_EQ(fs_create_cookie_list(), nullptr);
  // Now chdir fails because the root is no directory. In both cases root 1 has already been
  // walked, so a partly made list has to be cleared away.
  ASSERT_TRUE(kvwtest::WriteFile(Root(2), "a plain file"));
  EXPECT_EQ(fs_create_cookie_list(), nullptr);
  EXPECT_TRUE(stdfs::is_empty(dir_.Join("tmp")));
}

TEST_F(HostFixture, CookieListFailsOnPlainFileNamedLikeDirectory) {
  WriteIni("1", 1);
  // The name is valid for a directory, so the walk tries to open it, and the failure travels up
  // through fs_cookie_list.
  Touch(Root(1) + "/dab");
  EXPECT_EQ(fs_create_cookie_list(), nullptr);
}

TEST_F(HostFixture, CookieListRootCounts) {
  static const struct {
    const char* roots;
    bool listed;
  } cases[] = {{"0", false}, {"-2", true}, {"2", true}, {"99999999", false}};
  for (const auto& c : cases) {
    WriteIni(c.roots, 2);
    const char* list = fs_create_cookie_list();
    EXPECT_EQ(list != nullptr, c.listed) << c.roots;
    if (list != nullptr) {
      EXPECT_EQ(kvwtest::ReadFile(list), "") << c.roots;
    }
  }
  WriteIni("1", 1, /*temp=*/false);
  EXPECT_EQ(fs_create_cookie_list(), nullptr);
}

TEST_F(HostFixture, WalkSkipsWhatPassesItsWidths) {
  WriteIni("1", 1);
  // A tree deeper than eight letters: the ninth and tenth are skipped.
  Touch(Root(1) + "/daa/dbb/dcc/ddd/fee");
  // Four pairs make exactly eight letters, so this file is listed, while "fee" one level further
  // down would make ten. A skipped entry does not fail the list.
  Touch(Root(1) + "/daa/dbb/dcc/fdd");
  const char* list = fs_create_cookie_list();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(kvwtest::ReadFile(list), "AABBCCDD\n");

  // A directory path at the width limit: entries below it do not fit.
  std::string deep = dir_.Join("x");
  while (deep.size() < 62) deep += "x";
  deep.resize(62);
  stdfs::create_directories(deep);
  // 62 characters plus "/fa" make 65, past the limit of 63, so the entry is skipped and the walk
  // still returns 0.
  Touch(deep + "/fa");
  char* buf = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buf, &size);
  EXPECT_EQ(fs_cookie_list(deep.c_str(), out, ""), 0);
  // Closing the stream brings buf and size up to date, and the buffer then belongs to the caller.
  std::fclose(out);
  EXPECT_EQ(size, 0u);
  std::free(buf);
  std::string too_long = deep + "/yy";
  out = open_memstream(&buf, &size);
  // A starting directory that is itself too long is an error, unlike an entry that is too long.
  EXPECT_EQ(fs_cookie_list(too_long.c_str(), out, ""), -1);
  std::fclose(out);
  std::free(buf);
}

}  // namespace
