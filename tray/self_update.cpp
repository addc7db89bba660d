/*
 * Asks the server for its version, downloads a newer executable and has a batch script swap it in
 * once this process is gone. update_loop repeats the check at intervals, check_app_update runs one
 * and logs what escapes it, and check_steps leads from the version answer through the lock to
 * apply_app_update. The lock file outlives the function that makes it: check_steps removes it when
 * an update stops, and after a successful launch the swap script deletes it. Steps of the update
 * fail by throwing, which check_steps turns into a log line and a notice.
 */
#include "tray/self_update.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/league/connection.h"
#include "core/state/config.h"
#include "core/sys/crypto.h"
#include "core/sys/fs.h"
#include "core/sys/http_client.h"
#include "core/sys/utf8.h"
#include "core/sys/version.h"

namespace zib::tray {
namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

constexpr double FIRST_CHECK_DELAY_SECS = 15;
// Six hours, counted from the end of one check to the start of the next.
constexpr double CHECK_INTERVAL_SECS = 21600;
// A lock older than ten minutes is taken as left behind by an update that never finished.
constexpr double STALE_LOCK_SECS = 600;
constexpr double VERSION_TIMEOUT_SECS = 10;
constexpr double DOWNLOAD_TIMEOUT_SECS = 60;
// One MiB; a smaller download is refused before it is hashed.
constexpr uint64_t MIN_EXE_BYTES = 1048576;
// The size of the read buffer in sha256_file, so memory use does not grow with the file.
constexpr size_t HASH_PIECE_BYTES = 1048576;

// Paths go into the script as UTF-8 whatever the system's narrow encoding.
std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// cmd expands %NAME% even inside quotes; a doubled "%" stands for itself.
std::string for_batch(const fs::path& path) {
  // A folder named 50% is written as 50%%, which cmd reads back as 50%.
  std::string out;
  for (char c : utf8(path)) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// The answer's `version` when it came and is an object: non-empty text, or a
// number as written; nullopt otherwise.
std::optional<std::string> remote_version(const JsonAnswer& answer) {
  // Status 0 is treated as no answer. Any other status passes, provided the body is an object with
  // a usable version.
  if (answer.status == 0 || !answer.value.is_object()) return std::nullopt;
  const auto it = answer.value.find("version");
  if (it == answer.value.end()) return std::nullopt;
  if (it->is_string() && !it->get_ref<const std::string&>().empty()) return it->get<std::string>();
  // A JSON number such as 2.5 becomes the text "2.5", so callers deal with text only.
  if (it->is_number()) return it->dump();
  return std::nullopt;
}

// `exe` of the answer's `sha256` when it is non-empty text.
std::optional<std::string> published_exe_hash(const Json& answer) {
  // Each level's type is checked before it is read, so a malformed answer gives nullopt instead of
  // an exception. check_steps takes nullopt to mean that the release is still being published.
  if (!answer.is_object()) return std::nullopt;
  const auto sha = answer.find("sha256");
  if (sha == answer.end() || !sha->is_object()) return std::nullopt;
  const auto exe = sha->find("exe");
  if (exe == sha->end() || !exe->is_string() || exe->get_ref<const std::string&>().empty())
    return std::nullopt;
  return exe->get<std::string>();
}

// kBusy means another check holds the lock and is no error; only kFailed fills in `error`.
enum class LockOutcome { kTaken, kBusy, kFailed };

// Removes a lock left over for more than STALE_LOCK_SECS, then creates the
// lock exclusively, so that of two overlapping checks only one goes on.
LockOutcome take_lock(const TrayApp& app, const fs::path& lock, std::string& error) {
  const std::optional<FileSignature> sig = file_signature(lock);
  std::error_code ec;
  // A lock stamped 1000 still holds at 1600, since 600 is not over the limit, and is removed at
  // 1601. Without a signature there is nothing to judge, so nothing is removed.
  if (sig && app.core().now() - sig->mtime_seconds() > STALE_LOCK_SECS) fs::remove(lock, ec);
  fs::create_directories(lock.parent_path(), ec);
  errno = 0;
  // The "x" makes fopen fail when the file exists, so testing and creating are one step. The file
  // stays empty: its existence is the lock.
  if (std::FILE* f = std::fopen(lock.string().c_str(), "wx")) {
    std::fclose(f);
    return LockOutcome::kTaken;
  }
  // Copied at once, because the calls that follow may change errno.
  const int err = errno;
  // The second test also counts a lock as busy when it exists but errno reports something else.
  if (err == EEXIST || fs::exists(lock, ec)) return LockOutcome::kBusy;
  error = std::strerror(err);
  return LockOutcome::kFailed;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

void write_file(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), std::streamsize(data.size()));
  // Closing before the test brings out errors of the final flush, so a partly written file throws
  // instead of being used.
  out.close();
  if (!out) throw std::runtime_error("couldn't write " + utf8(path));
}

std::string first_bytes(const fs::path& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string out(n, '\0');
  in.read(out.data(), std::streamsize(n));
  // Cut to what was really read: a short file gives fewer bytes and an unreadable one none, so the
  // caller's comparison fails without an exception.
  out.resize(size_t(in.gcount()));
  return out;
}

// Downloads server/zib.exe into `file`; the body is not kept in memory after.
void download_exe(const Platform& platform, const std::string& server, const fs::path& file) {
  HttpCall call;
  call.url = server + "/zib.exe";
  std::string agent = "zib-updater/";
  agent += VERSION;
  call.headers = {{"User-Agent", agent}};
  call.timeout_secs = DOWNLOAD_TIMEOUT_SECS;
  // The executable is a few MiB; the ceiling of every answer zib reads bounds it.
  call.max_body_bytes = HTTP_BODY_LIMIT_MAX;
  HttpResult result = platform.http(call);
  // Tested before the status so that an oversized answer gets its own message.
  if (result.too_large) throw std::runtime_error("download refused: " + result.error);
  // Only 200 is accepted, so the body of an error page is not saved as the executable.
  if (result.status != 200)
    throw std::runtime_error("download returned HTTP " + std::to_string(result.status));
  write_file(file, result.body);
}

// Everything after the version answer came: the steps that may stop the
// check, the lock and the update itself.
void check_steps(TrayApp& app, bool manual) {
  const std::string server = server_url(load_config(app.core()));
  std::string line = "check: server=";
  line += server;
  line += " local=";
  line += VERSION;
  ulog(app, line);

  const JsonAnswer answer = http_json(app.core(), server + "/api/agent-version", std::nullopt, {},
                                      std::nullopt, VERSION_TIMEOUT_SECS);
  const std::optional<std::string> remote = remote_version(answer);
  ulog(app, "check: remote=" + remote.value_or(""));
  if (!remote) {
    ulog(app, "check: version endpoint unreachable -> stop");
    // An automatic check only logs this; a manual one has a user waiting for an answer.
    if (manual)
      app.unotify(
          "couldn't reach the update server — check your connection and try again in a minute "
          "🛜");
    return;
  }
  // Compared through version_tuple and not as text, where "1.10" would sort before "1.9". An equal
  // version stops here too.
  if (version_tuple(*remote) <= version_tuple(VERSION)) {
    ulog(app, "check: not newer -> stop");
    if (manual) {
      std::string text = "you're on the latest (v";
      text += VERSION;
      text += ") ✨";
      app.unotify(text);
    }
    return;
  }
  // This comes before the lock and the download, so a development run touches no files of the
  // update and only tells the user, even in an automatic check.
  if (app.development_run()) {
    app.unotify("zib v" + *remote + " is out — grab it at " + server + "/download");
    return;
  }

  const fs::path lock = update_lock_path(app);
  std::string lock_error;
  switch (take_lock(app, lock, lock_error)) {
    case LockOutcome::kTaken:
      // From here on this check owns the lock: each way out must either remove it or leave it to
      // the swap script.
      break;
    case LockOutcome::kBusy:
      ulog(app, "check: update already in progress -> skip");
      return;
    case LockOutcome::kFailed:
      ulog(app, "check: couldn't create the update lock (" + lock_error + ") -> stop");
      return;
  }

  // Taken from the same answer as the version, so no second request can pair the hash with another
  // release.
  const std::optional<std::string> expected = published_exe_hash(answer.value);
  if (!expected) {
    ulog(app, "check: v" + *remote + " has no exe hash yet -> wait for the publish");
    remove_quietly(lock);
    if (manual) app.unotify("zib v" + *remote + " is publishing — try again in a few minutes 🐣");
    return;
  }

  app.unotify("updating to v" + *remote + "…");
  std::string failure;
  try {
    apply_app_update(app, server, *remote, lock, *expected);
    ulog(app, "check: update launched");
    // The lock stays in place on success, which keeps other checks out until the script has
    // swapped the file and deleted it.
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  ulog(app, "check: apply failed: " + failure);
  // Removed so that the next check can try again without waiting for the lock to go stale.
  remove_quietly(lock);
  app.unotify("auto-update hiccup — get v" + *remote + " at " + server + "/download");
}

// Keeps an exception of the passed check from ending update_loop: it is logged, and the next round
// takes place as planned.
void check_guarded(TrayApp& app, const std::function<void(TrayApp&, bool)>& check) {
  try {
    check(app, false);
  } catch (const std::exception& e) {
    ulog(app, std::string("loop: check failed: ") + e.what());
  } catch (...) {
    ulog(app, "loop: check failed");
  }
}

}  // namespace

fs::path update_log_path(const TrayApp& app) { return app.log_dir() / "zib-update.log"; }

fs::path update_lock_path(const TrayApp& app) { return app.log_dir() / "zib-update.lock"; }

fs::path update_download_dir(const TrayApp& app) {
  // Unlike temp_dir(), an unset TEMP falls back to the log directory.
  const std::optional<std::string> temp = app.core().getenv("TEMP");
  const fs::path base = temp && !temp->empty() ? fs::path(*temp) : app.log_dir();
  return base / "zib-update";
}

void ulog(const TrayApp& app, const std::string& message) {
  try {
    std::error_code ec;
    fs::create_directories(app.log_dir(), ec);
    std::string line = message;
    line += '\n';
    append_to_file(update_log_path(app), line);
  } catch (...) {
    // The update log is best effort.
  }
}

std::string sha256_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("couldn't read " + utf8(path));
  Sha256 digest;
  std::vector<char> piece(HASH_PIECE_BYTES);
  // The last read usually comes up short and ends the loop, but its bytes are still hashed. A file
  // of 1.5 MiB is read as 1048576 and then 524288 bytes.
  while (in) {
    in.read(piece.data(), std::streamsize(piece.size()));
    const std::streamsize got = in.gcount();
    if (got > 0) digest.update(std::string_view(piece.data(), size_t(got)));
  }
  // Reaching the end sets only the eof and fail bits; bad means a real read error, whose partial
  // hash must not be returned.
  if (in.bad()) throw std::runtime_error("couldn't read " + utf8(path));
  return digest.hex_digest();
}

