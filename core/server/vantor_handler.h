// The dashboard's request handler: the local-request check (Host,
// Sec-Fetch-Site, Origin), the session token, the page, /data and the control
// actions.
//
// One handler serves every connection thread of a server; it holds only
// values fixed before serving begins, so it needs no lock.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/league/session.h"
#include "core/limits/codex_account.h"
#include "core/limits/live_limits.h"
#include "core/server/shared_builds.h"
#include "core/state/token_vault.h"
#include "core/sys/http_server.h"
#include "core/sys/platform.h"

namespace zib {

class VantorHandler {
 public:
  static constexpr double TIMEOUT = 30;          // seconds per connection
  static constexpr size_t MAX_BODY = 1'048'576;  // largest POST body
  // The policy of an HTML answer that names none (page_policy() is the page's).
  static const char* const FALLBACK_CSP;

  VantorHandler(Platform& platform, TokenVault& vault, LeagueSession& league, LiveLimitsCache& live,
                CodexAccount& codex, std::filesystem::path root, int port, std::string token)
      : platform_(platform),
        vault_(vault),
        league_(league),
        live_(live),
        codex_(codex),
        root_(std::move(root)),
        port_(port),
        token_(std::move(token)) {}

  HttpResponse handle(const HttpRequest& req, const BodyReader& body) const;

  // The checks, in the order they run.
  bool is_local_request(const HttpRequest& req) const;
  std::optional<std::string> request_token(const HttpRequest& req) const;
  bool authorized(const HttpRequest& req) const;

  // An answer with the headers in their fixed order: Content-Type,
  // Content-Length, X-Content-Type-Options, Referrer-Policy, for HTML only
  // the Content-Security-Policy `csp` (FALLBACK_CSP when empty), then `extra`.
  static HttpResponse send(int code, std::string body, const std::string& content_type,
                           std::vector<std::pair<std::string, std::string>> extra = {},
                           const std::string& csp = {});

  // The page's Content-Security-Policy for the league configured now (the
  // settings are read at each call, so a changed league holds from the next
  // load of the page). Never throws.
  std::string page_policy() const;

  int port() const { return port_; }
  const std::filesystem::path& root() const { return root_; }

 private:
  HttpResponse do_get(const HttpRequest& req) const;
  HttpResponse do_post(const HttpRequest& req, const BodyReader& body) const;

  Platform& platform_;
  TokenVault& vault_;
  LeagueSession& league_;
  LiveLimitsCache& live_;
  CodexAccount& codex_;
  std::filesystem::path root_;
  int port_;
  std::string token_;
  std::unique_ptr<SharedBuilds> data_builds_ = std::make_unique<SharedBuilds>();  // every /data
};

// The value of cookie `name` in a Cookie header, percent-decoded.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);

}  // namespace zib
