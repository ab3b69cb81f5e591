/*
 * Turns a link's JSON register map into checked, sorted settings, plans the read requests that
 * cover them, and converts between register words and Variants. ParseSettings passes each entry to
 * ParseEntry, sorts the result and looks for overlaps; PlanRequests and AddressRuns walk the
 * entries once and depend on that sort. A reading goes through Decode and then ToVariant, and a
 * write goes through Encode. Problems in the map or URL are thrown as MapError, or gathered in a
 * list so that several can be reported together. No state is kept between calls.
 */
#include "link/modbus/RegisterMap.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <tuple>

#include "host/Variables.h"
#include "platform/Fault.h"

namespace q42::link::modbus {
namespace {

using nlohmann::json;

// Whole checks addresses against this limit, so the cast to uint16_t in ParseEntry loses nothing.
constexpr int kMaxAddress = 65535;
constexpr int kMinMs = 10;
constexpr int kMaxMs = 60'000;

// One row serves both directions: ValueOf reads the spelling from the map, NameOf writes it into
// messages. An enum value without a row cannot be chosen in a map and prints as "?".
struct Named {
  const char* name;
  int value;
};
constexpr Named kTables[] = {{"holding", int(Table::Holding)},
                             {"input", int(Table::Input)},
                             {"coil", int(Table::Coil)},
                             {"discrete", int(Table::Discrete)}};
constexpr Named kTypes[] = {{"int16", int(Type::Int16)},     {"uint16", int(Type::Uint16)},
                            {"int32", int(Type::Int32)},     {"uint32", int(Type::Uint32)},
                            {"float32", int(Type::Float32)}, {"bool", int(Type::Bool)},
                            {"bit", int(Type::Bit)}};

template <size_t N>
const char* NameOf(const Named (&names)[N], int value) {
  for (const Named& n : names)
    if (n.value == value) return n.name;
  return "?";
}

// Matches the exact spelling, case included; an empty result lets the caller word the error with
// the permitted names.
template <size_t N>
std::optional<int> ValueOf(const Named (&names)[N], const std::string& name) {
  for (const Named& n : names)
    if (name == n.name) return n.value;
  return std::nullopt;
}

// Quotes as JSON does, so a quotation mark or control character inside a name is escaped and stays
// visible in the message.
std::string Quoted(const std::string& s) {
  return json(s).dump();
}

// Checks JSON values and puts the place in front of each error: with where "W" and entry "poll_ms"
// a message starts "W.poll_ms: ". An empty entry leaves the dot out.
class Checker {
 public:
  explicit Checker(std::string where) : where_(std::move(where)) {}
  // Does not return, which is why callers go on to use a value or dereference an optional right
  // after the check.
  [[noreturn]] void Fail(const std::string& entry, const std::string& what) const {
    throw MapError(where_ + (entry.empty() ? "" : "." + entry) + ": " + what);
  }
  // A whole number in [lo, hi].
  int Whole(const json& v, const std::string& entry, int lo, int hi) const {
    if (!v.is_number_integer() && !v.is_number_unsigned())
      Fail(entry, "must be a whole number, not " + v.dump());
    // Unsigned values are compared with hi first, as uint64_t, so the cast to int64_t for the
    // lower bound sees only small numbers. A value such as 2^63 would otherwise turn negative.
    if (v.is_number_unsigned() ? v.get<uint64_t>() > uint64_t(hi) || int64_t(v.get<uint64_t>()) < lo
                               : v.get<int64_t>() < lo || v.get<int64_t>() > hi)
      Fail(entry, v.dump() + " is out of " + std::to_string(lo) + "-" + std::to_string(hi));
    return static_cast<int>(v.get<int64_t>());
  }
  // The reference points into v, so it is good only as long as that JSON value lives.
  const std::string& Text(const json& v, const std::string& entry) const {
    if (!v.is_string()) Fail(entry, "must be a text, not " + v.dump());
    return v.get_ref<const std::string&>();
  }