std::string swap_script(const fs::path& log, const fs::path& new_exe, const fs::path& dest,
                        const fs::path& lock, long pid) {
  const std::string p = std::to_string(pid);
  // Doubling applies only to paths put into the text. The %DEST% style names below keep single
  // percent signs, because cmd has to expand them.
  const std::string d = for_batch(dest);
  // The wait loop comes before the copying because Windows does not overwrite a running
  // executable. "if errorlevel 1" holds for 1 and above and looks at the copy just before it, so a
  // failed install brings the backup back. The lock goes after either outcome, and whatever then
  // lies at DEST is started. The empty quotes after start are the window title; without them the
  // quoted path would be taken for it. The script deletes itself last, as cmd reads it while
  // running.
  const std::vector<std::string> lines = {
      "@echo off",
      "set \"LOG=" + for_batch(log) + "\"",
      "set \"NEW=" + for_batch(new_exe) + "\"",
      "set \"DEST=" + d + "\"",
      "set \"BACKUP=" + d + ".bak\"",
      "set \"LOCK=" + for_batch(lock) + "\"",
      "ping -n 2 127.0.0.1 >nul",
      ":: stop the running zib and wait until it is really gone",
      "taskkill /PID " + p + " /F >nul 2>&1",
      ":waitloop",
      "tasklist /FI \"PID eq " + p + "\" 2>nul | find \"" + p +
          "\" >nul && (ping -n 2 127.0.0.1 >nul & goto waitloop)",
      ":: replace the single exe, restoring the previous copy on failure",
      R"(copy /Y "%DEST%" "%BACKUP%" >>"%LOG%" 2>&1)",
      R"(copy /Y "%NEW%" "%DEST%" >>"%LOG%" 2>&1)",
      "if errorlevel 1 (",
      R"(  echo swap: install failed - restoring >>"%LOG%")",
      R"(  copy /Y "%BACKUP%" "%DEST%" >>"%LOG%" 2>&1)",
      ") else (",
      R"(  echo swap: installed ok >>"%LOG%")",
      R"(  del "%BACKUP%" >nul 2>&1)",
      ")",
      R"(del "%LOCK%" >nul 2>&1)",
      R"(start "" "%DEST%")",
      R"(echo swap: relaunched >>"%LOG%")",
      R"(del "%~f0" >nul 2>&1)",
  };
  std::string script;
  for (const std::string& line : lines) {
    script += line;
    script += "\r\n";
  }
  return script;
}

