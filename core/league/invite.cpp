#include "core/league/invite.h"

#include <cctype>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/sys/fs.h"
#include "core/sys/json_writer.h"
#include "core/sys/utf8.h"

namespace zib {
namespace {

constexpr const char* kSentinelFileName = "invite-code";
constexpr size_t kMinCodeLength = 4;
constexpr size_t kMaxCodeLength = 20;

std::filesystem::path sentinel_path(const Platform& platform) {
  return platform.private_dir() / kSentinelFileName;
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Drops `prefix` from the front of `s` when it is there; true when it was.
bool skip(std::string_view& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// A decimal number written whole, as float() reads it (a leading "+" allowed).
std::optional<double> parse_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// True when `path` is gone afterwards.
bool remove_file(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return !ec;
}

}  // namespace

std::optional<std::string> parse_invite_url(std::optional<std::string_view> text) {
  const std::string lowered = ascii_lower(strip_py(text.value_or("")));
  std::string_view rest = lowered;
  if (!skip(rest, "zib:")) return std::nullopt;
  skip(rest, "//");
  if (!skip(rest, "invite/")) return std::nullopt;
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.size() < kMinCodeLength || rest.size() > kMaxCodeLength) return std::nullopt;
  for (char c : rest)
    if (!is_ascii_alnum(c)) return std::nullopt;
  return ascii_upper(rest);
}

void leave_invite_sentinel(const Platform& platform, const std::string& code) {
  try {
    ensure_private_dir(platform.private_dir());
    write_file_atomic(sentinel_path(platform), python_float_repr(platform.now()) + " " + code,
                      ".tmp");
  } catch (const std::exception&) {
    // No sentinel: the running tray simply never hears of this code.
  }
}

std::optional<std::string> consume_invite_sentinel(const Platform& platform, double max_age) {
  const std::filesystem::path path = sentinel_path(platform);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  const std::optional<std::string> text = read_small_file(path);
  // Deleted before anything else, so a code is taken at most once; one that
  // cannot be deleted is never taken.
  if (!remove_file(path) || !text) return std::nullopt;
  const std::vector<std::string_view> words = split_words(*text);
  if (words.size() < 2) return std::nullopt;
  const std::optional<double> written = parse_number(words[0]);
  if (!written) return std::nullopt;
  if (!(platform.now() - *written <= max_age)) return std::nullopt;
  return ascii_upper(words[1]);
}

}  // namespace zib