 private:
  std::string where_;
};

// Members are checked one by one in the loop, and the rules that join several of them come after
// it, since table, type, bit and order may arrive in any order.
Entry ParseEntry(const Checker& c, const std::string& variable, const json& j) {
  const std::string at = "registers." + Quoted(variable);
  if (!j.is_object()) c.Fail(at, "must be an object with table, address and type");
  Entry e;
  e.variable = variable;
  for (const auto& [key, v] : j.items()) {
    const std::string member = at + "." + key;
    if (key == "table") {
      std::optional<int> t = ValueOf(kTables, c.Text(v, member));
      if (!t) c.Fail(at, "unknown table " + v.dump() + " (holding, input, coil, discrete)");
      e.table = static_cast<Table>(*t);
    } else if (key == "address") {
      e.address = static_cast<uint16_t>(c.Whole(v, member, 0, kMaxAddress));
    } else if (key == "type") {
      std::optional<int> t = ValueOf(kTypes, c.Text(v, member));
      if (!t) c.Fail(at, "unknown type " + v.dump() + " (int16, uint16, int32, uint32, float32, bool, bit)");
      e.type = static_cast<Type>(*t);
    } else if (key == "order") {
      const std::string& o = c.Text(v, member);
      if (o != "high-first" && o != "low-first")
        c.Fail(at, "unknown order " + v.dump() + " (high-first, low-first)");
      e.lowFirst = o == "low-first";
    } else if (key == "bit") {
      e.bit = c.Whole(v, member, 0, 15);
    } else {
      c.Fail(at, "unknown member " + Quoted(key) + " (table, address, type, order, bit)");
    }
  }
  if (!j.contains("address")) c.Fail(at, "has no address");
  // A coil or discrete input can leave its type out because bool is the one type it accepts; a
  // register could be read in several ways and has to name one.
  if (!j.contains("type")) {
    if (!BitTable(e.table)) c.Fail(at, "has no type");
    e.type = Type::Bool;
  }
  if (BitTable(e.table) && e.type != Type::Bool)
    c.Fail(at, std::string("a ") + TableName(e.table) + " holds one bit: type must be bool, not \"" +
                   TypeName(e.type) + "\"");
  // The two sides must agree: type "bit" without a bit number fails, and so does a bit number on
  // another type.
  if ((e.type == Type::Bit) != j.contains("bit"))
    c.Fail(at,
           e.type == Type::Bit ? "type \"bit\" needs \"bit\" (0-15)" : "\"bit\" is only for type \"bit\"");
  if (j.contains("order") && e.Width() != 2)
    c.Fail(at, std::string("\"order\" is only for 32-bit types, not \"") + TypeName(e.type) + "\"");
  // The last address used counts, not the first: a 32-bit value fits at 65534 but not at 65535.
  if (e.address + e.Width() - 1 > kMaxAddress)
    c.Fail(at, std::string("a ") + TypeName(e.type) + " at " + std::to_string(e.address) +
                   " runs past address 65535");
  return e;
}

// Two entries read the same register (or bit) as different things.
bool Conflict(const Entry& a, const Entry& b) {
  // Ranges are half-open, so entries that merely touch do not overlap: an int32 at 10 covers 10
  // and 11, and one at 12 is clear of it.
  if (a.table != b.table || a.address + a.Width() <= b.address || b.address + b.Width() <= a.address)
    return false;
  // Several variables may share a register if they read it alike, and "bit" entries may differ in
  // bit number. An int32 at 10 and another at 11 conflict, as do a uint16 and a bit on the same
  // register.
  return a.type != b.type || a.address != b.address || a.lowFirst != b.lowFirst;
}

std::string Describe(const Entry& e) {
  return Quoted(e.variable) + " (" + TypeName(e.type) + " at " + TableName(e.table) + " " +
         std::to_string(e.address) + ")";
}

// Rounds before the range check, so a value that rounds out of range is refused: 32767.5 becomes
// 32768 and does not fit int16. NaN is caught first because it would pass both comparisons.
int64_t WholeIn(double d, int64_t lo, int64_t hi, const Entry& e) {
  if (std::isnan(d)) throw Fault(kOverflow, "no number for " + std::string(TypeName(e.type)));
  double r = RoundHalfEven(d);
  if (r < double(lo) || r > double(hi))
    throw Fault(kOverflow, FormatDouble(d) + " does not fit " + TypeName(e.type));
  return static_cast<int64_t>(r);
}

}  // namespace

const char* TableName(Table t) {
  return NameOf(kTables, int(t));
}
const char* TypeName(Type t) {
  return NameOf(kTypes, int(t));
}

// The pointer goes into entries and is invalid once that vector changes; null means the variable
// is not mapped.
const Entry* Settings::Find(const std::string& variable) const {
  for (const Entry& e : entries)
    if (e.variable == variable) return &e;
  return nullptr;
}

Url ParseUrl(const std::string& url) {
  auto bad = [&](const std::string& why) -> Url { throw MapError("link URL " + Quoted(url) + ": " + why); };
  const std::string scheme = "modbus://";
  if (url.rfind(scheme, 0) != 0) return bad("must start with modbus://");
  std::string rest = url.substr(scheme.size());
  Url u;
  size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    std::string unit = rest.substr(slash + 1);
    rest.resize(slash);
    // The length test comes before std::stoi, so a long run of digits is refused here instead of
    // making stoi throw its own exception.
    if (unit.empty() || unit.size() > 3 || !std::all_of(unit.begin(), unit.end(), ::isdigit) ||
        std::stoi(unit) > 255)
      return bad("unit " + Quoted(unit) + " must be 0-255");
    u.unit = std::stoi(unit);
  }
  size_t colon = rest.find(':');
  if (colon != std::string::npos) {
    std::string port = rest.substr(colon + 1);
    rest.resize(colon);
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) ||
        std::stoi(port) < 1 || std::stoi(port) > 65535)
      return bad("port " + Quoted(port) + " must be 1-65535");
    u.port = std::stoi(port);
  }
  if (rest.empty()) return bad("has no host");
  if (rest.find_first_of(":@/?# ") != std::string::npos)
    return bad("host " + Quoted(rest) + " is not a host name");
  u.host = rest;
  return u;
}

