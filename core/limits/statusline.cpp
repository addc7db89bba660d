#include "core/limits/statusline.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <istream>
#include <mutex>

#include "core/state/config.h"
#include "core/state/settings_keys.h"
#include "core/sys/fs.h"
#include "core/sys/json_read.h"
#include "core/sys/json_writer.h"
#include "core/sys/no_destructor.h"
#include "core/sys/truthy.h"
#include "core/sys/utf8.h"

namespace zib {
namespace {

// The system's command shell running `command`: cmd on Windows, sh elsewhere.
std::vector<std::string> shell_argv(const Platform& platform, const std::string& command) {
  if (platform.kind() == PlatformKind::kWindows) return {"cmd", "/d", "/s", "/c", command};
  return {"/bin/sh", "-c", command};
}

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The shim's program file name, without the ".exe" it has on Windows.
constexpr const char* kShimName = "zib-statusline";

constexpr const char* kCouldNotRead = "couldn't read ~/.claude/settings.json (invalid JSON?)";

fs::path claude_settings(const Platform& p) { return p.home() / ".claude" / "settings.json"; }

// A member that should be an object: falsy values read as empty; any other
// non-object fails the extraction.
bool object_member(const Json& parent, const char* key, Json* out) {
  *out = Json::object();
  auto it = parent.find(key);
  if (it == parent.end() || !truthy(*it)) return true;
  if (!it->is_object()) return false;
  *out = *it;
  return true;
}

Json pick(const Json& obj, std::initializer_list<const char*> keys) {
  Json out = Json::object();
  for (const char* k : keys) {
    auto it = obj.find(k);
    out[k] = it == obj.end() ? Json(nullptr) : *it;
  }
  return out;
}

// Claude Code's settings: an object (a missing file is one), or nullopt when
// the file cannot be read or parsed.
std::optional<Json> read_claude_settings(const Platform& p) {
  std::error_code ec;
  if (!fs::exists(claude_settings(p), ec)) return Json::object();
  auto text = read_small_file(claude_settings(p));
  if (!text) return std::nullopt;
  return parse_json(*text);
}

// Writes the document back: two-space indent, members in place, non-ASCII
// escaped, no trailing newline. Returns the system's error text on failure.
std::optional<std::string> write_claude_settings(const Platform& p, const Json& doc) {
  try {
    fs::create_directories(claude_settings(p).parent_path());
    // The user's file: a link (a dotfiles folder) stays a link, and the file
    // it leads to keeps its mode.
    ReplaceOptions options;
    options.through_link = true;
    write_file_atomic(claude_settings(p), python_json_dumps(doc, 2), options);
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

// The copy is written as a file of zib's own, so a link planted at the
// backup's name is replaced, never written through.
void backup_claude_settings(const Platform& p) {
  std::error_code ec;
  fs::path bak = claude_settings(p);
  bak += ".zib-bak";
  const std::optional<std::string> text = read_small_file(claude_settings(p));
  if (!text) return;
  const auto written = fs::last_write_time(claude_settings(p), ec);
  ReplaceOptions options;
  if (!ec) options.mtime = written;
  try {
    write_file_atomic(bak, *text, options);
  } catch (const std::exception&) {
    // No backup; the install goes ahead as it did when the copy failed.
  }
}

struct ChainCache {
  std::mutex mu;
  std::optional<int64_t> mtime;        // guarded by mu
  std::optional<std::string> command;  // guarded by mu
};

ChainCache& chain_cache() {
  static NoDestructor<ChainCache> c;
  return *c;
}

// Each capture writes a temporary named after its process, so the temporary
// of a capture killed before its rename is never written again: remove those.
// A live capture holds its own for milliseconds; one a minute old is a dead
// process's.
void remove_stale_temporaries(const Platform& platform) {
  const std::string prefix = std::string(kUsageFileName) + ".tmp.";
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  std::error_code ec;
  for (fs::directory_iterator it(platform.private_dir(), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) != 0) continue;
    std::error_code e;
    const auto written = fs::last_write_time(it->path(), e);
    if (!e && written < cutoff) fs::remove(it->path(), e);
  }
}

}  // namespace

std::optional<Json> usage_from_statusline(const std::string& input) {
  Json doc = Json::object();
  if (!strip_py(input).empty()) {
    std::optional<Json> parsed = parse_json(input);
    if (parsed && parsed->is_object()) doc = std::move(*parsed);
  }
  Json limits, five, seven, context;
  if (!object_member(doc, "rate_limits", &limits) || !object_member(limits, "five_hour", &five) ||
      !object_member(limits, "seven_day", &seven) ||
      !object_member(doc, "context_window", &context))
    return std::nullopt;
  Json out = Json::object();
  out["five_hour"] = pick(five, {"used_percentage", "resets_at"});
  out["seven_day"] = pick(seven, {"used_percentage", "resets_at"});
  out["context"] = pick(context, {"used_percentage"});
  return out;
}

std::string read_statusline_input(std::istream& in) {
  std::string text;
  char chunk[16384];
  try {
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
      // Claude Code sends a few kilobytes; stop at the cap rather than hold
      // (and hand the chained command) whatever a writer pours in.
      if (text.size() + size_t(in.gcount()) > kStatuslineInputLimit) return "";
      text.append(chunk, size_t(in.gcount()));
    }
  } catch (...) {
    return "";
  }
  return text;
}

std::optional<std::string> chained_statusline_cmd(const Platform& platform) {
  auto sig = file_signature(config_path(platform));
  if (!sig) return std::nullopt;
  ChainCache& cache = chain_cache();
  std::lock_guard<std::mutex> lock(cache.mu);
  if (cache.mtime != sig->mtime_ns) {
    // Read directly, not through the settings loader, so no file modes change.
    auto text = read_small_file(config_path(platform));
    if (!text) return std::nullopt;
    std::optional<Json> parsed = parse_json(*text);
    if (!parsed) return std::nullopt;
    const Json& doc = *parsed;
    cache.command.reset();
    if (doc.is_object()) {
      auto it = doc.find(keys::CHAIN_STATUSLINE);
      if (it != doc.end() && it->is_string()) cache.command = it->get<std::string>();
    }
    cache.mtime = sig->mtime_ns;
  }
  return cache.command;
}

std::string run_statusline(const Platform& platform, const std::string& input) {
  try {
    if (auto usage = usage_from_statusline(input)) {
      (*usage)["captured_at"] = int64_t(std::floor(platform.now()));
      ensure_private_dir(platform.private_dir());
      // A temporary file of this process's own, so overlapping redraws never
      // mix their bytes; the last rename wins.
      write_file_atomic(usage_path(platform), python_json_dumps(*usage),
                        ".tmp." + std::to_string(platform.process_id()));
      remove_stale_temporaries(platform);
    }
  } catch (...) {
    // The previous capture stays.
  }
  try {
    if (auto cmd = chained_statusline_cmd(platform); cmd && !cmd->empty()) {
      // A status line is a line or two; a command that pours out more costs
      // no more than the cap.
      ProcessResult r =
          platform.run({shell_argv(platform, *cmd), input, 3, kStatuslineOutputLimit});
      if (r.started && !r.timed_out) return std::move(r.out);
    }
  } catch (...) {
  }
  return "";
}

namespace {

constexpr std::string_view kFlag = " --statusline";

// The programs whose capturing commands zib writes: the command line, the
// shim beside it, and the trays (zib.exe on Windows, zib-tray elsewhere).
bool is_zib_program(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* own : {"zib", "zib.exe", "zib-statusline", "zib-statusline.exe", "zib-tray"})
    if (name == own) return true;
  return false;
}

// The word that shell_quoted() writes, back to the text it quotes: runs in
// single quotes joined by \' ; nullopt for anything else.
std::optional<std::string> sh_unquoted(std::string_view word) {
  std::string text;
  size_t i = 0;
  while (true) {
    if (i >= word.size() || word[i] != '\'') return std::nullopt;
    const size_t close = word.find('\'', i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    text.append(word.substr(i + 1, close - i - 1));
    i = close + 1;
    if (i == word.size()) return text;
    if (word.substr(i, 2) != "\\'") return std::nullopt;
    text += '\'';
    i += 2;
  }
}

}  // namespace

std::string shell_quoted(std::string_view text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  q += '\'';
  return q;
}

bool is_capturing_command(std::string_view command) {
  if (command.size() <= kFlag.size() || !command.ends_with(kFlag)) return false;
  const std::string_view word = command.substr(0, command.size() - kFlag.size());
  // In double quotes, as releases before this one wrote it everywhere and as
  // it is still written on Windows, where a path holds no double quote.
  if (word.size() >= 2 && word.front() == '"' && word.back() == '"') {
    const std::string_view path = word.substr(1, word.size() - 2);
    return path.find('"') == std::string_view::npos && is_zib_program(path);
  }
  const auto path = sh_unquoted(word);
  return path && is_zib_program(*path);
}

bool statusline_installed(const Platform& platform) {
  auto text = read_small_file(claude_settings(platform));
  if (!text) return false;
  std::optional<Json> doc = parse_json(*text);
  if (!doc || !doc->is_object()) return false;
  auto line = doc->find("statusLine");
  if (line == doc->end() || !line->is_object()) return false;
  auto cmd = line->find("command");
  if (cmd == line->end() || !cmd->is_string()) return false;
  const std::string& command = cmd->get_ref<const std::string&>();
  // The running program's own command counts too, whatever its file name.
  return is_capturing_command(command) || command == capturing_command(platform);
}

std::string capturing_command(const Platform& platform) {
  fs::path program = platform.executable_path();
  if (!program.empty()) {
    // The shim installed beside zib starts in a fraction of zib's time; a zib
    // copied on its own registers itself, as older releases did.
    fs::path shim = program.parent_path() / kShimName;
    if (platform.kind() == PlatformKind::kWindows) shim += ".exe";
    std::error_code ec;
    // The shim ignores its arguments; the flag makes the command one of the
    // forms that is_capturing_command() knows.
    if (fs::is_regular_file(shim, ec)) program = shim;
  }
  // Claude Code hands the command to the shell: sh quotes nothing inside
  // single quotes, so a path with "$(...)", a backquote or a double quote is
  // only a path. cmd knows no single quotes, and a Windows path cannot hold a
  // double quote, so there it stays in double quotes.
  if (platform.kind() == PlatformKind::kWindows) return '"' + program.string() + '"' + kFlag.data();
  return shell_quoted(program.string()) + kFlag.data();
}

Json install_statusline(const Platform& platform) {
  Json result = Json{{"ok", false}, {"chained", nullptr}, {"error", nullptr}};
  auto read = read_claude_settings(platform);
  if (!read) {
    result["error"] = kCouldNotRead;
    return result;
  }
  Json doc = read->is_object() ? *read : Json::object();
  const std::string self = capturing_command(platform);
  std::optional<std::string> current;
  if (auto line = doc.find("statusLine"); line != doc.end() && line->is_object()) {
    auto cmd = line->find("command");
    if (cmd != line->end() && cmd->is_string()) current = cmd->get<std::string>();
  }
  std::optional<std::string> chained;
  if (current && !current->empty() && *current != self && !is_capturing_command(*current)) {
    // The user's own command must be kept before it is replaced.
    if (auto failed = save_failure([&] {
          update_config(platform, {{keys::CHAIN_STATUSLINE, *current}});
        })) {
      result["error"] = std::string(strip_py(*failed));
      return result;
    }
    chained = current;
  }
  doc["statusLine"] = Json{{"type", "command"}, {"command", self}};
  std::error_code ec;
  if (fs::exists(claude_settings(platform), ec)) backup_claude_settings(platform);
  if (auto err = write_claude_settings(platform, doc)) {
    result["error"] = *err;
    return result;
  }
  result["ok"] = true;
  result["chained"] = chained ? Json(*chained) : Json(nullptr);
  return result;
}

Json uninstall_statusline(const Platform& platform) {
  Json result = Json{{"ok", false}, {"restored", nullptr}, {"error", nullptr}};
  // Settings that cannot be read may hold the command to restore.
  const std::optional<Json> settings = read_config(platform);
  if (!settings) {
    result["error"] = "couldn't read zib's settings (" + config_path(platform).string() + ")";
    return result;
  }
  std::optional<std::string> chained;
  if (auto it = settings->find(keys::CHAIN_STATUSLINE); it != settings->end() && it->is_string())
    chained = it->get<std::string>();
  auto read = read_claude_settings(platform);
  if (!read || !read->is_object()) {
    result["error"] = kCouldNotRead;
    return result;
  }
  Json doc = *read;
  if (chained) {
    doc["statusLine"] = Json{{"type", "command"}, {"command", *chained}};
  } else {
    doc.erase("statusLine");
  }
  if (auto err = write_claude_settings(platform, doc)) {
    result["error"] = *err;
    return result;
  }
  // Claude Code's settings are restored already; a chain left behind is only
  // run by the shim, which nothing calls now.
  save_failure([&] { update_config(platform, {{keys::CHAIN_STATUSLINE, nullptr}}); });
  std::error_code ec;
  fs::remove(usage_path(platform), ec);
  result["ok"] = true;
  result["restored"] = chained ? Json(*chained) : Json(nullptr);
  return result;
}

Outcome cmd_install_statusline(const Platform& platform) {
  Json r = install_statusline(platform);
  if (r["ok"] != true) return Outcome::failure(r["error"].get<std::string>() + "\n");
  std::string text;
  if (r["chained"].is_string())
    text = "Chaining your existing statusline: " + r["chained"].get<std::string>() + "\n";
  return Outcome::success(
      text +
      "Usage-limit tracking on. zib now captures your 5h/7d limits (your existing statusline "
      "still shows).\n");
}

Outcome cmd_uninstall_statusline(const Platform& platform) {
  Json r = uninstall_statusline(platform);
  if (r["ok"] != true) return Outcome::failure(r["error"].get<std::string>() + "\n");
  return Outcome::success("Restored your original statusline; zib stopped capturing limits.\n");
}

}  // namespace zib
