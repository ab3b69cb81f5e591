/*
 * Holds the table of the script language: for each command name, one function that reads its
 * arguments into a Command and one that carries it out on a ScriptRunner. What the first pushes
 * into words, values and numbers the second picks out by position, so the order of the reads is a
 * contract between the two. Wrong arguments end as SyntaxError while parsing; what only the run
 * can tell, such as a missing file, is thrown as CommandFailed. The first call of EnsureHost makes
 * the host, from the options that set-up rows have gathered in pending_.
 */
#include "app/ScriptCommands.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/AtomicFile.h"
#include "app/IniEdit.h"
#include "app/ScriptRunner.h"
#include "app/Snapshot.h"
#include "host/TextTables.h"
#include "view/Backgrounds.h"

// The fuzzers build the language alone, without a host to run it on.
#ifdef Q42_SCRIPT_PARSE_ONLY
#define Q42_RUN(...) nullptr
#else
// Variadic because the preprocessor also splits arguments at commas inside braces; a lambda body
// may therefore hold one without breaking the macro.
#define Q42_RUN(...) __VA_ARGS__
#endif

namespace q42::app {

namespace fs = std::filesystem;

namespace {

// Also the bound that makes the casts of a count to int in `tick`, `blink` and `fail` lossless.
constexpr int64_t kMaxRepeat = 3'000'000;  // about a month of timer ticks
const std::string kTicks = "a number of ticks up to " + std::to_string(kMaxRepeat);

// `expect-count` compares with these exactly, case included. The same names stand in its error
// text, so change both together. The array size must match too: a spare slot would be a null
// pointer that the search compares as a string.
constexpr std::array<const char*, 10> kLogKinds = {"read",   "write",  "picture", "message", "report",
                                                   "footer", "screen", "counts",  "set",     "closeme"};

// What `fail` takes after the operation, per operation.
const std::map<std::string, std::vector<const char*>>& FaultOperations() {
  // The length of each list is the number of words that must follow the operation, and its texts
  // become the "expected ..." part of the error. Keys are in lower case because `fail` looks up
  // the lowered word. The names are repeated in the error text of `fail`.
  static const std::map<std::string, std::vector<const char*>> ops = {
      {"read", {"a variable name"}},
      {"write", {"a variable name"}},
      {"picture", {"a picture name"}},
      {"resolve", {"a project file name"}},
      {"showscreen", {"a screen number"}},
      {"counts", {"a screen number", "a counts mode"}},
      {"get", {"an element name", "a property name"}},
      {"set", {"an element name", "a property name"}},
      {"footer", {"a footer member", "a key number"}},
      {"reporter", {}},
      {"runtime", {}},
      {"screenservice", {}},
  };
  return ops;
}

// A command that could not run; the runner adds file, line and command.
struct CommandFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `path` is `folder` or lies below it, once links are resolved.
[[maybe_unused]] bool Below(const fs::path& path, const fs::path& folder) {
  // The path may not exist yet, which weakly_canonical accepts; the folder must exist, or
  // canonical throws.
  const fs::path p = fs::weakly_canonical(path), f = fs::canonical(folder);
  // Compares whole path components, not characters, so /p/ab does not count as below /p/a. The
  // folder itself does count, since all its components match.
  auto [a, b] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
  return a == f.end();
}

void NoArguments(Command&, Arguments&) {}

}  // namespace

// The rows reach into the runner (a friend) for its host and project.
struct ScriptCommandRows {
  using R = ScriptRunner;
  using C = const Command&;
  // Being a member gives the lambdas in the initializer this struct's access to the runner's
  // private parts, and lets them use R and C unqualified.
  static const std::vector<CommandSpec> kRows;
};

// The lambdas capture nothing, which is what lets them become the plain function pointers of
// CommandSpec. The last field stays true unless a row says otherwise; a row that changes the state
// but says false would leave later expects reading an outdated document.
const std::vector<CommandSpec> ScriptCommandRows::kRows = {
      // Set-up: the project folder and the host's options, before `create`.
      {"ini", Phase::SetUp,
       [](Command& c, Arguments& a) {
         c.words.push_back(a.Word("an INI file name"));
         c.words.push_back(a.Word("a section name"));
         c.words.push_back(a.Word("an entry name"));
         // Taken as written, so the entry's value may hold blanks, quotes and `#`: after the entry
         // name, `"x" # y` is stored with its quotes and the comment sign.
         c.words.push_back(a.Rest());
       },
       Q42_RUN([](R& r, C c) { IniWrite(r.InProject(c.words[0]), c.words[1], c.words[2], c.words[3]); })},
      {"ini-remove", Phase::SetUp,
       [](Command& c, Arguments& a) {
         // The number of words tells the run what to remove: one is the file, two a section, three
         // a single entry.
         c.words.push_back(a.Word("an INI file name"));
         if (auto section = a.Maybe()) {
           c.words.push_back(section->text);
           if (auto entry = a.Maybe()) c.words.push_back(entry->text);
         }
       },
       Q42_RUN([](R& r, C c) {
         const auto& w = c.words;
         const fs::path file = r.InProject(w[0]);
         // fs::remove does not complain about a missing file, so without this test a misspelled
         // name would pass unnoticed.
         if (!fs::is_regular_file(file)) throw CommandFailed("no such file " + Quoted(w[0]));
         if (w.size() == 1)
           fs::remove(file);
         else
           IniRemove(file, w[1], w.size() > 2 ? w[2] : std::string());
       })},
      {"file-remove", Phase::SetUp,
       [](Command& c, Arguments& a) { c.words.push_back(a.Word("a project file name")); },
       Q42_RUN([](R& r, C c) {
         const fs::path file = r.InProject(c.words[0]);
         // Looks at the link itself rather than its target, so a dangling link can be removed as
         // well. remove_all then takes a folder with its contents, but of a link only the link.
         if (!fs::exists(fs::symlink_status(file))) throw CommandFailed("no such file " + Quoted(c.words[0]));
         fs::remove_all(file);
       })},
      {"file-copy", Phase::SetUp,
       [](Command& c, Arguments& a) {
         c.words.push_back(a.Word("a project file name to copy"));
         c.words.push_back(a.Word("a project file name to copy to"));
       },
       Q42_RUN([](R& r, C c) {
         const auto& w = c.words;
         const fs::path from = r.InProject(w[0]);
         if (!fs::exists(from)) throw CommandFailed("no such file " + Quoted(w[0]));
         const fs::path to = r.InProject(w[1]);
         // Also catches a folder copied onto itself. Without the test the recursive copy could
         // walk into the files it is just creating.
         if (fs::is_directory(from) && Below(to, from))
           throw CommandFailed("cannot copy the folder " + Quoted(w[0]) + " into itself (" + Quoted(w[1]) + ")");
         // Copying a folder onto an existing one merges them: files of the same name are replaced,
         // others in the target stay. A file copied to an existing folder lands inside it under
         // its own name.
         fs::copy(from, to, fs::copy_options::overwrite_existing | fs::copy_options::recursive);
       })},
      {"twips", Phase::SetUp,
       [](Command& c, Arguments& a) {
         for (const char* what : {"twips per pixel across", "twips per pixel down"}) {
           Token t = a.Need(what);
           const double v = Arguments::NumberOf(t, what);
           // Written as a negation so that NaN, for which both comparisons are false, is refused
           // too.
           if (!(v >= 1 && v <= 1440)) throw SyntaxError(std::string(what) + " from 1 to 1440", t.written);
           c.numbers.push_back(v);
         }
       },
       Q42_RUN([](R& r, C c) {
         // Before the host exists, the options wait in pending_, from which EnsureHost constructs
         // it. An earlier `var` may already have made the host, and then a change to pending_
         // would reach nobody.
         auto& o = r.host_ ? r.host_->options() : r.pending_;
         o.twipsPerPixelX = static_cast<float>(c.numbers[0]);
         o.twipsPerPixelY = static_cast<float>(c.numbers[1]);
       })},
      {"library", Phase::SetUp, [](Command& c, Arguments& a) { c.words.push_back(a.Word("a library file name")); },
       Q42_RUN([](R& r, C c) { (r.host_ ? r.host_->options() : r.pending_).libraryFileName = c.words[0]; })},
      {"language", Phase::SetUp, [](Command& c, Arguments& a) { c.words.push_back(a.Word("a language code")); },
       Q42_RUN([](R& r, C c) {
         const auto& w = c.words;
         // Needed for RightToLeft below. The language option is stored before EnsureHost is called
         // there, because a host made by that call is constructed from pending_.
         const host::TextTable texts = host::TextTable::Load(r.project_, w[0]);
         std::error_code ec;
         // A slash, backslash or dot is refused even if such a file exists, so the code stays a
         // bare name: `de.txt` fails here instead of meaning Languages\de.txt.txt. With ec, an
         // error while looking counts as no such language.
         if (w[0].find_first_of("/\\.") != std::string::npos ||
             !fs::is_regular_file(r.InProject("Languages\\" + w[0] + ".txt"), ec))
           throw CommandFailed("the project has no language " + Quoted(w[0]) + " (no Languages\\" + w[0] + ".txt)");
         (r.host_ ? r.host_->options() : r.pending_).language = w[0];
         // As `run --language` does: a right-to-left language goes with the right-to-left client layout.
         r.EnsureHost().SetVariable("Ch-1.param_client<.arabisch>", Variant::Bool(texts.RightToLeft()));
       })},

      // The variables and the control's life.
      {"var", Phase::Any,
       [](Command& c, Arguments& a) {
         c.words.push_back(a.Word("a variable name"));
         c.values.push_back(a.Value());
       },
       Q42_RUN([](R& r, C c) {
         // Must precede SetVariable: once the variable is set, PeekVariable would find it and no
         // warning would appear.
         r.WarnUndeclared(c);
         r.EnsureHost().SetVariable(c.words[0], c.values[0]);
       })},
      {"create", Phase::Any, NoArguments, Q42_RUN([](R& r, C) {
         // This call also guarantees that host_ is filled for the dereferences below.
         r.EnsureHost().Create();
         // As `run` does: the drawing behind the machine is the one of the layout, background and
         // panel width the script set up (the project's own bitmap when that is its set-up).
         // A script that removed or replaced the bitmap keeps what it made.
         if (std::string error; view::BitmapIsNotedDrawing(*r.host_) && !view::InstallBackground(*r.host_, error))
           throw CommandFailed(error);
       })},
      {"log-clear", Phase::Any, NoArguments, Q42_RUN([](R& r, C) { r.EnsureHost().ClearLog(); })},
      {"show", Phase::Control, NoArguments, Q42_RUN([](R& r, C) { r.EnsureHost().Show(); })},
      {"terminate", Phase::Control, NoArguments, Q42_RUN([](R& r, C) { r.EnsureHost().Terminate(); })},
      {"resize", Phase::Control,
       [](Command& c, Arguments& a) {
         c.numbers.push_back(a.Number("a width in twips"));
         c.numbers.push_back(a.Number("a height in twips"));
       },
       Q42_RUN([](R& r, C c) {
         r.EnsureHost().Resize(static_cast<float>(c.numbers[0]), static_cast<float>(c.numbers[1]));
       })},

      // Events.
      {"tick", Phase::Control, [](Command& c, Arguments& a) { c.count = a.OptionalWhole(kTicks, 0, kMaxRepeat); },
       Q42_RUN([](R& r, C c) { r.EnsureHost().Tick(static_cast<int>(c.count.value_or(1))); })},
      {"blink", Phase::Control,
       [](Command& c, Arguments& a) {
         // Kept as a double, which holds every 16-bit and 32-bit whole number exactly, so the cast
         // back when the command runs loses nothing.
         c.numbers.push_back(a.Int16("a blink state (a 16-bit whole number)"));
         c.count =
             a.OptionalWhole("a number of blink events up to " + std::to_string(kMaxRepeat), 0, kMaxRepeat);
       },
       Q42_RUN([](R& r, C c) {
         r.EnsureHost().Blink(static_cast<int16_t>(c.numbers[0]), static_cast<int>(c.count.value_or(1)));
       })},
      {"advance", Phase::Control,
       [](Command& c, Arguments& a) { c.ms = ParseDuration(a.Need("a duration (1500ms, 10s, 5m, 2h)")); },
       Q42_RUN([](R& r, C c) { r.EnsureHost().Advance(c.ms); })},
      {"change", Phase::Control,
       [](Command& c, Arguments& a) {
         c.words.push_back(a.Word("a variable server name"));
         if (auto v = a.Maybe()) c.values.push_back(ParseValue(*v));
       },
       Q42_RUN([](R& r, C c) {
         // A missing value is passed as a null pointer, distinct from the script's own `empty` or
         // `null`, which arrive as a Variant.
         if (!r.EnsureHost().Change(c.words[0], c.values.empty() ? nullptr : &c.values[0]))
           throw CommandFailed("no variable server named " + Quoted(c.words[0]));
       })},
      {"key", Phase::Control, [](Command& c, Arguments& a) { c.numbers.push_back(a.Int16("a key number")); },
       Q42_RUN([](R& r, C c) { r.EnsureHost().Key(static_cast<int16_t>(c.numbers[0])); })},
      {"press", Phase::Control, [](Command& c, Arguments& a) { c.numbers.push_back(a.Int16("a key number")); },
       Q42_RUN([](R& r, C c) { r.EnsureHost().Press(static_cast<int16_t>(c.numbers[0])); })},
      {"header", Phase::Control,
       [](Command& c, Arguments& a) {
         // Compared case-sensitively, unlike the words of `counts` and `fail`. Only highalarm
         // reads two more numbers; for the others the run never touches numbers.
         Token event = a.Need("present, absent or highalarm");
         if (event.text == "highalarm") {
           c.numbers.push_back(a.Int16("the help error number (a 16-bit whole number)"));
           c.numbers.push_back(a.Int16("the machine number (a 16-bit whole number)"));
         } else if (event.text != "present" && event.text != "absent") {
           throw SyntaxError("present, absent or highalarm", event.written);
         }
         c.words.push_back(event.text);
       },
       Q42_RUN([](R& r, C c) {
         auto& host = r.EnsureHost();
         if (c.words[0] == "present")
           host.HeaderPresent();
         else if (c.words[0] == "absent")
           host.HeaderAbsent();
         else
           host.HeaderHighalarm(static_cast<int16_t>(c.numbers[0]), static_cast<int16_t>(c.numbers[1]));
       })},
      {"call", Phase::Control, [](Command& c, Arguments& a) { c.words.push_back(a.Word("a method name")); },
       Q42_RUN([](R& r, C c) {
         if (!r.EnsureHost().Call(c.words[0])) throw CommandFailed("no public method named " + Quoted(c.words[0]));
       })},
      {"counts", Phase::Any,
       [](Command& c, Arguments& a) {
         c.numbers.push_back(a.Int32("a screen number"));
         c.numbers.push_back(a.Int32("a counts mode"));
         Token present = a.Need("true or false");
         // A quoted "true" is a text, not a truth value, so it is replaced by an empty string that
         // fails the test below. Unquoted, any case will do.
         const std::string p = present.quoted ? std::string() : Lower(present.text);
         if (p != "true" && p != "false") throw SyntaxError("true or false", present.written);
         // The flag takes the third place among the numbers: `counts 3 1 true 10 20` is stored as
         // 3, 1, 1, 10, 20, and the run reads them by these positions.
         c.numbers.push_back(p == "true" ? 1 : 0);
         c.numbers.push_back(a.Int32("the first count"));
         c.numbers.push_back(a.Int32("the second count"));
       },
       Q42_RUN([](R& r, C c) {
         r.EnsureHost().SetCounts(static_cast<int32_t>(c.numbers[0]), static_cast<int32_t>(c.numbers[1]),
                                  c.numbers[2] != 0, static_cast<int32_t>(c.numbers[3]),
                                  static_cast<int32_t>(c.numbers[4]));
       })},
      {"fail", Phase::Any,
       [](Command& c, Arguments& a) {
         static const std::string kOps =
             "a fault operation (read, write, picture, resolve, showscreen, counts, get, set, footer, reporter, "
             "runtime, screenservice)";
         Token op = a.Need(kOps);
         const std::string lower = Lower(op.text);
         const auto it = FaultOperations().find(lower);
         // Reports the word as written, quotes and capitals included, rather than the lowered form
         // used for the lookup.
         if (op.quoted || it == FaultOperations().end()) throw SyntaxError(kOps, op.written);
         c.words.push_back(lower);
         for (const char* what : it->second) c.words.push_back(a.Word(what));
         c.count = a.OptionalWhole("a fault count from 1 up to " + std::to_string(kMaxRepeat), 1, kMaxRepeat);
       },
       Q42_RUN([](R& r, C c) {
         // The first word is the operation, the rest its arguments: `fail get A B 2` adds "get"
         // with A, B and 2. Without a count -1 is passed, which no script can write, since counts
         // start at 1.
         std::vector<std::string> args(c.words.begin() + 1, c.words.end());
         r.EnsureHost().Faults().Add(c.words[0], std::move(args), c.count ? static_cast<int>(*c.count) : -1);
       })},

      // What the run shows and checks.
      {"snapshot", Phase::Control,
       [](Command& c, Arguments& a) {
         Token file = a.Need("a PNG file name (FILE.png)");
         // Five characters are ".png" and at least one before it. The length test must come first,
         // since for a shorter text the subtraction could wrap around. `a.PNG` passes, `.png` does
         // not.
         if (file.text.size() < 5 || Lower(file.text.substr(file.text.size() - 4)) != ".png")
           throw SyntaxError("a PNG file name (FILE.png)", file.written);
         c.words.push_back(file.text);
       },
       Q42_RUN([](R& r, C c) {
         std::string error;
         if (!WriteSnapshot(r.EnsureHost(), c.words[0], error)) throw CommandFailed(error);
       })},
      {"dump", Phase::Any,
       [](Command& c, Arguments& a) {
         if (auto file = a.Maybe()) c.words.push_back(file->text);
       },
       Q42_RUN([](R& r, C c) {
         // Uses the document cached since the last command that acts, so several dumps and expects
         // in a row build it once. Bytes that are not valid UTF-8 are replaced instead of making
         // dump throw.
         const std::string text =
             r.CachedDocument().dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
         if (c.words.empty() || c.words[0] == "-")
           r.out_ << text << std::flush;
         else
           WriteOutputFile(c.words[0], text);
       }),
       false},
      {"expect", Phase::Any,
       [](Command& c, Arguments& a) {
         Token pointer = a.Need("a JSON pointer (/state/DrehFaktor)");
         try {
           // Built only for its syntax check, which throws for a missing leading slash or a `~`
           // not followed by 0 or 1. A bad pointer is thus found before the run starts.
           nlohmann::ordered_json::json_pointer check(pointer.text);
         } catch (const nlohmann::json::exception&) {
           throw SyntaxError("a JSON pointer (/state/DrehFaktor)", pointer.written);
         }
         c.words.push_back(pointer.text);
         c.values.push_back(a.Value());
       },
       Q42_RUN([](R& r, C c) { r.Expect(c); }), false},
      {"expect-count", Phase::Any,
       [](Command& c, Arguments& a) {
         static const std::string kKinds =
             "a log kind (read, write, picture, message, report, footer, screen, counts, set, closeme)";
         Token kind = a.Need(kKinds);
         if (std::find(kLogKinds.begin(), kLogKinds.end(), kind.text) == kLogKinds.end())
           throw SyntaxError(kKinds, kind.written);
         c.words.push_back(kind.text);
         c.numbers.push_back(static_cast<double>(a.Whole("a number of log entries", 0, 1'000'000'000)));
         // Each field name needs a value after it, so words[i + 1] belongs to values[i]:
         // `expect-count write 2 name "A" value 5` stores write, name, value and "A", 5. An entry
         // counts only if all pairs match; with no pairs, every entry of the kind counts.
         while (auto field = a.Maybe()) {
           c.words.push_back(field->text);
           c.values.push_back(a.Value("a value for " + field->text));
         }
       },
       Q42_RUN([](R& r, C c) { r.ExpectCount(c); }), false},
};

// Names match exactly, case included, and the first row wins if two share a name. The pointer
// stays valid for the whole run because the table never changes.
const CommandSpec* FindCommand(std::string_view name) {
  for (const CommandSpec& row : ScriptCommandRows::kRows)
    if (row.name == name) return &row;
  return nullptr;
}

}  // namespace q42::app