// Gathers the errors first and throws them as one MapError, so the caller gets either settings
// without errors or the whole list.
Settings ParseSettings(const json& member, const std::string& where, const std::string& channel) {
  std::vector<std::string> errors;
  Settings s = ParseSettings(member, where, channel, errors);
  if (!errors.empty()) throw MapError(std::move(errors));
  return s;
}

// Reads on after an error, so the settings returned may be partial; use them only if errors gained
// nothing.
Settings ParseSettings(const json& member, const std::string& where, const std::string& channel,
                       std::vector<std::string>& errors) {
  Checker c(where);
  Settings s;
  if (!member.is_object()) {
    Collect(errors, [&] { c.Fail("", "must be an object with url, poll_ms, timeout_ms and registers"); });
    return s;
  }
  for (const auto& [key, v] : member.items()) {
    Collect(errors, [&, &key = key, &v = v] {
      if (key == "url") {
        const std::string url = c.Text(v, key);
        try {
          // Called just for its checks; the text itself is stored, and the error is thrown again
          // with the file and member in front.
          ParseUrl(url);
        } catch (const MapError& e) {
          c.Fail(key, e.what());
        }
        s.url = url;
      } else if (key == "poll_ms") {
        s.pollMs = c.Whole(v, key, kMinMs, kMaxMs);
      } else if (key == "timeout_ms") {
        s.timeoutMs = c.Whole(v, key, kMinMs, kMaxMs);
      } else if (key == "max_registers") {
        // Two at least: a 32-bit value is read in one request.
        s.maxRegisters = c.Whole(v, key, 2, kMaxRegistersPerRequest);
      } else if (key == "max_bits") {
        s.maxBits = c.Whole(v, key, 1, kMaxBitsPerRequest);
      } else if (key == "registers") {
        if (!v.is_object()) c.Fail(key, "must be an object: variable -> register");
        for (const auto& [variable, entry] : v.items()) {
          Collect(errors, [&, &variable = variable, &entry = entry] {
            // The dot is part of the prefix, so channel "Mix" takes "Mix.Speed" but not
            // "Mixer.Speed". An empty channel name switches the check off.
            if (!channel.empty() && variable.rfind(channel + ".", 0) != 0)
              c.Fail("registers." + Quoted(variable), "is not a variable of channel " + Quoted(channel));
            // ParseEntry throws before the push, so a faulty entry never reaches the sort or the
            // overlap check.
            s.entries.push_back(ParseEntry(c, variable, entry));
          });
        }
      } else {
        c.Fail("", "unknown member " + Quoted(key) +
                       " (url, poll_ms, timeout_ms, max_registers, max_bits, registers)");
      }
    });
  }
  // PlanRequests and AddressRuns need this order by table and address; the name settles ties, so
  // the same map gives the same plan.
  std::sort(s.entries.begin(), s.entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.table, a.address, a.variable) < std::tie(b.table, b.address, b.variable);
  });
  // Sorted by address, an entry can only overlap the ones after it that start within its width.
  for (size_t i = 0; i < s.entries.size(); ++i)
    for (size_t j = i + 1; j < s.entries.size() && s.entries[j].table == s.entries[i].table &&
                           s.entries[j].address < s.entries[i].address + s.entries[i].Width();
         ++j)
      if (Conflict(s.entries[i], s.entries[j]))
        Collect(errors, [&] {
          c.Fail("registers." + Quoted(s.entries[j].variable), "overlaps " + Describe(s.entries[i]) + " as " +
                                                                   TypeName(s.entries[j].type) + " at " +
                                                                   std::to_string(s.entries[j].address));
        });
  return s;
}

