// Where a channel's variables live in a Modbus TCP controller: the "modbus"
// member of a channel in the project's link file, checked at load, and the
// requests that read the whole map in as few round trips as the protocol allows.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/LinkFile.h"
#include "platform/Variant.h"

namespace q42::link::modbus {

// The register map or a Modbus URL cannot be used; the message names the file,
// the entry and what is wrong.
class MapError : public LinkError {
 public:
  using LinkError::LinkError;
};

// The protocol's ceilings for one read request.
inline constexpr int kMaxRegistersPerRequest = 125;
inline constexpr int kMaxBitsPerRequest = 2000;

enum class Table : uint8_t { Holding, Input, Coil, Discrete };
enum class Type : uint8_t { Int16, Uint16, Int32, Uint32, Float32, Bool, Bit };

const char* TableName(Table t);
const char* TypeName(Type t);
// Holding registers and coils are written by the panel; input registers and discrete inputs are read-only.
inline bool Writable(Table t) {
  return t == Table::Holding || t == Table::Coil;
}
inline bool BitTable(Table t) {
  return t == Table::Coil || t == Table::Discrete;
}

struct Entry {
  std::string variable;  // "Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>"
  Table table = Table::Holding;
  uint16_t address = 0;
  Type type = Type::Int16;
  bool lowFirst = false;  // 32-bit values: the low word at `address`
  int bit = 0;            // Type::Bit: 0 (least significant) to 15
  // Registers (or bits, in a bit table) the entry occupies.
  int Width() const { return type == Type::Int32 || type == Type::Uint32 || type == Type::Float32 ? 2 : 1; }
};

struct Url {
  std::string host;
  int port = 502;
  int unit = 1;  // the unit identifier (slave id), 0-255
};
// modbus://HOST[:PORT][/UNIT]; MapError naming the URL otherwise.
Url ParseUrl(const std::string& url);

struct Settings {
  std::string url;  // may be empty: given by --link
  int pollMs = 100;
  int timeoutMs = 500;
  // A controller may answer fewer registers per request than the protocol allows.
  int maxRegisters = kMaxRegistersPerRequest;
  int maxBits = kMaxBitsPerRequest;
  std::vector<Entry> entries;  // sorted by table, address, variable
  const Entry* Find(const std::string& variable) const;
};

// Checks a channel's "modbus" member. `where` names it in messages
// ("Link.json: channels.Ch1.modbus"); every mapped variable must belong to
// `channel` ("Ch1.<...>"; empty: any).
Settings ParseSettings(const nlohmann::json& member, const std::string& where, const std::string& channel);
// The same, collecting: every error goes to `errors` (all of them, not only the
// first), and the entries that are sound are kept.
Settings ParseSettings(const nlohmann::json& member, const std::string& where, const std::string& channel,
                       std::vector<std::string>& errors);

// The register map of the link file's first channel with a "modbus" member,
// checked; LinkError saying that `what` needs one when there is none.
struct ChannelMap {
  const Channel* channel = nullptr;
  Settings settings;
};
ChannelMap FirstChannelMap(const std::optional<LinkFile>& file, const std::string& what);

// One read request: `count` registers or bits from `address`.
struct Request {
  Table table = Table::Holding;
  uint16_t address = 0;
  uint16_t count = 0;
  std::vector<size_t> entries;  // indices into Settings::entries this request reads
};
// Adjacent and overlapping addresses of one table grouped, each request within
// the settings' ceiling; gaps are never read (an unmapped address may not exist).
std::vector<Request> PlanRequests(const Settings& s);
// Runs of adjacent addresses per table, ignoring the ceiling: the least number
// of requests any plan can make for these entries.
size_t AddressRuns(const Settings& s);

// The entry's value from the words (registers) or bits read at its address, as
// a number; `words` holds Width() values.
double Decode(const Entry& e, const uint16_t* words);
// The variable's new value: `number` in the kind the variable has now (a
// variable that is empty or a text takes the natural kind of the type). Throws
// Fault 6 when it does not fit that kind.
Variant ToVariant(const Entry& e, double number, const Variant& present);
// The words (or bit) that carry `value` for the entry; Fault 6 or 13 when the
// value does not fit the type.
std::vector<uint16_t> Encode(const Entry& e, const Variant& value);

}  // namespace q42::link::modbus
