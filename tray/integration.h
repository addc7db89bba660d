// How the Windows companion settles into the user's account: it copies itself
// into the per-user install folder and hands over to that copy, starts at
// sign-in through the Run key, answers zib:// invite links, keeps an entry in
// the list of installed apps (unless an Inno Setup installer owns one) and
// removes all of it again on --uninstall.
//
// Everything goes through TrayApp and the TrayPlatform's registry and
// launcher; nothing here calls the operating system itself. All keys are
// under the current user's hive. A development run (TrayApp::development_run)
// relocates nothing and writes no login item, link scheme or apps-list entry;
// the uninstaller's deletions run in either case.
//
// Every function swallows its own failures (a locked-down registry leaves the
// program running without its entries) and never throws. Thread safety: the
// functions may be called from any thread; concurrent registrations of the
// same keys simply write the same values twice.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tray/app.h"

namespace zib::tray {

inline constexpr const char* RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* URL_SCHEME_KEY = "Software\\Classes\\zib";
inline constexpr const char* UNINSTALL_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\zib";
inline constexpr const char* INNO_UNINSTALL_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{5D2E8B14-6C3A-4E71-9F0B-2A7C4D8E1B63}_is1";

// Runs at every start before the single-instance check. When the program runs
// from anywhere but the install folder: creates the folder, copies the running
// executable over the installed one (keeping its modification time), sets the
// login item and starts the installed copy without arguments. True when that
// copy was started and the caller must exit; false in a development run, in
// the installed copy, or when any step failed (the program then runs on from
// where it was started). A login item that cannot be written does not count
// as a failure.
bool ensure_relocated(TrayApp& app);

// Writes (enable) or deletes the value `zib` of RUN_KEY, whose data is the
// quoted installed path. True on success; false on failure or in a
// development run. Deleting an absent value succeeds.
bool set_login_item(TrayApp& app, bool enable);
// Whether the value `zib` exists in RUN_KEY; nullopt when the key cannot be
// opened.
std::optional<bool> login_item_enabled(TrayApp& app);

// Creates the zib:// link scheme's keys under URL_SCHEME_KEY, pointing at the
// installed executable. Nothing in a development run; failures are ignored.
void register_url_scheme(TrayApp& app);
// Deletes the scheme's keys, deepest first, in any run; failures are ignored.
void unregister_url_scheme(TrayApp& app);

// Whether Inno Setup's uninstall key exists.
bool inno_managed(TrayApp& app);
// Only in the installed copy (never in a development run): with Inno Setup's
// key present, deletes UNINSTALL_KEY so that the apps list shows only the
// installer's entry; otherwise writes UNINSTALL_KEY's nine values, which also
// refreshes DisplayVersion after an update. Failures are ignored.
void ensure_uninstall_entry(TrayApp& app);

// Joins the squad of an invite code: the league call, then a notification
// with the outcome ("zib 🎉" or "zib 😅") and the dashboard window shown.
// Synchronous; blocks on the league call. Never throws.
void join_from_invite(TrayApp& app, const std::string& code);
// join_from_invite as a job of the app's services; returns at once.
void handle_invite_code(TrayApp& app, const std::string& code);

// The removal script's text: nine lines, each ended by CR LF, that wait for
// process `pid` to end, remove `folder` with everything in it (its output
// appended to `log`), write "removed" to `log` and delete the script itself.
std::string removal_script(const std::filesystem::path& log, const std::filesystem::path& folder,
                           long pid);

// --uninstall: ends every other running copy (taskkill, waited for, its
// outcome ignored), deletes the login item, the link scheme and the apps-list
// key, writes the removal script into the work folder `zib-uninstall` of the
// temporary folder (emptied first; the home directory when it cannot be
// made) and starts it detached. The caller exits afterwards, and the script
// then removes the install folder.
void do_uninstall(TrayApp& app);

}  // namespace zib::tray