void check_app_update(TrayApp& app, bool manual) {
  try {
    check_steps(app, manual);
  } catch (const std::exception& e) {
    // Catches what check_steps lets through. Failures of apply_app_update are handled there
    // instead, where the lock can be removed.
    ulog(app, std::string("check: failed: ") + e.what());
  } catch (...) {
    ulog(app, "check: failed");
  }
}

void apply_app_update(TrayApp& app, const std::string& server, const std::string& remote_version,
                      const fs::path& lock_path, const std::string& expected_sha) {
  const fs::path dir = update_download_dir(app);
  std::error_code ec;
  // Clears what an earlier update left. A failure here is ignored, while create_directories below
  // throws when the folder cannot be made.
  fs::remove_all(dir, ec);
  fs::create_directories(dir);

  const fs::path new_exe = dir / "zib-new.exe";
  download_exe(app.core(), server, new_exe);
  if (fs::file_size(new_exe) < MIN_EXE_BYTES)
    throw std::runtime_error("download is too small to be zib.exe");
  // The published hash may use capitals, so it is lowered before it is compared with the computed
  // one.
  if (sha256_file(new_exe) != ascii_lower(expected_sha))
    throw std::runtime_error("sha256 mismatch: refusing to install");
  ulog(app, "update: sha256 verified");
  // Windows executables start with the bytes "MZ".
  if (first_bytes(new_exe, 2) != "MZ")
    throw std::runtime_error("download is not a Windows executable");

  const fs::path script = dir / "zib-swap.bat";
  // Written only after all the checks above have passed, so a refused download leaves no script
  // that could install it.
  write_file(script, swap_script(update_log_path(app), new_exe, app.installed_exe(), lock_path,
                                 app.sys().process_id()));
  // Sent before the launch, because the script ends this process and there may be no time
  // afterwards.
  app.unotify("updated to v" + remote_version + " — relaunching ✨");
  // The throw lets check_steps remove the lock, which no script would do in this case.
  if (!app.sys().start_detached({"cmd", "/c", utf8(script)}, dir))
    throw std::runtime_error("couldn't start the swap script");
}

void update_loop(TrayApp& app, std::stop_token stop, std::optional<int> rounds,
                 const std::function<void(TrayApp&, bool)>& check) {
  // Without `rounds` the loop runs until it is stopped. With 3, one check follows the first delay
  // and two more come at the long interval.
  if (rounds && *rounds <= 0) return;
  // A false result means the wait was cut short, and the loop ends without another check.
  if (!app.core().sleep_for(FIRST_CHECK_DELAY_SECS, stop)) return;
  check_guarded(app, check);
  // `done` starts at 1 because the check above already counts as a round.
  for (int done = 1; !rounds || done < *rounds; ++done) {
    if (!app.core().sleep_for(CHECK_INTERVAL_SECS, stop)) return;
    check_guarded(app, check);
  }
}

}  // namespace zib::tray