// The channel pointer in the result refers into file, which must outlive it. Only the first
// channel with a map is parsed; mistakes in later ones go unnoticed here.
ChannelMap FirstChannelMap(const std::optional<LinkFile>& file, const std::string& what) {
  if (file)
    for (const Channel& c : file->channels)
      if (!c.modbus.is_null()) return {&c, ParseSettings(c.modbus, "Link.json: " + c.modbusPath, c.name)};
  throw LinkError(what + ": Link.json of the project gives no register map (a channel's \"modbus\" member)");
}

// Joins neighbours into one request while they touch or overlap and the ceiling allows. An int16
// at 10 and an int32 at 11 make one request of 3 from 10; an int16 at 14 starts another, because
// unmapped address 13 is not read. Request entries are indexes into s.entries, so that vector must
// keep its order while the plan is in use.
std::vector<Request> PlanRequests(const Settings& s) {
  std::vector<Request> plan;
  for (size_t i = 0; i < s.entries.size(); ++i) {
    const Entry& e = s.entries[i];
    const int ceiling = BitTable(e.table) ? s.maxBits : s.maxRegisters;
    const int end = e.address + e.Width();
    if (!plan.empty()) {
      Request& r = plan.back();
      const int rEnd = r.address + r.count;
      // An entry that would pass the ceiling opens a new request whole, so a 32-bit value is never
      // split between two answers.
      if (r.table == e.table && e.address <= rEnd && std::max(end, rEnd) - r.address <= ceiling) {
        r.count = static_cast<uint16_t>(std::max(end, rEnd) - r.address);
        r.entries.push_back(i);
        continue;
      }
    }
    plan.push_back(Request{e.table, e.address, static_cast<uint16_t>(e.Width()), {i}});
  }
  return plan;
}

// Counts the unbroken stretches of mapped addresses, the number of requests PlanRequests would
// need if no ceiling split them.
size_t AddressRuns(const Settings& s) {
  size_t runs = 0;
  int end = -1;
  const Entry* last = nullptr;
  for (const Entry& e : s.entries) {
    // end is one past the last address, so an entry starting exactly there continues the run.
    if (!last || last->table != e.table || e.address > end) {
      ++runs;
      end = 0;
    }
    end = std::max(end, e.address + e.Width());
    last = &e;
  }
  return runs;
}

