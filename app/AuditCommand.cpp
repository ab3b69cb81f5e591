// `mainpicture audit`: the audit trail read back (text, CSV or JSON), and
// `audit verify`: whether its chain still holds, naming the first record at fault.
#include <CLI/CLI.hpp>
#include <ctime>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "app/AlarmsCommand.h"
#include "app/Commands.h"
#include "app/JournalRun.h"
#include "host/WallClock.h"
#include "journal/Audit.h"
#include "journal/Store.h"

namespace q42::app {

namespace {

namespace fs = std::filesystem;

// The parser fills this in, and `audit` and `audit verify` each own a separate copy. A --data or
// --journal given before the word verify therefore fills the copy that lists, not the one that
// verifies.
struct AuditOptions {
  std::string data;
  std::string url;  // the plant's PostgreSQL journal; empty: the data folder's file
  std::string since;
  std::string format = "text";
};

// The seconds go through localtime_r and the remainder is added by hand, as strftime knows no
// milliseconds. 1700000000005 splits into 1700000000 s and 5 ms, which the zero padding prints as
// ".005".
std::string LocalTime(int64_t ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(ms % 1000));
  return std::string(text) + frac;
}

// Quotes only a field that would break the row: one with a comma, a quote or a line break. Inner
// quotes are doubled, so a"b comes out as "a""b".
std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The text of a field made printable: a control character never reaches the terminal.
std::string Plain(const std::string& s) {
  std::string out;
  // The byte must be unsigned: where char is signed, the bytes of a UTF-8 letter would be
  // negative, fall below 0x20 and turn into question marks.
  for (unsigned char c : s) out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
  return out;
}

// The URL wins when both are given; with neither, the default data folder decides.
std::string File(const AuditOptions& o) {
  if (!o.url.empty()) return o.url;
  return JournalFile(o.data.empty() ? DefaultDataFolder() : fs::path(o.data)).string();
}

// Returns the exit code: 0 when listed, even with no records, 2 for an invalid argument such as a
// --since that can't be parsed, 1 for any other failure. The output is gathered in a string first,
// so a failure halfway prints no partial list.
int List(const AuditOptions& o) {
  try {
    // The lowest value stands for no lower bound.
    int64_t since = INT64_MIN;
    if (!o.since.empty()) since = ParseJournalTime(o.since, host::SystemMs());
    journal::AuditLog log(File(o), true);
    const auto records = log.Records(since);
    std::ostringstream out;
    if (o.format == "json") {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& r : records) {
        list.push_back({{"seq", r.seq},
                        {"time_ms", r.timeMs},
                        {"user", r.user},
                        {"role", r.role},
                        {"address", r.address},
                        {"action", r.action},
                        {"detail", r.detail},
                        {"hash", r.hash}});
      }
      // With the replace handler, bytes that are not valid UTF-8 become the replacement character;
      // the default handler would throw and lose the whole list.
      out << list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    } else if (o.format == "csv") {
      out << "seq,time_ms,user,role,address,action,detail,hash\n";
      for (const auto& r : records) {
        out << r.seq << ',' << r.timeMs << ',' << CsvField(r.user) << ',' << CsvField(r.role) << ','
            << CsvField(r.address) << ',' << CsvField(r.action) << ',' << CsvField(r.detail) << ',' << r.hash
            << '\n';
      }
    } else {
      // Said on stderr, so a pipe reading stdout gets empty output and not a sentence.
      if (records.empty())
        std::cerr << "mainpicture audit: no records in " << File(o)
                  << (o.since.empty() ? "" : " since " + o.since) << '\n';
      for (const auto& r : records) {
        out << r.seq << "  " << LocalTime(r.timeMs) << "  " << Plain(r.user) << " (" << Plain(r.role)
            << ") from " << Plain(r.address) << "  " << Plain(r.action);
        if (!r.detail.empty()) out << "  " << Plain(r.detail);
        out << '\n';
      }
    }
    std::cout << out.str() << std::flush;
    // Both handlers below give different codes, and their order matters: std::invalid_argument is
    // a std::exception too and would otherwise end as 1.
    return 0;
  } catch (const std::invalid_argument& e) {
    std::cerr << "mainpicture audit: " << e.what() << '\n';
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "mainpicture audit: " << e.what() << '\n';
    return 1;
  }
}

// Reads the records without a lower time bound, so the chain is judged from its beginning. The
// verdict, good or bad, goes to stdout; a trail that can't be read is reported on stderr. Both a
// broken and an unreadable trail return 1.
int Verify(const AuditOptions& o) {
  try {
    journal::AuditLog log(File(o), true);
    const journal::AuditCheck c = journal::VerifyAudit(log.Records());
    if (!c.problem.empty()) {
      std::cout << log.file() << ": the audit trail is broken: " << c.problem << '\n';
      return 1;
    }
    std::cout << log.file() << ": the audit trail holds (" << c.records << " records)\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "mainpicture audit verify: " << e.what() << '\n';
    return 1;
  }
}

// The options are bound to the fields of `o` by reference and written during parsing, so `o` has
// to outlive this call.
void AddData(CLI::App& sub, AuditOptions& o) {
  sub.add_option("--data", o.data,
                 "The data folder whose journal holds the trail. Default: $Q42_DATA, else "
                 "$XDG_STATE_HOME/mainpicture, else ~/.local/state/mainpicture")
      ->type_name("DIR");
  sub.add_option("--journal", o.url,
                 "The plant's PostgreSQL journal that holds the trail, postgresql://[USER@]HOST[:PORT]/DB "
                 "(the password from Q42_JOURNAL_PASSWORD_FILE or Q42_JOURNAL_PASSWORD)")
      ->type_name("URL")
      ->check(CLI::Validator([](std::string& url) { return journal::PostgresUrlError(url); }, ""));
}

}  // namespace

// The shared pointers are captured by the callbacks, which keeps the bound fields alive after this
// function returns and until parsing is over.
void AddAuditCommand(CLI::App& app) {
  auto o = std::make_shared<AuditOptions>();
  CLI::App* sub = app.add_subcommand(
      "audit",
      "The audit trail: every log in, log out, failed login, key press, acknowledgement and write through "
      "the "
      "panel or the browser view, oldest first. `audit verify` checks that no record was changed, removed or "
      "inserted.");
  AddData(*sub, *o);
  sub->add_option("--since", o->since, "From this time on (as `alarms --since` takes it)")->type_name("T");
  sub->add_option("--format", o->format, "text, csv or json. Default: text")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"text", "csv", "json"}).description(""));
  auto v = std::make_shared<AuditOptions>();
  CLI::App* verify =
      sub->add_subcommand("verify", "Check the chain of the records; names the first one at fault");
  AddData(*verify, *v);
  verify->callback([v] {
    // A callback has no return value, so a nonzero exit code travels as an exception to whoever
    // runs the parser.
    if (const int code = Verify(*v); code != 0) throw CLI::RuntimeError(code);
  });
  sub->callback([o, verify] {
    // The parser runs the parent's callback as well when a subcommand was given; without this
    // check `audit verify` would also print the list.
    if (verify->parsed()) return;
    if (const int code = List(*o); code != 0) throw CLI::RuntimeError(code);
  });
}

}  // namespace q42::app
