#include "tray/integration.h"

#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/league/teams.h"
#include "core/sys/version.h"

namespace zib::tray {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Registry data and scripts are UTF-8 text whatever the system's code page.
std::string utf8(const fs::path& path) {
  // u8string yields char8_t, so the cast only changes the character type; the bytes stay the same.
  const std::u8string s = path.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// The quotes keep a path with spaces in one piece when Windows runs it as part of a command line.
std::string quoted(const fs::path& path) {
  std::string out(1, '"');
  out += utf8(path);
  out += '"';
  return out;
}

std::string quoted_exe(const TrayApp& app) { return quoted(app.installed_exe()); }

// An empty `below` gives the key itself without a trailing backslash; "shell" below URL_SCHEME_KEY
// gives Software\Classes\zib\shell.
std::string subkey(const char* key, const char* below) {
  std::string out = key;
  if (*below) {
    out += '\\';
    out += below;
  }
  return out;
}

// One value to write. An empty `name` means the key's default value, as in the Windows registry.
struct NamedValue {
  std::string key, name;
  RegistryValue value;
};

RegistryValue text(std::string t) { return RegistryValue{false, std::move(t), 0}; }
RegistryValue dword(uint32_t v) { return RegistryValue{true, "", v}; }

// The zib:// scheme, keys in the order they are created.
std::vector<NamedValue> scheme_values(const TrayApp& app) {
  // Windows puts the opened link in place of %1, and the quotes around it keep the link a single
  // argument. The presence of "URL Protocol" is what marks the key as a link scheme.
  const std::string exe = quoted_exe(app);
  return {
      {subkey(URL_SCHEME_KEY, ""), "", text("URL:zib deep link")},
      {subkey(URL_SCHEME_KEY, ""), "URL Protocol", text("")},
      {subkey(URL_SCHEME_KEY, "DefaultIcon"), "", text(exe + ",0")},
      {subkey(URL_SCHEME_KEY, "shell\\open\\command"), "", text(exe + " \"%1\"")},
  };
}

// Deepest first, since only keys without subkeys can be deleted.
constexpr const char* SCHEME_SUBKEYS[] = {"shell\\open\\command", "shell\\open", "shell",
                                          "DefaultIcon", ""};

// The two commands need the quoted path because an argument follows it, while DisplayIcon holds
// the bare path. NoModify and NoRepair set to 1 tell the apps list to offer neither action.
std::vector<NamedValue> uninstall_values(const TrayApp& app) {
  const std::string uninstall = quoted_exe(app) + " --uninstall";
  const std::string key = UNINSTALL_KEY;
  return {
      {key, "DisplayName", text(APP_NAME)},
      {key, "DisplayVersion", text(VERSION)},
      {key, "Publisher", text(APP_NAME)},
      {key, "DisplayIcon", text(utf8(app.installed_exe()))},
      {key, "InstallLocation", text(utf8(app.log_dir()))},
      {key, "UninstallString", text(uninstall)},
      {key, "QuietUninstallString", text(uninstall)},
      {key, "NoModify", dword(1)},
      {key, "NoRepair", dword(1)},
  };
}

// Creates each value's key (in order) and sets the value; stops at nothing.
void write_values(Registry& reg, const std::vector<NamedValue>& values) {
  for (const NamedValue& v : values) {
    reg.create_key(v.key);
    if (v.value.is_dword)
      reg.set_dword(v.key, v.name, v.value.dword);
    else
      reg.set_text(v.key, v.name, v.value.text);
  }
}

// The time is read first, so a missing source fails before the target is touched. False can also
// mean that the bytes were copied but the time could not be set.
bool copy_keeping_time(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const fs::file_time_type written = fs::last_write_time(from, ec);
  if (ec) return false;
  if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) || ec) return false;
  fs::last_write_time(to, written, ec);
  return !ec;
}

// An absent field, one of another type and a non-object all give "", which the caller replaces
// with a fallback text.
std::string text_of(const Json& object, const char* name) {
  if (!object.is_object()) return "";
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// The work folder, emptied; the home directory when it cannot be made.
fs::path fresh_work_dir(const TrayApp& app) {
  const fs::path dir = app.temp_dir() / "zib-uninstall";
  std::error_code ec;
  // A failed removal does not count by itself; only whether the folder can be made and is there
  // decides.
  fs::remove_all(dir, ec);
  ec.clear();
  fs::create_directories(dir, ec);
  if (!ec && fs::is_directory(dir, ec)) return dir;
  return app.core().home();
}

bool write_text(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), std::streamsize(data.size()));
  // Closing flushes the buffer, so a full disk shows up in the test below. A failed open leaves
  // the stream failed as well.
  out.close();
  return !out.fail();
}

}  // namespace

bool ensure_relocated(TrayApp& app) {
  try {
    // The installed copy must stop here, or each copy started below would copy and start itself
    // again.
    if (app.development_run() || app.is_installed_copy()) return false;
    const fs::path dir = app.log_dir();
    const fs::path installed = app.installed_exe();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !copy_keeping_time(app.core().executable_path(), installed)) return false;
    set_login_item(app, true);
    return app.sys().start_detached({utf8(installed)}, dir);
  } catch (...) {
    return false;
  }
}

bool set_login_item(TrayApp& app, bool enable) {
  try {
    if (app.development_run()) return false;
    Registry& reg = app.sys().registry();
    if (!enable) return reg.delete_value(RUN_KEY, APP_NAME);
    // The key comes first because a value can only be set in a key that exists.
    return reg.create_key(RUN_KEY) && reg.set_text(RUN_KEY, APP_NAME, quoted_exe(app));
  } catch (...) {
    return false;
  }
}

