// The register map: what a link file may say, how it is read in requests, and
// how register words become values and back.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "link/modbus/RegisterMap.h"
#include "platform/Fault.h"

namespace q42::link::modbus {
namespace {

using nlohmann::json;

// The second argument is the path that error texts start with; the third is the channel the
// variables must belong to. Text that is not JSON throws the JSON library's own exception, which
// ErrorOf does not catch, so a typing slip in a case fails the test instead of passing as a
// refusal.
Settings Parse(const std::string& text) {
  return ParseSettings(json::parse(text), "Link.json: channels.Ch1.modbus", "Ch1");
}

// A map that parses yields the word "accepted", which contains none of the expected messages, so a
// missing refusal shows up as a failed comparison with a readable text.
std::string ErrorOf(const std::string& text) {
  try {
    Parse(text);
  } catch (const MapError& e) {
    return e.what();
  }
  return "accepted";
}

// Wraps raw JSON members in settings that are otherwise valid, so an error can come only from the
// entries.
std::string Registers(const std::string& entries) {
  return R"({"url": "modbus://127.0.0.1:1502", "registers": {)" + entries + "}}";
}

TEST(ModbusMap, RefusesEachKindOfErrorNamingFileEntryAndFault) {
  // The prefix for faults of the entry as a whole. A fault in one member's value extends the path
  // instead, as in ".address: 65536 is out of 0-65535".
  const std::string at = "Link.json: channels.Ch1.modbus.registers.\"Ch1.a<.b>\": ";
  // The message is a part to be found in the error, not the full text. In the overlap cases the
  // entry named .b is the one blamed: an int32 at 4 covers registers 4 and 5, so an int16 at 5
  // collides with its second word.
  struct Case {
    std::string entries;
    std::string message;
  } cases[] = {
      {R"("Ch1.a<.b>": {"address": 0, "type": "int8"})", at + "unknown type \"int8\""},
      {R"("Ch1.a<.b>": {"table": "holdings", "address": 0, "type": "int16"})",
       at + "unknown table \"holdings\""},
      {R"("Ch1.a<.b>": {"address": 65536, "type": "int16"})",
       "Link.json: channels.Ch1.modbus.registers.\"Ch1.a<.b>\".address: 65536 is out of 0-65535"},
      {R"("Ch1.a<.b>": {"address": -1, "type": "int16"})", "address: -1 is out of 0-65535"},
      {R"("Ch1.a<.b>": {"address": 65535, "type": "int32"})",
       at + "a int32 at 65535 runs past address 65535"},
      {R"("Ch1.a<.b>": {"address": 1.5, "type": "int16"})", "must be a whole number, not 1.5"},
      {R"("Ch1.a<.b>": {"type": "int16"})", at + "has no address"},
      {R"("Ch1.a<.b>": {"address": 0})", at + "has no type"},
      {R"("Ch1.a<.b>": {"address": 0, "type": "bit"})", at + "type \"bit\" needs \"bit\" (0-15)"},
      {R"("Ch1.a<.b>": {"address": 0, "type": "bit", "bit": 16})", "bit: 16 is out of 0-15"},
      {R"("Ch1.a<.b>": {"address": 0, "type": "int16", "bit": 1})", at + "\"bit\" is only for type \"bit\""},
      {R"("Ch1.a<.b>": {"address": 0, "type": "int16", "order": "low-first"})",
       at + "\"order\" is only for 32-bit"},
      {R"("Ch1.a<.b>": {"address": 0, "type": "int32", "order": "middle"})", at + "unknown order \"middle\""},
      {R"("Ch1.a<.b>": {"table": "coil", "address": 0, "type": "int16"})", at + "a coil holds one bit"},
      {R"("Ch1.a<.b>": {"address": 0, "type": "int16", "scale": 2})", at + "unknown member \"scale\""},
      {R"("Ch1.a<.b>": 5)", at + "must be an object"},
      {R"("Ch2.a<.b>": {"address": 0, "type": "int16"})",
       "\"Ch2.a<.b>\": is not a variable of channel \"Ch1\""},
      // Overlapping entries of different types, widths or word orders.
      {R"("Ch1.a<.a>": {"address": 4, "type": "int32"}, "Ch1.a<.b>": {"address": 5, "type": "int16"})",
       at + "overlaps \"Ch1.a<.a>\" (int32 at holding 4) as int16 at 5"},
      {R"("Ch1.a<.a>": {"address": 4, "type": "int16"}, "Ch1.a<.b>": {"address": 4, "type": "bit", "bit": 2})",
       at + "overlaps \"Ch1.a<.a>\" (int16 at holding 4) as bit at 4"},
      {R"("Ch1.a<.a>": {"address": 4, "type": "int32"}, "Ch1.a<.b>": {"address": 4, "type": "int32", "order": "low-first"})",
       at + "overlaps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    EXPECT_NE(ErrorOf(Registers(c.entries)).find(c.message), std::string::npos)
        << ErrorOf(Registers(c.entries));
  }
  // The channel's own settings.
  EXPECT_EQ(ErrorOf(R"({"max_registers": 126, "registers": {}})"),
            "Link.json: channels.Ch1.modbus.max_registers: 126 is out of 2-125");
  // The ceilings of 125 registers and 2000 bits are what one Modbus read can carry. The lower
  // bound for registers is 2 because a 32-bit value takes two and must fit in one request.
  EXPECT_EQ(ErrorOf(R"({"max_bits": 2001, "registers": {}})"),
            "Link.json: channels.Ch1.modbus.max_bits: 2001 is out of 1-2000");
  EXPECT_EQ(ErrorOf(R"({"poll_ms": 0, "registers": {}})"),
            "Link.json: channels.Ch1.modbus.poll_ms: 0 is out of 10-60000");
  EXPECT_NE(ErrorOf(R"({"url": "mqtt://x/y"})")
                .find("channels.Ch1.modbus.url: link URL \"mqtt://x/y\": must start with modbus://"),
            std::string::npos);
  // Unknown members are refused rather than ignored, so a misspelt setting cannot silently leave
  // the default in force.
  EXPECT_NE(ErrorOf(R"({"timeout": 5})").find("unknown member \"timeout\""), std::string::npos);
  EXPECT_NE(ErrorOf("[]").find("Link.json: channels.Ch1.modbus: must be an object"), std::string::npos);
}

// Sharing is allowed where both entries read the words the same way: bits 3 and 4 of register 9,
// or two int32 at 2 with the same word order. Address 2 also occurs in the input and coil tables
// without a clash, since each table has its own addresses.
TEST(ModbusMap, AcceptsSharedRegistersOfOneKind) {
  // Bits of one register, and two variables mirroring one value, read the same words alike.
  Settings s = Parse(Registers(R"("Ch1.f<.a>": {"address": 9, "type": "bit", "bit": 3},
                                  "Ch1.f<.b>": {"address": 9, "type": "bit", "bit": 4},
                                  "Ch1.f<.c>": {"address": 2, "type": "int32"},
                                  "Ch1.f<.d>": {"address": 2, "type": "int32"},
                                  "Ch1.f<.e>": {"table": "input", "address": 2, "type": "int16"},
                                  "Ch1.f<.g>": {"table": "coil", "address": 2})"));
  ASSERT_EQ(s.entries.size(), 6u);
  // The coil entry gives no type; a coil holds one bit, so Bool is filled in.
  EXPECT_EQ(s.Find("Ch1.f<.g>")->type, Type::Bool);
  // Registers sets neither time, so these are the defaults.
  EXPECT_EQ(s.pollMs, 100);
  EXPECT_EQ(s.timeoutMs, 500);
}

TEST(ModbusMap, UrlsNameHostPortAndUnit) {
  Url u = ParseUrl("modbus://plc.line3:1502/7");
  EXPECT_EQ(u.host, "plc.line3");
  EXPECT_EQ(u.port, 1502);
  EXPECT_EQ(u.unit, 7);
  // Without a port and unit the URL means port 502, the standard Modbus port, and unit 1.
  u = ParseUrl("modbus://10.0.0.5");
  EXPECT_EQ(u.port, 502);
  EXPECT_EQ(u.unit, 1);
  // Each URL breaks one part: no host, port 0, a port above 65535, a unit above 255, a slash with
  // no unit after it, a port that is not a number, a user name, another scheme, a second colon.
  for (const char* bad :
       {"modbus://", "modbus://h:0", "modbus://h:70000", "modbus://h:12/256", "modbus://h:12/",
        "modbus://h:x", "modbus://u@h:12", "tcp://h:12", "modbus://h:1:2"})
    EXPECT_THROW(ParseUrl(bad), MapError) << bad;
}

// Builds settings without the parser, so the ceiling can be set freely and no overlap check
// applies. The entries are sorted by table and then address, which puts neighbours side by side
// for planning; the indexes a request carries refer to this sorted order.
Settings WithEntries(std::vector<Entry> entries, int maxRegisters = kMaxRegistersPerRequest) {
  Settings s;
  s.maxRegisters = maxRegisters;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.table, a.address) < std::tie(b.table, b.address);
  });
  s.entries = std::move(entries);
  return s;
}

// The name comes from the address alone, so entries of different tables can share one. The address
// is cut to 16 bits, which the callers here stay well below.
Entry E(Table t, int address, Type type = Type::Int16) {
  Entry e;
  e.variable = "Ch1.v" + std::to_string(address);
  e.table = t;
  e.address = static_cast<uint16_t>(address);
  e.type = type;
  return e;
}

// Leaves out the entry indexes, so a plan can be compared as plain table, first address and count;
// the indexes are checked separately at the end of the test.
std::vector<std::tuple<Table, int, int>> Shape(const std::vector<Request>& plan) {
  std::vector<std::tuple<Table, int, int>> out;
  for (const Request& r : plan) out.emplace_back(r.table, r.address, r.count);
  return out;
}

TEST(ModbusMap, GroupsAdjacentAddressesWithinTheProtocolCeiling) {
  using T = std::vector<std::tuple<Table, int, int>>;
  const Table H = Table::Holding, I = Table::Input, C = Table::Coil;
  // Adjacent and overlapping merge; a gap splits; tables never mix.
  Settings s = WithEntries(
      {E(H, 0), E(H, 1, Type::Int32), E(H, 3), E(H, 5), E(I, 6), E(C, 0, Type::Bool), E(C, 1, Type::Bool)});
  // Registers 0, 1-2 and 3 join into four from 0. Nothing covers 4, so 5 starts a new request, and
  // input 6 stays apart from holding 5 although the numbers are adjacent.
  EXPECT_EQ(Shape(PlanRequests(s)), (T{{H, 0, 4}, {H, 5, 1}, {I, 6, 1}, {C, 0, 2}}));
  // No run here reaches the ceiling, so the number of runs equals the number of requests.
  EXPECT_EQ(AddressRuns(s), 4u);

  // 300 adjacent registers: 125 + 125 + 50; a 32-bit value never split across requests.
  std::vector<Entry> many;
  for (int a = 0; a < 300; ++a) many.push_back(E(H, a));
  EXPECT_EQ(Shape(PlanRequests(WithEntries(many))), (T{{H, 0, 125}, {H, 125, 125}, {H, 250, 50}}));
  // With a ceiling of 2, adding the int32 at 1-2 to register 0 would make three. The first request
  // therefore closes with one register, below its ceiling, instead of taking half the value.
  EXPECT_EQ(Shape(PlanRequests(WithEntries({E(H, 0), E(H, 1, Type::Int32)}, 2))), (T{{H, 0, 1}, {H, 1, 2}}));
  // 2000 coils per request.
  std::vector<Entry> coils;
  for (int a = 0; a < 2001; ++a) coils.push_back(E(C, a, Type::Bool));
  EXPECT_EQ(Shape(PlanRequests(WithEntries(coils))), (T{{C, 0, 2000}, {C, 2000, 1}}));
  // Each request says which entries it carries.
  std::vector<Request> plan = PlanRequests(s);
  // The int32 counts as one entry though it fills two registers, so four registers carry three
  // entries.
  EXPECT_EQ(plan[0].entries, (std::vector<size_t>{0, 1, 2}));
}

TEST(ModbusMap, BundledProjectMapsEveryMachineVariableInOneRequestPerRun) {
  std::ifstream project(std::string(Q42_SOURCE_DIR) + "/projects/q42-sources/Project.json");
  std::ifstream link(std::string(Q42_SOURCE_DIR) + "/projects/q42-sources/Link.json");
  json p = json::parse(project), l = json::parse(link);
  Settings s = ParseSettings(l["channels"]["Ch1"]["modbus"], "Link.json: channels.Ch1.modbus", "Ch1");
  std::set<std::string> machine, mapped;
  // Looking backwards from position 0 matches only at the start, so this is a prefix test:
  // variables of other channels are left out.
  for (const json& v : p["variables"])
    if (v["name"].get<std::string>().rfind("Ch1.", 0) == 0) machine.insert(v["name"]);
  for (const Entry& e : s.entries) mapped.insert(e.variable);
  // Equality of the sets works both ways: a machine variable without an entry fails, and so does
  // an entry for a variable the project does not have.
  EXPECT_EQ(machine, mapped);
  // Equal counts mean that no run of the bundled map is long enough to be split by the request
  // ceiling.
  EXPECT_EQ(PlanRequests(s).size(), AddressRuns(s));
  EXPECT_EQ(ParseUrl(s.url).port, 1502);
}

TEST(ModbusMap, DecodesAndEncodesEveryTypeAndOrder) {
  // The words are listed in register order. Low-first {0x0002, 0x0001} is 0x00010002, or 65538;
  // high-first {0x4148, 0x0000} is the float 0x41480000, or 12.5.
  struct Case {
    Type type;
    bool lowFirst;
    int bit;
    std::vector<uint16_t> words;
    double number;
  } cases[] = {
      {Type::Int16, false, 0, {0xFFFE}, -2},
      {Type::Uint16, false, 0, {0xFFFE}, 65534},
      {Type::Int32, false, 0, {0xFFFF, 0xFFFD}, -3},
      {Type::Int32, true, 0, {0x0002, 0x0001}, 65538},
      {Type::Uint32, false, 0, {0x8000, 0x0000}, 2147483648.0},
      {Type::Float32, false, 0, {0x4148, 0x0000}, 12.5},
      {Type::Float32, true, 0, {0x0000, 0xC148}, -12.5},
      {Type::Bool, false, 0, {1}, 1},
      {Type::Bit, false, 3, {0x0008}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(TypeName(c.type)) + (c.lowFirst ? " low-first" : ""));
    Entry e;
    e.type = c.type;
    e.lowFirst = c.lowFirst;
    e.bit = c.bit;
    // Exact comparison works because each number in the table, the floats included, has an exact
    // double.
    EXPECT_EQ(Decode(e, c.words.data()), c.number);
    std::vector<uint16_t> back = Encode(e, Variant::Double(c.number));
    // A bit is written as 0/1 and placed in its register by the writer.
    EXPECT_EQ(back, c.type == Type::Bit ? std::vector<uint16_t>{1} : c.words);
  }
  Entry i16;
  i16.type = Type::Int16;
  // 40000 is above 32767, the largest int16. Encoding must fault here, since cutting it to 16 bits
  // would send the controller -25536.
  EXPECT_THROW(Encode(i16, Variant::Long(40000)), Fault);
  EXPECT_THROW(Encode(i16, Variant::Text("abc")), Fault);
  Entry u32;
  u32.type = Type::Uint32;
  // The same bits would read back as 4294967295, so a negative number has to be refused for an
  // unsigned type.
  EXPECT_THROW(Encode(u32, Variant::Long(-1)), Fault);
}

TEST(ModbusMap, ValuesTakeTheVariablesKindOrFaultWhenTheyDoNotFit) {
  Entry e;
  e.type = Type::Uint16;
  // The third argument is the variable's present value, and its kind decides the kind of the
  // result, not the register type. That is why 65534 faults for an Int but passes for a Long.
  EXPECT_EQ(ToVariant(e, 300, Variant::Int(0)), Variant::Int(300));
  EXPECT_THROW(ToVariant(e, 65534, Variant::Int(0)), Fault);
  EXPECT_EQ(ToVariant(e, 65534, Variant::Long(0)), Variant::Long(65534));
  // For a Bool variable each nonzero number is true; the 7 itself is not kept.
  EXPECT_EQ(ToVariant(e, 7, Variant::Bool(false)), Variant::Bool(true));
  EXPECT_EQ(ToVariant(e, 7, Variant::Text("")), Variant::Text("7"));
  // An empty variable has no kind to follow, so the number arrives as a Long.
  EXPECT_EQ(ToVariant(e, 7, Variant()), Variant::Long(7));
  e.type = Type::Float32;
  EXPECT_EQ(ToVariant(e, 2.5, Variant::Int(0)), Variant::Int(2));  // half to even
}

}  // namespace
}  // namespace q42::link::modbus
