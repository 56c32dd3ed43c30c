/*
 * Checks that validate_path refuses a path exactly when one of its components is "..". Either
 * slash or backslash separates components, and a drive prefix such as "C:.." counts as well. Names
 * that only contain dots are accepted, and each refusal carries one fixed message.
 */
#include <gtest/gtest.h>

#include "local/path_check.hpp"

namespace qlm {
namespace {

struct PathCase {
  const char* path;
  bool refused;
};

TEST(ValidatePath, RefusesOnlyDotDotComponents) {
  const PathCase cases[] = {
      {R"(C:\Users\..\Public)", true},
      {R"(C:\a..b)", false},
      {R"(\\server\share\..)", true},
      {R"(\\?\C:\..)", true},
      {"a/../b", true},
      {"..", true},
      {"../x", true},
      {"x/..", true},
      {"x/../", true},
      {R"(x\..\)", true},
      {"C:..", true},
      {R"(C:..\x)", true},
      {"C:/Users/../x", true},
      {"/home/user/../../etc", true},
      {"//server/../x", true},
      {"...", false},
      {"..x", false},
      {"x..", false},
      {"a/.../b", false},
      {"a/..x/b", false},
      {"a/.b./c", false},
      {"./a/.", false},
      {"", false},
      {"/", false},
      {R"(C:\)", false},
      {R"(\\server\share\a..b)", false},
      {"/home/user/Documents", false},
      {"a//b", false},
  };
  for (const auto& c : cases) {
    auto r = validate_path(c.path);
    // Comparing the negation against refused catches both wrongful refusals and missed ones.
    EXPECT_EQ(!r.ok(), c.refused) << c.path;
    if (!r.ok()) {
      EXPECT_EQ(r.error(), "Path traversal detected: path must not contain '..'");
      EXPECT_EQ(r.error().size(), 51u);
    }
  }
}

} // namespace
} // namespace qlm