std::optional<bool> login_item_enabled(TrayApp& app) {
  // Reading changes nothing, so a development run is not held back here as it is in
  // set_login_item.
  try {
    return app.sys().registry().has_value(RUN_KEY, APP_NAME);
  } catch (...) {
    return std::nullopt;
  }
}

void register_url_scheme(TrayApp& app) {
  try {
    if (app.development_run()) return;
    write_values(app.sys().registry(), scheme_values(app));
  } catch (...) {
    // Without the scheme, invite links just do not open zib.
  }
}

void unregister_url_scheme(TrayApp& app) {
  try {
    Registry& reg = app.sys().registry();
    // The list ends with an empty entry, so the scheme's own key goes last, once its subkeys are
    // out of the way.
    for (const char* below : SCHEME_SUBKEYS) reg.delete_key(subkey(URL_SCHEME_KEY, below));
  } catch (...) {
    // Whatever stays behind is harmless.
  }
}

bool inno_managed(TrayApp& app) {
  try {
    return app.sys().registry().key_exists(INNO_UNINSTALL_KEY);
  } catch (...) {
    // An error counts as no installer, and ensure_uninstall_entry then goes on to write its own
    // entry.
    return false;
  }
}

void ensure_uninstall_entry(TrayApp& app) {
  try {
    if (app.development_run() || !app.is_installed_copy()) return;
    Registry& reg = app.sys().registry();
    if (inno_managed(app)) {
      reg.delete_key(UNINSTALL_KEY);
      return;
    }
    write_values(reg, uninstall_values(app));
  } catch (...) {
    // The apps list then simply lacks zib.
  }
}

void join_from_invite(TrayApp& app, const std::string& code) {
  Json result;
  try {
    result = join_team_by_code(app.core(), *app.services().vault, code);
  } catch (...) {
    // An exception takes the same path as a refusal. With no "error" field, the user gets the
    // general sentence below.
    result = Json{{"ok", false}};
  }
  if (result.is_object() && result.value("ok", false)) {
    // A missing team becomes a JSON null, for which text_of gives "", and the invite code then
    // stands in for the name.
    std::string name = text_of(result.value("team", Json(nullptr)), "name");
    if (name.empty()) name = code;
    std::string message = "you're in! joined ";
    message += name;
    message += " — welcome to the squad";
    app.native_notify("zib 🎉", message);
  } else {
    std::string error = text_of(result, "error");
    if (error.empty()) error = "couldn't join that squad — check the invite code";
    app.native_notify("zib 😅", error);
  }
  app.show_window();
}

void handle_invite_code(TrayApp& app, const std::string& code) {
  // No job, no join: the link can be opened again.
  try_run(*app.services().executor, [&app, code](std::stop_token) { join_from_invite(app, code); });
}

std::string removal_script(const fs::path& log, const fs::path& folder, long pid) {
  const std::string id = std::to_string(pid);
  std::string out;
  auto line = [&out](std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) out += part;
    out += "\r\n";
  };
  line({"@echo off"});
  line({"set \"LOG=", utf8(log), "\""});
  line({"set \"HOME=", utf8(folder), "\""});
  // Two pings are sent about a second apart, which makes this a short pause.
  line({"ping -n 2 127.0.0.1 >nul"});
  line({":waitloop"});
  // find succeeds as long as tasklist still prints a row with the pid. The loop has to finish
  // before rmdir, since Windows does not delete the executable of a running process.
  line({"tasklist /FI \"PID eq ", id, "\" 2>nul | find \"", id,
        "\" >nul && (ping -n 2 127.0.0.1 >nul & goto waitloop)"});
  line({"rmdir /s /q \"%HOME%\" >>\"%LOG%\" 2>&1"});
  line({"echo removed >>\"%LOG%\""});
  // %~f0 is the script's own full path. This stays the last line because cmd reads a batch file
  // while running it.
  line({"del \"%~f0\" >nul 2>&1"});
  return out;
}

void do_uninstall(TrayApp& app) {
  try {
    // The pid serves twice: taskkill spares it, so that the uninstaller does not end itself, and
    // the removal script waits for it.
    const long pid = app.sys().process_id();
    std::string others = "PID ne ";
    others += std::to_string(pid);
    ProcessCall taskkill;
    taskkill.argv = {"taskkill", "/F", "/IM", app.sys().installed_name(), "/FI", others};
    app.core().run(taskkill);  // waited for; whatever it says, the uninstall goes on

    Registry& reg = app.sys().registry();
    // The entries go before the script is made, so a script that cannot be written leaves the
    // folder in place but does not bring them back.
    reg.delete_value(RUN_KEY, APP_NAME);
    unregister_url_scheme(app);
    reg.delete_key(UNINSTALL_KEY);

    const fs::path work = fresh_work_dir(app);
    const fs::path script = work / "zib-remove.bat";
    // The script's log lies in the work folder because the install folder is being removed while
    // the log is written.
    if (!write_text(script, removal_script(work / "zib-uninstall.log", app.log_dir(), pid))) {
      std::string message = "uninstall: couldn't write the removal script ";
      message += utf8(script);
      app.applog(message);
      return;
    }
    // The script starts in `work`, since Windows does not remove a folder that is some process's
    // current directory.
    app.sys().start_detached({"cmd", "/c", utf8(script)}, work);
  } catch (...) {
    // The uninstaller exits either way.
  }
}

}  // namespace zib::tray
