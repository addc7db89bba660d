/*
 * Turns command-line arguments into an Options, or into the text and exit status to finish with,
 * driven by one table of options. Parsing takes two passes: classify labels each argument as
 * value, separator, known or unknown option, then parse_args walks the labels, pairs options with
 * values and passes them to store. store converts a value according to the type of the member the
 * table entry points at. Errors go through fail, which puts the usage text in front of the
 * message. The usage and help text come from the same table, so a new entry shows up in parsing,
 * usage and help together.
 */
#include "cli/options.h"

#include <algorithm>
#include <array>
#include <limits>
#include <type_traits>
#include <vector>

#include "core/sys/utf8.h"

namespace zib::cli {
namespace {

constexpr std::string_view kProg = "zib";
constexpr std::string_view kDescription = "zib — your Claude Code performance companion";
constexpr std::string_view kHelpHelp = "show this help message and exit";
// Help is laid out for an 80-column terminal with a two-column margin, whatever
// the real terminal is, so that the text is the same everywhere.
constexpr std::size_t kWidth = 78;
// Caps the column where help text starts. An invocation wider than 20 columns (24 less the margin
// and a two-space gap) gets a line of its own.
constexpr std::size_t kMaxHelpPosition = 24;

using O = Options;

// Token::option holds a position in this array, and ambiguity messages list names in its order. An
// entry with a text target must use Arity::kOne, because store dereferences the value of such an
// option without checking it.
constexpr std::array kTable = {
    OptionDef{"--port", Arity::kOne, "PORT", "port to serve on", &O::port},
    OptionDef{"--root", Arity::kOne, "ROOT", "transcript root directory", &O::root},
    OptionDef{"--selftest", Arity::kNone, "", "run the test suite and exit", &O::selftest},
    OptionDef{"--notify", Arity::kNone, "",
              "send one desktop notification summarising today, then exit", &O::notify},
    OptionDef{"--install", Arity::kNone, "",
              "install launchd agents: persistent server + 30-min notifications (macOS)",
              &O::install},
    OptionDef{"--uninstall", Arity::kNone, "", "remove the launchd agents (macOS)", &O::uninstall},
    OptionDef{"--login", Arity::kNone, "",
              "GitHub device-flow login for the league (verified identity)", &O::login},
    OptionDef{"--server", Arity::kOne, "URL",
              "set the league server URL (e.g. https://league.zib.dev)", &O::server},
    OptionDef{"--gh-client-id", Arity::kOne, "GH_CLIENT_ID",
              "GitHub OAuth App client id (device flow)", &O::gh_client_id},
    OptionDef{"--set-name", Arity::kOne, "SET_NAME",
              "set a custom display name for the leaderboard", &O::set_name},
    OptionDef{"--report", Arity::kNone, "", "send one snapshot to the league server, then exit",
              &O::report},
    OptionDef{"--create-team", Arity::kOne, "NAME", "create a team, prints a shareable id",
              &O::create_team},
    OptionDef{"--join-team", Arity::kOne, "ID", "join a team by its 12-char id", &O::join_team},
    OptionDef{"--leave-team", Arity::kOne, "ID", "leave a team", &O::leave_team},
    OptionDef{"--quiet-hours", Arity::kOne, "START-END",
              "only notify within this window, e.g. 9-17 or 09:00-17:00 (or 'off')",
              &O::quiet_hours},
    OptionDef{"--notify-interval", Arity::kOne, "MINS",
              "minutes between notifications (re-run --install to apply)", &O::notify_interval},
    OptionDef{"--update", Arity::kNone, "",
              "check the league server for a newer agent and self-update", &O::update},
    OptionDef{"--version", Arity::kNone, "", "print version and exit", &O::version},
    OptionDef{"--backfill", Arity::kOptional, "DAYS",
              "re-report the last DAYS days (default 30, 0 = all history) to correct your league "
              "stats in place after the token-count fix — overwrites, no reset needed",
              &O::backfill, kDefaultBackfillDays},
    OptionDef{"--statusline", Arity::kNone, "",
              "internal: capture Claude Code usage limits (registered by --install-statusline)",
              &O::statusline},
    OptionDef{"--install-statusline", Arity::kNone, "",
              "enable usage-limit tracking (chains your existing statusline; edits "
              "~/.claude/settings.json)",
              &O::install_statusline},
    OptionDef{"--uninstall-statusline", Arity::kNone, "",
              "stop usage-limit tracking and restore your statusline", &O::uninstall_statusline},
};

// ---------------------------------------------------------------------------
// Text: UTF-8 code points, Python's notion of whitespace and repr().

// Code points repr() escapes rather than shows: controls, separators and the
// invisible formatting characters.
bool is_unprintable(char32_t c) {
  // The surrogate range has to be in this list: py_repr maps undecodable bytes into it and relies
  // on them being escaped here.
  return c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
         (c >= 0x205F && c <= 0x2064) || c == 0x3000 || c == 0xFEFF || (c >= 0xD800 && c <= 0xDFFF);
}

// Writes the highest digit first and exactly `digits` of them, dropping any higher bits. With c =
// 0x1B and two digits, shift 4 gives '1' and shift 0 gives 'b'.
void append_hex(std::string& out, std::string_view prefix, char32_t c, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

// Python's repr() of a command-line string. Bytes that are not UTF-8 show as
// the lone surrogates Python decodes them to.
std::string py_repr(std::string_view s) {
  const bool has_single = s.find('\'') != std::string_view::npos;
  const bool has_double = s.find('"') != std::string_view::npos;
  // Double quotes are used only when the text has a single quote and no double one. With both
  // present, single quotes enclose it and the inner single quotes are escaped.
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t len = decode_code_point(s, i, &cp);
    if (len == 0) {
      cp = 0xDC00 + static_cast<unsigned char>(s[i]);
      len = 1;
    }
    if (cp == '\\' || cp == static_cast<char32_t>(quote)) {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (is_unprintable(cp)) {
      // Four digits are enough for the second form, since no code point that is_unprintable
      // accepts lies above 0xFFFF.
      if (cp <= 0xFF)
        append_hex(out, "\\x", cp, 2);
      else
        append_hex(out, "\\u", cp, 4);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += quote;
  return out;
}

// ---------------------------------------------------------------------------
// Whole numbers, as Python's int() reads a string.

enum class IntStatus { kOk, kInvalid, kOutOfRange };

// Collects the digits as an unsigned magnitude and applies the sign last. `value` is written only
// on kOk, so callers may preset it. The magnitude of `lo` and `hi` must each be at least 9, or
// `limit - d` below could wrap.
IntStatus parse_whole_number(std::string_view text, long long lo, long long hi, long long& value) {
  std::string_view s = strip_py(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return IntStatus::kInvalid;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // The magnitude limit for this sign; anything beyond it is out of range.
  const unsigned long long limit =
      negative ? 0ULL - static_cast<unsigned long long>(lo) : static_cast<unsigned long long>(hi);
  unsigned long long magnitude = 0;
  bool overflow = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      // Single underscores between digits only, as in Python literals.
      if (i == 0 || !is_digit(s[i - 1]) || i + 1 == s.size() || !is_digit(s[i + 1]))
        return IntStatus::kInvalid;
      continue;
    }
    if (!is_digit(c)) return IntStatus::kInvalid;
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so magnitude never passes the limit. For hi = 2147483647 and
    // magnitude 214748364, digit 7 passes since (limit - 7) / 10 is 214748364, while digit 8 gives
    // 214748363 and overflows.
    if (overflow || magnitude > (limit - d) / 10) {
      // Scanning goes on after an overflow so that a bad character further along still makes the
      // text invalid rather than out of range.
      overflow = true;
      continue;
    }
    magnitude = magnitude * 10 + d;
  }
  if (overflow) return IntStatus::kOutOfRange;
  // Negating in unsigned arithmetic lets the lowest long long through: its magnitude has no
  // positive signed counterpart, so negating a signed value would overflow.
  value = negative ? static_cast<long long>(0ULL - magnitude) : static_cast<long long>(magnitude);
  return IntStatus::kOk;
}

// ---------------------------------------------------------------------------
// Word wrapping, as Python's textwrap does it for argparse help.

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// The underscore counts as a letter, and bytes of non-ASCII characters do not, so a hyphen next to
// an accented letter is no place to break.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_word(char c) { return is_letter(c) || (c >= '0' && c <= '9'); }
bool is_word_punct(char c) {
  return is_word(c) || c == '!' || c == '"' || c == '\'' || c == '&' || c == '.' || c == ',' ||
         c == '?';
}

// "--" or more dashes at s[i] followed by a word character; returns the end of
// the dashes, or 0.
std::size_t dash_run_before_word(std::string_view s, std::size_t i) {
  // Zero can mean "none" because a run of two or more dashes ends at index 2 or later.
  std::size_t j = i;
  while (j < s.size() && s[j] == '-') ++j;
  return (j - i >= 2 && j < s.size() && is_word(s[j])) ? j : 0;
}

// The end of the chunk that starts at s[i], a non-space: a word ends at a
// space, after a hyphen that joins two words ("self-" "update"), or before an
// em-dash written as "--".
std::size_t chunk_end(std::string_view s, std::size_t i) {
  // Reading past the end yields a space, which is not a letter, so the look-ahead below needs no
  // bounds checks of its own.
  const auto at = [&](std::size_t k) { return k < s.size() ? s[k] : ' '; };
  const auto letter_before = [&](std::size_t k, std::size_t back) {
    return k >= back && is_letter(s[k - back]);
  };
  // Handles a chunk that starts on the dashes themselves: "foo--bar" splits into "foo", "--" and
  // "bar", the middle piece coming from here and the first from the last test in the loop.
  if (i > 0 && is_word_punct(s[i - 1])) {
    if (std::size_t end = dash_run_before_word(s, i)) return end;
  }
  for (std::size_t j = i + 1;; ++j) {
    if (j >= s.size() || is_ascii_space(s[j])) return j;
    if (s[j] == '-') {
      // Behind the hyphen there must be two letters, or one letter that itself follows a hyphen
      // and a letter. So "device-flow" may break after its hyphen, "30-min" stays whole, and
      // "a-b-cd" breaks only after "a-b-".
      const bool joins_behind =
          (letter_before(j, 1) && letter_before(j, 2)) ||
          (letter_before(j, 1) && j >= 2 && s[j - 2] == '-' && letter_before(j, 3));
      const bool joins_ahead = is_letter(at(j + 1)) &&
                               (is_letter(at(j + 2)) || (at(j + 2) == '-' && is_letter(at(j + 3))));
      if (joins_behind && joins_ahead) return j + 1;
    }
    if (is_word_punct(s[j - 1]) && dash_run_before_word(s, j)) return j;
  }
}

// Fills lines greedily, measuring in code points rather than bytes. `width` must be at least 1,
// since with no room a long word would never get shorter and the loop would not end. Blank text
// gives no lines.
std::vector<std::string> wrap(std::string_view raw, std::size_t width) {
  // Runs of whitespace become one space; the ends are trimmed.
  std::string text;
  for (char c : raw) {
    if (is_ascii_space(c)) {
      if (!text.empty() && text.back() != ' ') text += ' ';
    } else {
      text += c;
    }
  }
  if (!text.empty() && text.back() == ' ') text.pop_back();

  std::vector<std::string> chunks;
  for (std::size_t i = 0; i < text.size();) {
    // Each space is a chunk of its own, which lets the line builder drop it at a line break
    // without touching the words.
    const std::size_t end = text[i] == ' ' ? i + 1 : chunk_end(text, i);
    chunks.emplace_back(text.substr(i, end - i));
    i = end;
  }

  std::vector<std::string> lines;
  std::size_t next = 0;
  while (next < chunks.size()) {
    // The space at which the previous line broke must not indent this one. The text was trimmed,
    // so another chunk follows the space and the index stays valid.
    if (chunks[next] == " " && !lines.empty()) ++next;
    std::vector<std::string> line;
    std::size_t len = 0;
    while (next < chunks.size() && len + count_code_points(chunks[next]) <= width) {
      len += count_code_points(chunks[next]);
      line.push_back(chunks[next++]);
    }
    if (next < chunks.size() && count_code_points(chunks[next]) > width) {
      // A word longer than a line: break it where the line ends, or after its
      // last hyphen that fits.
      std::string& word = chunks[next];
      // When the line is already full, room is 0 and cut stays 0: an empty piece is added, the
      // word is left whole, and the next line starts on it with the full width.
      const std::size_t room = width - len;
      std::size_t cut = 0;  // in bytes, after `room` code points
      // Each turn takes one lead byte plus its continuation bytes (those of the form 10xxxxxx), so
      // a multi-byte character is never cut in half.
      for (std::size_t points = 0; cut < word.size() && points < room; ++points) {
        ++cut;
        while (cut < word.size() && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) ++cut;
      }
      // With "12-345678" and room for 4, cut starts at 4, the hyphen at index 2 moves it to 3, and
      // "12-" stays on this line. Some character other than a dash must come before the hyphen, so
      // leading dashes are not split off.
      const std::size_t hyphen = word.rfind('-', cut == 0 ? 0 : cut - 1);
      if (hyphen != std::string::npos && hyphen > 0 && hyphen < cut &&
          word.find_first_not_of('-') < hyphen)
        cut = hyphen + 1;
      line.push_back(word.substr(0, cut));
      word.erase(0, cut);
    }
    if (!line.empty() && line.back() == " ") line.pop_back();
    std::string joined;
    for (const auto& piece : line) joined += piece;
    if (!joined.empty()) lines.push_back(std::move(joined));
  }
  return lines;
}

// ---------------------------------------------------------------------------
// Usage and help.

constexpr int kHelpOption = -1;  // the built-in -h/--help
// Both special values are negative so that neither can be mistaken for an index into kTable.
constexpr int kNoOption = -2;

std::string invocation(const OptionDef& opt) {
  std::string out(opt.name);
  if (opt.arity == Arity::kOne) out.append(" ").append(opt.metavar);
  if (opt.arity == Arity::kOptional) out.append(" [").append(opt.metavar).append("]");
  return out;
}

// Takes kHelpOption or a valid table index, never kNoOption. Messages built from it show the full
// name even if the user typed an abbreviation.
std::string display_name(int option) {
  return option == kHelpOption ? std::string("-h/--help") : std::string(kTable[option].name);
}

// Usage errors all end with status 2 and leave `out` empty, so their text reaches only stderr.
ParseOutcome fail(std::string_view message) {
  return ParseOutcome{
      2, "", usage_text() + std::string(kProg) + ": error: " + std::string(message) + "\n"};
}

// ---------------------------------------------------------------------------
// Parsing.

// What one command-line argument is, decided before any option takes values.
enum class TokenKind { kValue, kSeparator, kOption, kUnknownOption };

// As constructed, a Token is a plain value. `option` has meaning only when kind is kOption. An
// empty explicit_arg differs from an absent one: "--root=" carries an empty string, "--root"
// carries nothing.
struct Token {
  TokenKind kind = TokenKind::kValue;
  int option = kHelpOption;  // index into kTable, or kHelpOption
  std::optional<std::string> explicit_arg;
};

// Every option string the parser knows, in the order argparse registers them.
template <typename F>
void for_each_name(F&& f) {
  f(std::string_view("-h"), kHelpOption);
  f(std::string_view("--help"), kHelpOption);
  for (std::size_t i = 0; i < kTable.size(); ++i) f(kTable[i].name, static_cast<int>(i));
}

int find_exact(std::string_view name) {
  int found = kNoOption;
  for_each_name([&](std::string_view n, int option) {
    if (found == kNoOption && n == name) found = option;
  });
  return found;
}

// "-5", "-1.5", "-.5": what argparse takes for a negative number, and so for a
// value even though it starts with a dash.
bool looks_negative(std::string_view s) {
  if (s.size() < 2 || s[0] != '-') return false;
  if (s.back() == '\n') s.remove_suffix(1);  // Python's "$" also matches before a final newline
  s.remove_prefix(1);
  const auto digits = [](std::string_view d) {
    return d.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // Needed because the digits check accepts an empty string; without it a dash followed by a
  // newline would pass as a number.
  if (s.empty()) return false;
  const std::size_t dot = s.find('.');
  if (dot == std::string_view::npos) return digits(s);
  return digits(s.substr(0, dot)) && dot + 1 < s.size() && digits(s.substr(dot + 1));
}

// Classifies one argument, or reports an ambiguous abbreviation.
std::variant<Token, ParseOutcome> classify(const std::string& arg) {
  // The tests run from most to least specific: an exact name, an exact name before "=", an
  // abbreviation, then the look of the text. The order matters: "--notify" is also a prefix of
  // "--notify-interval" and would be ambiguous if abbreviations were tried first.
  Token token;
  if (arg.empty() || arg[0] != '-') return token;
  if (int exact = find_exact(arg); exact != kNoOption) {
    token.kind = TokenKind::kOption;
    token.option = exact;
    return token;
  }
  if (arg.size() == 1) return token;
  // Splits at the first "=" only, so a value may contain further "=" signs.
  if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
    if (int exact = find_exact(std::string_view(arg).substr(0, eq)); exact != kNoOption) {
      token.kind = TokenKind::kOption;
      token.option = exact;
      token.explicit_arg = arg.substr(eq + 1);
      return token;
    }
  }

  struct Match {
    std::string_view name;
    int option;
    std::optional<std::string> explicit_arg;
  };
  std::vector<Match> matches;
  if (arg[1] == '-') {
    const std::size_t eq = arg.find('=');
    // Without an "=", eq is npos and the prefix is the whole argument. "--po=80" matches only
    // --port and carries "80", while "--ins" matches both --install and --install-statusline.
    const std::string_view prefix = std::string_view(arg).substr(0, eq);
    std::optional<std::string> explicit_arg;
    if (eq != std::string::npos) explicit_arg = arg.substr(eq + 1);
    for_each_name([&](std::string_view name, int option) {
      if (name.starts_with(prefix)) matches.push_back({name, option, explicit_arg});
    });
  } else {
    // A single dash: "-hXYZ" is "-h" with "XYZ" attached.
    const std::string_view short_prefix = std::string_view(arg).substr(0, 2);
    for_each_name([&](std::string_view name, int option) {
      if (name == short_prefix)
        matches.push_back({name, option, arg.substr(2)});
      else if (name.starts_with(arg))
        matches.push_back({name, option, std::nullopt});
    });
  }
  if (matches.size() > 1) {
    std::string names;
    for (const auto& m : matches) {
      if (!names.empty()) names += ", ";
      names += m.name;
    }
    return fail("ambiguous option: " + arg + " could match " + names);
  }
  if (matches.size() == 1) {
    token.kind = TokenKind::kOption;
    token.option = matches[0].option;
    token.explicit_arg = std::move(matches[0].explicit_arg);
    return token;
  }
  // Text that starts with a dash but looks like a number or contains a space remains a value. That
  // is why "--notify-interval -5" stores -5, while "--notify-interval -x" fails for lack of an
  // argument.
  if (looks_negative(arg) || arg.find(' ') != std::string::npos) return token;
  token.kind = TokenKind::kUnknownOption;
  return token;
}

// Stores `value` (nullopt for a flag, or an optional value left out) into the
// option's target. Fails when a whole number is expected and not given.
std::optional<ParseOutcome> store(Options& options, const OptionDef& opt,
                                  const std::optional<std::string>& value) {
  const auto number = [&](long long lo, long long hi,
                          long long& out) -> std::optional<ParseOutcome> {
    switch (parse_whole_number(*value, lo, hi, out)) {
      case IntStatus::kOk:
        return std::nullopt;
      case IntStatus::kInvalid:
        return fail("argument " + std::string(opt.name) +
                    ": invalid int value: " + py_repr(*value));
      case IntStatus::kOutOfRange:
        break;
    }
    return fail("argument " + std::string(opt.name) +
                ": int value out of range: " + py_repr(*value));
  };
  // The member's type picks the conversion at compile time. Each branch overwrites the member, so
  // when an option is repeated the last one wins.
  return std::visit(
      [&](auto member) -> std::optional<ParseOutcome> {
        using T = std::remove_reference_t<decltype(options.*member)>;
        if constexpr (std::is_same_v<T, bool>) {
          options.*member = true;
        } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
          // `value` is set here because text options take exactly one value and parse_args fails
          // before calling store when it is absent.
          options.*member = *value;
        } else {
          using N = std::conditional_t<std::is_same_v<T, int>, int, long long>;
          // Starts from the implied value, which stands if none was given: a bare "--backfill"
          // stores 30, "--backfill=0" stores 0. A given number is checked against the range of N,
          // so the cast below cannot truncate it.
          long long n = opt.implied;
          if (value) {
            if (auto error =
                    number(std::numeric_limits<N>::min(), std::numeric_limits<N>::max(), n))
              return error;
          }
          options.*member = static_cast<N>(n);
        }
        return std::nullopt;
      },
      opt.target);
}

}  // namespace

std::span<const OptionDef> option_table() { return kTable; }

std::string usage_text() {
  std::vector<std::string> parts = {std::string(kProg), "[-h]"};
  for (const auto& opt : kTable)
    parts.push_back(std::string("[").append(invocation(opt)).append("]"));
  const std::string prefix = "usage: ";
  // Every part is counted with one space before it. Leaving out the prefix's trailing space here
  // keeps the first part from counting it twice: "usage: zib [-h]" is 6 + 4 + 5 = 15.
  std::size_t total = prefix.size() - 1;
  for (const auto& p : parts) total += 1 + count_code_points(p);
  std::string out = prefix;
  if (total <= kWidth) {
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
    return out + "\n";
  }
  // Too long for one line: the options wrap, aligned after the program name.
  const std::string indent(prefix.size() + kProg.size() + 1, ' ');
  std::size_t line_len = prefix.size() - 1;
  bool line_empty = true;
  for (const auto& part : parts) {
    // The line_empty test puts a part wider than the line on a line by itself instead of breaking
    // forever before it.
    if (line_len + 1 + count_code_points(part) > kWidth && !line_empty) {
      out += "\n" + indent;
      // One less than the indent, since adding the next part counts a space that is not printed at
      // the start of a line.
      line_len = indent.size() - 1;
      line_empty = true;
    }
    out += (line_empty ? "" : " ") + part;
    line_len += count_code_points(part) + 1;
    line_empty = false;
  }
  return out + "\n";
}

std::string help_text() {
  struct Entry {
    std::string invocation;
    std::string_view help;
  };
  std::vector<Entry> entries = {{"-h, --help", kHelpHelp}};
  for (const auto& opt : kTable) entries.push_back({invocation(opt), opt.help});

  std::size_t longest = 0;
  for (const auto& e : entries) longest = std::max(longest, count_code_points(e.invocation) + 2);
  // The longest invocation, "--gh-client-id GH_CLIENT_ID", has 27 columns, which would put help at
  // 31, so the cap of 24 applies. That leaves 20 columns for invocations and 54 for help.
  const std::size_t help_position = std::min(longest + 2, kMaxHelpPosition);
  const std::size_t action_width = help_position - 2 - 2;
  const std::size_t help_width = std::max<std::size_t>(kWidth - help_position, 11);

  std::string out = usage_text() + "\n";
  for (const auto& line : wrap(kDescription, kWidth)) out += line + "\n";
  out += "\noptions:\n";
  for (const auto& e : entries) {
    const auto lines = wrap(e.help, help_width);
    const std::size_t width = count_code_points(e.invocation);
    std::size_t first = 0;
    if (width <= action_width) {
      // Pads to the help column: "--root ROOT" takes 2 + 11 columns, and 20 - 11 + 2 = 11 spaces
      // bring the line to 24.
      out += "  " + e.invocation + std::string(action_width - width + 2, ' ');
      if (!lines.empty()) out += lines[first++];
      out += "\n";
    } else {
      out += "  " + e.invocation + "\n";
    }
    for (std::size_t i = first; i < lines.size(); ++i)
      out += std::string(help_position, ' ') + lines[i] + "\n";
  }
  return out;
}

// Keeps tokens[i] and args[i] in step, one token for each argument, because the second pass reads
// the kind from one and the text from the other. The first error ends parsing.
ParseResult parse_args(std::span<const std::string> args) {
  // Every argument is classified first, as argparse does, so an ambiguous
  // abbreviation anywhere is reported before anything else.
  std::vector<Token> tokens;
  tokens.reserve(args.size());
  bool after_separator = false;
  for (const auto& arg : args) {
    if (after_separator) {
      // Past the separator even "--port" is a mere value. No option can take it, as the separator
      // stands in between, so it ends up among the unrecognized arguments.
      tokens.push_back(Token{});
    } else if (arg == "--") {
      tokens.push_back(Token{TokenKind::kSeparator, kHelpOption, std::nullopt});
      after_separator = true;
    } else {
      auto classified = classify(arg);
      if (auto* outcome = std::get_if<ParseOutcome>(&classified)) return std::move(*outcome);
      tokens.push_back(std::get<Token>(std::move(classified)));
    }
  }

  Options options;
  // These are only reported after the loop, so a bad option value or a request for help takes
  // precedence: "zib foo --help" prints the help. The views point into `args`, which outlives
  // them.
  std::vector<std::string_view> unrecognized;
  for (std::size_t i = 0; i < tokens.size();) {
    const Token& token = tokens[i];
    if (token.kind != TokenKind::kOption) {
      unrecognized.push_back(args[i++]);
      continue;
    }
    const std::string name = display_name(token.option);
    const bool next_is_value = i + 1 < tokens.size() && tokens[i + 1].kind == TokenKind::kValue;

    if (token.option == kHelpOption) {
      // "-hhh" repeats the flag; anything else attached to it is an error.
      if (token.explicit_arg) {
        const std::string_view rest = *token.explicit_arg;
        std::optional<std::string_view> ignored = rest;
        // Only the single-dash form may repeat the letter. "-hhx" arrives with "hx" attached and
        // complains about "x", whereas "--help=h" complains about all of it.
        if (args[i][1] != '-' && !rest.empty()) {
          const std::size_t bad = rest.find_first_not_of('h');
          ignored = bad == std::string_view::npos ? std::nullopt : std::optional(rest.substr(bad));
        }
        if (ignored)
          return fail("argument " + name + ": ignored explicit argument " + py_repr(*ignored));
      }
      // Help ends parsing here, so values after it are not checked, but those before it already
      // were: "--port x --help" fails, "--help --port x" succeeds.
      return ParseOutcome{0, help_text(), ""};
    }

    const OptionDef& opt = kTable[token.option];
    std::optional<std::string> value;
    ++i;
    // An attached value is final, even an empty one, and the next argument is not consumed: in
    // "--backfill=7 3" the 3 is left over as unrecognized.
    if (token.explicit_arg) {
      if (opt.arity == Arity::kNone)
        return fail("argument " + name + ": ignored explicit argument " +
                    py_repr(*token.explicit_arg));
      value = token.explicit_arg;
    } else if (opt.arity != Arity::kNone) {
      // Only a value token is taken, so "--backfill --report" leaves the value unset and store
      // falls back to the implied one.
      if (next_is_value) {
        value = args[i++];
      } else if (opt.arity == Arity::kOne) {
        return fail("argument " + name + ": expected one argument");
      }
    }
    if (auto error = store(options, opt, value)) return std::move(*error);
  }

  if (!unrecognized.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < unrecognized.size(); ++i) {
      if (i > 0) joined += ' ';
      joined += unrecognized[i];
    }
    return fail("unrecognized arguments: " + joined);
  }
  return options;
}

// The local vector may go away on return, since the result holds its own copies of the strings.
// With no arguments after the program name the result is a default Options.
ParseResult parse_args(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return parse_args(args);
}

}  // namespace zib::cli
