// `mainpicture alarms`: reads the journal, as maintenance asks it: what
// happened when (text, CSV or JSON), or with --top N the warnings that came
// most often and stayed longest.
#include "app/AlarmsCommand.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "app/Commands.h"
#include "app/JournalRun.h"
#include "app/Script.h"
#include "host/WallClock.h"
#include "journal/Format.h"
#include "journal/Store.h"

namespace q42::app {

namespace {

// Filled by the command line parser. An unset machine or number differs from 0, which the options
// accept; top 0 means that --top was not given, since its range starts at 1.
struct AlarmsOptions {
  JournalRunOptions journal;
  std::string since, until;
  std::optional<int> machine;
  std::optional<int> number;
  std::string format = "text";
  int top = 0;
  int64_t limit = journal::kMaxLimit;
};

// "1 h 02 min", "4 min 10 s", "12.3 s".
std::string Span(int64_t ms) {
  char text[48];
  // Whole seconds choose the form, and smaller parts are cut off: 3,725,000 ms is 3725 s and reads
  // "1 h 02 min", 250,000 ms reads "4 min 10 s". Below a minute the milliseconds are used, so
  // 12,340 reads "12.3 s".
  const int64_t s = ms / 1000;
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld h %02lld min", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60));
  } else if (s >= 60) {
    std::snprintf(text, sizeof text, "%lld min %02lld s", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  } else {
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  }
  return text;
}

// Returns the exit status: 0 when done, 2 for a usage error, 1 for other failures.
int Alarms(const AlarmsOptions& o) {
  try {
    // Read once, so that --since, --until and the ranking all measure from the same moment.
    const int64_t now = host::SystemMs();
    journal::Filter f;
    if (!o.since.empty()) f.sinceMs = ParseJournalTime(o.since, now);
    if (!o.until.empty()) f.untilMs = ParseJournalTime(o.until, now);
    // An empty or reversed period is a usage error, caught before the journal is opened.
    if (f.untilMs <= f.sinceMs) {
      std::cerr << "mainpicture alarms: --until is not after --since\n";
      return 2;
    }
    f.machine = o.machine;
    f.number = o.number;
    f.limit = o.limit;
    std::unique_ptr<journal::Store> store = OpenJournalForReading(o.journal);
    // Output is gathered here and printed at the end, so an exception halfway leaves no partial
    // JSON or CSV on standard output.
    std::ostringstream out;
    if (o.top > 0) {
      std::vector<journal::ParetoRow> rows = store->Pareto(f, now);
      // With --number only that warning's rows are left to rank.
      if (o.number) std::erase_if(rows, [&](const auto& r) { return r.number != *o.number; });
      auto byCount = rows, byTime = rows;
      // Swapping a and b in the first two places sorts them downwards, while the number stays
      // ascending. Of warnings 12 and 7 with equal count and time, 7 comes first; the fixed order
      // keeps repeated runs alike.
      std::sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) {
        return std::tie(b.episodes, b.activeMs, a.number) < std::tie(a.episodes, a.activeMs, b.number);
      });
      std::sort(byTime.begin(), byTime.end(), [](const auto& a, const auto& b) {
        return std::tie(b.activeMs, b.episodes, a.number) < std::tie(a.activeMs, a.episodes, b.number);
      });
      // --top may ask for more warnings than there are; without this bound resize would add empty
      // rows.
      const size_t n = std::min(rows.size(), static_cast<size_t>(o.top));
      byCount.resize(n);
      byTime.resize(n);
      if (o.format == "json") {
        const auto list = [](const std::vector<journal::ParetoRow>& rs) {
          nlohmann::json a = nlohmann::json::array();
          for (const auto& r : rs)
            a.push_back({{"number", r.number}, {"count", r.episodes}, {"active_ms", r.activeMs}});
          return a;
        };
        out << nlohmann::json{{"by_count", list(byCount)}, {"by_active_time", list(byTime)}}.dump(2) << '\n';
      } else if (o.format == "csv") {
        out << "order,rank,number,count,active_ms\n";
        // Both rankings go into one table, told apart by the first column; the rank starts at 1 in
        // each. A row reads "count,1,17,5,60000": warning 17 came 5 times and was active for 60 s.
        for (const auto& [name, rs] : {std::pair{"count", &byCount}, std::pair{"active_time", &byTime}})
          for (size_t i = 0; i < rs->size(); ++i)
            out << name << ',' << i + 1 << ',' << (*rs)[i].number << ',' << (*rs)[i].episodes << ','
                << (*rs)[i].activeMs << '\n';
      } else {
        out << "By count:\n";
        for (size_t i = 0; i < byCount.size(); ++i)
          out << "  " << i + 1 << ". warning " << byCount[i].number << ": " << byCount[i].episodes
              << (byCount[i].episodes == 1 ? " time" : " times") << ", active " << Span(byCount[i].activeMs)
              << '\n';
        out << "By active time:\n";
        for (size_t i = 0; i < byTime.size(); ++i)
          out << "  " << i + 1 << ". warning " << byTime[i].number << ": active " << Span(byTime[i].activeMs)
              << ", " << byTime[i].episodes << (byTime[i].episodes == 1 ? " time\n" : " times\n");
      }
    } else {
      const std::vector<journal::Entry> entries = store->Entries(f);
      if (o.format == "json") {
        nlohmann::json a = nlohmann::json::array();
        for (const auto& e : entries) a.push_back(journal::EntryJson(e));
        out << a.dump(2) << '\n';
      } else if (o.format == "csv") {
        out << journal::CsvHeader();
        for (const auto& e : entries) out << journal::CsvLine(e);
      } else {
        for (const auto& e : entries) {
          out << journal::TimeText(e.timeMs, false) << "  " << e.panel;
          // Machine and warning number are shown for alarm entries only; other kinds are told by
          // their description.
          if (e.kind == journal::Kind::Alarm) out << "  machine " << e.machine << "  warning " << e.number;
          out << "  " << journal::Describe(e) << '\n';
        }
        // Exactly as many entries as the limit suggests that the list was cut. The note goes to
        // standard error, which keeps it out of redirected output.
        if (static_cast<int64_t>(entries.size()) == f.limit)
          std::cerr << "mainpicture alarms: the first " << f.limit
                    << " entries; narrow with --since and --until\n";
      }
    }
    std::cout << out.str() << std::flush;
    return 0;
  } catch (const std::invalid_argument& e) {
    std::cerr << "mainpicture alarms: " << e.what() << '\n';
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "mainpicture alarms: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace

// Tries the forms in turn: "now", "@" with milliseconds, a span back from now, then a date with an
// optional time. What fits none of them throws std::invalid_argument.
int64_t ParseJournalTime(const std::string& text, int64_t nowMs) {
  if (text == "now") return nowMs;
  if (!text.empty() && text[0] == '@') {
    const std::string digits = text.substr(1);
    // At most 15 digits, which fit an int64_t, so stoll cannot overflow; the digit test also keeps
    // out signs and blanks.
    if (digits.empty() || digits.size() > 15 || digits.find_first_not_of("0123456789") != std::string::npos)
      throw std::invalid_argument(text + ": expected @ and milliseconds since the epoch");
    return std::stoll(digits);
  }
  const size_t digits = text.find_first_not_of("0123456789");
  // A span starts with a digit and has none of the characters that separate dates and times, so
  // "90m" goes in here while "2026-03-01" goes on. Digits alone are no span either and fail at the
  // date below.
  if (digits != 0 && digits != std::string::npos && text.find_first_of("-: T", digits) == std::string::npos) {
    // A span back from now: 90m, 24h, 7d.
    std::string t = text;
    int64_t factor = 1;
    // Days are turned into hours before the duration is parsed: "7d" becomes "7h" times 24, or 168
    // hours.
    if (!t.empty() && t.back() == 'd') {
      t.back() = 'h';
      factor = 24;
    }
    try {
      return nowMs - OptionDurationMs(t) * factor;
    } catch (const std::exception&) {
      throw std::invalid_argument(text +
                                  ": expected a time (2026-03-01 14:30, 2026-03-01T14:30:00Z, @MS, now) or a "
                                  "span back from now (90m, 24h, 7d)");
    }
  }
  std::tm tm{};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  double s = 0;
  char sep = 0;
  int used = 0;
  // The %n conversions store the position reached and do not count in n. A date alone gives n 3
  // and used 10; "2026-03-01T14:30:05Z" gives n 6 and used 16, leaving ":05Z" for the seconds.
  const int n =
      std::sscanf(text.c_str(), "%4d-%2d-%2d%n%c%2d:%2d%n", &y, &mo, &d, &used, &sep, &h, &mi, &used);
  std::string rest = text.substr(static_cast<size_t>(used));
  if (n >= 6 && !rest.empty() && rest[0] == ':') {
    int more = 0;
    // Takes seconds with an optional fraction and leaves what follows them. The "?" is neither
    // empty nor "Z", so the check below refuses the text.
    if (std::sscanf(rest.c_str(), ":%lf%n", &s, &more) != 1)
      rest = "?";
    else
      rest = rest.substr(static_cast<size_t>(more));
  }
  const bool utc = rest == "Z";
  // n must be exactly 3 or 6, so a date with half a time is refused, and anything left over except
  // "Z" is too. Seconds may run to just under 61, which admits a leap second.
  if (!(n == 3 || (n == 6 && (sep == ' ' || sep == 'T'))) || !(rest.empty() || utc) || mo < 1 || mo > 12 ||
      d < 1 || d > 31 || h > 23 || mi > 59 || s < 0 || s >= 61)
    throw std::invalid_argument(text +
                                ": expected a time (2026-03-01 14:30, 2026-03-01T14:30:00Z, @MS, now) or a "
                                "span back from now (90m, 24h, 7d)");
  // tm counts years from 1900 and months from 0: March 2026 is 126 and 2.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  // Lets mktime find out whether daylight saving applied at that local time; with 0, summer times
  // could be an hour off.
  tm.tm_isdst = -1;
  const std::time_t t = utc ? timegm(&tm) : std::mktime(&tm);
  // tm holds whole seconds only, so the seconds are added here, rounded to the millisecond: 5.25 s
  // adds 5250.
  return static_cast<int64_t>(t) * 1000 + static_cast<int64_t>(s * 1000 + 0.5);
}

void AddAlarmsCommand(CLI::App& app) {
  // Shared because the options are bound by reference and filled only when the command line is
  // parsed, after this function has returned. The callback's copy of the pointer keeps them alive.
  auto o = std::make_shared<AlarmsOptions>();
  CLI::App* sub = app.add_subcommand(
      "alarms",
      "Read the journal: every alarm state change, acknowledgement, link episode and start and stop of the "
      "panels, "
      "oldest first; with --top N the warnings that came most often and were active longest.");
  AddJournalOptions(*sub, o->journal, false);
  const char* times =
      " (2026-03-01, 2026-03-01 14:30[:05], 2026-03-01T14:30:00Z, @MS since the epoch, now, or a span back "
      "from now: "
      "90m, 24h, 7d; local time unless it ends in Z)";
  sub->add_option("--since", o->since, std::string("From this time on") + times)->type_name("T");
  sub->add_option("--until", o->until, std::string("Before this time") + times)->type_name("T");
  // The empty description keeps the check's own range text out of the help; the same holds for the
  // checks below.
  sub->add_option("--machine", o->machine, "Only this machine of the panels (1 to 5)")
      ->type_name("N")
      ->check(CLI::Range(0, 1000).description(""));
  sub->add_option("--number", o->number, "Only this warning number")
      ->type_name("N")
      ->check(CLI::Range(0, 100000).description(""));
  sub->add_option("--format", o->format, "text, csv or json. Default: text")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"text", "csv", "json"}).description(""));
  sub->add_option("--top", o->top,
                  "The N warnings that came most often and the N active longest in the period")
      ->type_name("N")
      ->check(CLI::Range(1, 10000).description(""));
  sub->add_option("--limit", o->limit, "At most this many entries. Default and most: 100000")
      ->type_name("N")
      ->check(CLI::Range(int64_t{1}, journal::kMaxLimit).description(""));
  sub->footer("Exit status: 0 success, 1 the journal cannot be read, 2 a usage error.");
  sub->callback([o] {
    const int code = Alarms(*o);
    // Thrown so that the status reaches the code that runs the parser; success simply returns.
    if (code != 0) throw CLI::RuntimeError(code);
  });
}

}  // namespace q42::app
