#include "util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UtilBasename, LastComponent) {
  static const struct {
    const char* path;
    const char* base;
  } cases[] = {
      {"/a/b", "b"}, {"/a/b/", "b/"}, {"abc", "abc"}, {"/", "/"},    {"a//", "/"},
      {"//", "/"},   {"a/", "a/"},    {"", ""},       {nullptr, ""}, {"/x/storecheck", "storecheck"},
  };
  for (const auto& c : cases) {
    const char* got = utl_Basename(c.path);
    EXPECT_STREQ(c.base, got) << (c.path ? c.path : "NULL");
    if (c.path && *c.path) {
      std::string path(c.path);
      EXPECT_EQ(path.size() - strlen(c.base), static_cast<size_t>(got - c.path))
          << "a pointer into the path";
    }
  }
}

}  // namespace
