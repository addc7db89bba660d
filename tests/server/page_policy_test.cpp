/*
 * Checks the parts of the page's Content-Security-Policy and the value they make up: hashes of the
 * inline elements, and the origin taken from the league address. An address that gives no origin
 * yields an empty string, and the policy then lets the page connect to its own server alone.
 */
#include "core/server/page_policy.h"

#include <gtest/gtest.h>

namespace zib {
namespace {

// Hashes as browsers compute them: known SHA-256 digests in standard base64.
TEST(PagePolicy, HashesEveryInlineElementInOrder) {
  // Even the empty script gets a hash, and the style between the two scripts is passed over when
  // scripts are asked for.
  const std::string page =
      "<head><script></script><style>b{}</style></head>"
      "<body><script>alert('Hello, world.');</script><p>x</p></body>";
  EXPECT_EQ(inline_hashes(page, "script"),
            "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=' "
            "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
  EXPECT_EQ(inline_hashes("<style>", "style"), "");  // never closed
  EXPECT_EQ(inline_hashes("<p>no scripts</p>", "script"), "");
}

TEST(PagePolicy, OriginOfALeagueAddress) {
  const struct {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://league.zib.dev", "https://league.zib.dev"},
      {"  HTTPS://League.Example.ORG/api/v1?x=1#f ", "https://league.example.org"},
      {"http://127.0.0.1:8123/", "http://127.0.0.1:8123"},
      {"http://localhost:80", "http://localhost:80"},
      {"http://[::1]:9000/x", "http://[::1]:9000"},
      {"http://[::1]", "http://[::1]"},
      {"https://user:pw@host.example:444/", "https://host.example:444"},
      {"https://a.example; script-src *", ""},
      {"https://a.example:44x", ""},
      {"https://a.example:", ""},
      {"https://a.example:123456", ""},
      {"https://'self'", ""},
      {"https://", ""},
      {"https://[::1", ""},
      {"https://bücher.example", ""},
      {"ftp://a.example", ""},
      {"", ""},
  };
  // A port that was given is kept, even 80; user info, path, query and fragment go. Text such as
  // "; script-src *" has to be refused, since a semicolon would start a new directive in the
  // policy.
  for (const auto& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

TEST(PagePolicy, AllowsOnlyTheHashedInlineCodeAndTheNamedOrigins) {
  const std::string page = "<script>a()</script><style>b{}</style>";
  EXPECT_EQ(page_csp(page, "http://127.0.0.1:8123/"),
            "default-src 'none'; script-src " + inline_hashes(page, "script") + "; style-src " +
                inline_hashes(page, "style") +
                "; img-src 'self' data: https://avatars.githubusercontent.com; "
                "connect-src 'self' http://127.0.0.1:8123; base-uri 'none'; form-action 'none'; "
                "frame-ancestors 'none'");
  // The semicolon right after 'self' shows that no other source follows it.
  EXPECT_NE(page_csp(page, "not a url").find("; connect-src 'self'; "), std::string::npos);
}

}  // namespace
}  // namespace zib