// words points at the entry's own first word, not the start of the request. The words 1, 2 give
// 65538 high-first and 131073 low-first. A double holds every result exactly, 32-bit integers
// included.
double Decode(const Entry& e, const uint16_t* words) {
  // The second word only for 32-bit types: a one-word entry may end its request.
  auto both = [&] {
    const uint32_t hi = e.lowFirst ? words[1] : words[0], lo = e.lowFirst ? words[0] : words[1];
    return hi << 16 | lo;
  };
  switch (e.type) {
    case Type::Int16: return static_cast<int16_t>(words[0]);
    case Type::Uint16: return words[0];
    case Type::Int32: return static_cast<int32_t>(both());
    case Type::Uint32: return both();
    case Type::Float32: return std::bit_cast<float>(both());
    case Type::Bool: return words[0] != 0;
    case Type::Bit: return (words[0] >> e.bit) & 1;
  }
  return 0;
}

// The variable's present kind decides the result: numbers and Booleans keep their kind, a String
// gets the text, and anything else takes the kind natural to the register type.
Variant ToVariant(const Entry& e, double number, const Variant& present) {
  // A bit is a Boolean on every link: true into a number is -1, as a payload's "true" is.
  const Variant n =
      e.type == Type::Bool || e.type == Type::Bit ? Variant::Bool(number != 0) : Variant::Double(number);
  switch (present.kind()) {
    case Variant::Kind::Boolean:
    case Variant::Kind::Byte:
    case Variant::Kind::Integer:
    case Variant::Kind::Long:
    case Variant::Kind::Single:
    case Variant::Kind::Double: return host::ConvertToKind(n, present.kind());
    default: break;
  }
  Variant natural;
  switch (e.type) {
    case Type::Int16: natural = Variant::Int(static_cast<int16_t>(number)); break;
    // A uint16 such as 40000 is too big for a 16-bit Int, so it becomes a Long; a uint32 stays a
    // Double because its upper half exceeds a Long.
    case Type::Uint16:
    case Type::Int32: natural = Variant::Long(static_cast<int32_t>(number)); break;
    case Type::Uint32: natural = n; break;
    case Type::Float32: natural = Variant::Single(static_cast<float>(number)); break;
    case Type::Bool:
    case Type::Bit: natural = Variant::Bool(number != 0); break;
  }
  return present.kind() == Variant::Kind::String ? Variant::Text(CStr(natural)) : natural;
}

// Returns the words in the order they are sent. A "bit" entry yields plain 0 or 1, not shifted to
// its position, so the caller has to place it in the register.
std::vector<uint16_t> Encode(const Entry& e, const Variant& value) {
  auto pair = [&](uint32_t v) {
    const auto hi = static_cast<uint16_t>(v >> 16), lo = static_cast<uint16_t>(v & 0xFFFF);
    return e.lowFirst ? std::vector<uint16_t>{lo, hi} : std::vector<uint16_t>{hi, lo};
  };
  switch (e.type) {
    case Type::Bool:
    case Type::Bit: return {static_cast<uint16_t>(CBool(value) ? 1 : 0)};
    case Type::Float32: return pair(std::bit_cast<uint32_t>(CSng(value)));
    default: break;
  }
  const double d = CDbl(value);
  switch (e.type) {
    case Type::Int16: return {static_cast<uint16_t>(WholeIn(d, INT16_MIN, INT16_MAX, e))};
    case Type::Uint16: return {static_cast<uint16_t>(WholeIn(d, 0, UINT16_MAX, e))};
    // The cast to unsigned keeps the two's complement pattern: -2 becomes FFFF FFFE, which Decode
    // turns back into -2.
    case Type::Int32: return pair(static_cast<uint32_t>(WholeIn(d, INT32_MIN, INT32_MAX, e)));
    default: return pair(static_cast<uint32_t>(WholeIn(d, 0, UINT32_MAX, e)));
  }
}

}  // namespace q42::link::modbus
