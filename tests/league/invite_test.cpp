/*
 * Checks the two routes an invite code takes into the program: a zib link that is parsed whole,
 * and a sentinel file in the private directory that is left once and consumed once. The link test
 * is a plain table. The sentinel tests work on a temporary directory with a fake clock, so a
 * file's age comes from advancing the clock after writing it. Consuming is expected to remove the
 * file whether or not it yields a code.
 */
#include "core/league/invite.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/sys/fs.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_dir.h"

namespace zib {
namespace {

namespace fs = std::filesystem;

TEST(InviteUrl, TakesOnlyAWholeWellFormedLink) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<std::string> code;
  };
  // Codes of 4 and of 20 characters pass, while 3 and 21 fail. Outer white space and a single
  // trailing slash are tolerated, and lower case comes back as upper case.
  const Case cases[] = {
      {"zib://invite/ABCDEF234567", "ABCDEF234567"},
      {"zib://invite/abcdef234567/", "ABCDEF234567"},
      {"zib:invite/ABCD", "ABCD"},
      {"ZIB://INVITE/abcd", "ABCD"},
      {"  zib://invite/ABCD  ", "ABCD"},
      {"\tzib://invite/ABCDEFGHIJ0123456789\n", "ABCDEFGHIJ0123456789"},
      {"zib://invite/../etc", std::nullopt},
      {"http://invite/ABCDEF234567", std::nullopt},
      {"zib://other/ABCDEF234567", std::nullopt},
      {"zib:/invite/ABCD", std::nullopt},
      {"zib:///invite/ABCD", std::nullopt},
      {"zib://invite/ABC", std::nullopt},
      {"zib://invite/ABCDEFGHIJ0123456789K", std::nullopt},
      {"zib://invite/ABCD//", std::nullopt},
      {"zib://invite/AB CD", std::nullopt},
      {"zib://invite/ABCD?x=1", std::nullopt},
      {"xzib://invite/ABCD", std::nullopt},
      {"zib://invite/ÄBCD", std::nullopt},
      {"zib://invite/ABCDé", std::nullopt},
      {"zib://invite/", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_invite_url(c.text), c.code) << c.text.value_or("<nullopt>");
}

class InviteSentinel : public ::testing::Test {
 protected:
  fs::path sentinel() const { return p.private_dir() / "invite-code"; }
  // Must stay above p, which is built from its path; members are initialised in declaration order.
  testing::TempDir dir;
  testing::FakePlatform p{dir.path()};
};

TEST_F(InviteSentinel, ACodeIsTakenOnce) {
  EXPECT_EQ(consume_invite_sentinel(p), std::nullopt);
  leave_invite_sentinel(p, "abcdef234567");
#ifndef _WIN32  // no modes on Windows
  EXPECT_EQ(fs::status(p.private_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(sentinel()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_FALSE(fs::exists(p.private_dir() / "invite-code.tmp"));
  // The file keeps the code as it was passed in, after the clock's time; upper-casing happens on
  // consuming.
  EXPECT_EQ(read_small_file(sentinel()), "1700000000.0 abcdef234567");

  EXPECT_EQ(consume_invite_sentinel(p), "ABCDEF234567");
  EXPECT_FALSE(fs::exists(sentinel()));
  EXPECT_EQ(consume_invite_sentinel(p), std::nullopt);
}

TEST_F(InviteSentinel, AnOldCodeIsDroppedWithItsFile) {
  struct Case {
    double age;
    bool taken;
  };
  // The limit is inclusive: a code aged exactly INVITE_MAX_AGE is still taken.
  const Case cases[] = {
      {0, true}, {INVITE_MAX_AGE, true}, {INVITE_MAX_AGE + 1, false}, {999, false}};
  for (const auto& c : cases) {
    // A new file is stamped with the current clock, so ages from earlier rounds don't add up.
    leave_invite_sentinel(p, "ABCD");
    p.advance(c.age);
    EXPECT_EQ(consume_invite_sentinel(p).has_value(), c.taken) << c.age;
    EXPECT_FALSE(fs::exists(sentinel())) << c.age;
  }
  leave_invite_sentinel(p, "ABCD");
  p.advance(30);
  EXPECT_EQ(consume_invite_sentinel(p, 10), std::nullopt);  // a tighter limit of the caller's
}

TEST_F(InviteSentinel, AGarbledFileIsDeleted) {
  const char* contents[] = {"", "1700000000.0", "soon ABCD", "1700000000.0x ABCD", "\n\n"};
  for (const char* text : contents) {
    dir.write(".rovurozuduza/invite-code", text);
    EXPECT_EQ(consume_invite_sentinel(p), std::nullopt) << text;
    EXPECT_FALSE(fs::exists(sentinel())) << text;
  }
  // The stamp lies 9.5 seconds before the fake clock's start, and the third word is ignored.
  dir.write(".rovurozuduza/invite-code", "  1699999990.5\tabcd  extra\n");
  EXPECT_EQ(consume_invite_sentinel(p), "ABCD");  // any white space separates the parts
}

}  // namespace
}  // namespace zib
