/*
 * Checks that the private, projects and codex folders derive from the home path given to the fake,
 * and that ZIB_CODEX_ROOT, read at each call, replaces the codex one.
 */
#include "core/sys/platform.h"

#include <gtest/gtest.h>

#include "tests/support/fake_platform.h"

namespace zib {
namespace {

TEST(Platform, RootsDeriveFromHomeAndTheCodexVariable) {
  testing::FakePlatform p("/home/u");
  EXPECT_EQ(p.private_dir(), "/home/u/.rovurozuduza");
  EXPECT_EQ(p.claude_projects_root(), "/home/u/.claude/projects");
  EXPECT_EQ(p.codex_root(), "/home/u/.codex/sessions");
  p.set_env("ZIB_CODEX_ROOT", "");
  EXPECT_EQ(p.codex_root(), "/home/u/.codex/sessions");  // empty counts as unset
  p.set_env("ZIB_CODEX_ROOT", "/data/codex");
  EXPECT_EQ(p.codex_root(), "/data/codex");
}

}  // namespace
}  // namespace zib
