/*
 * Decides whether a host operation fails and throws the Fault when it does. The inline checks in
 * the header count each call and come here only while armed_ is set; the number variants turn
 * their arguments into text and join CheckPlanned. That one tries the planned position first and
 * the rules second, then throws through Inject. Whatever changes the rules or failAt has to call
 * Rearm, or the inline checks would miss a plan or take the slow path for nothing.
 */
#include "host/FaultPlan.h"

#include <algorithm>
#include <charconv>

#include "host/HostState.h"
#include "platform/Fault.h"

namespace q42::host {

namespace {

// Letter case folded for ASCII and for the Latin-1 letters of UTF-8 (Ü, Ö, Ä,
// ...), which the design's names use.
bool SameText(std::string_view a, std::string_view b) {
  // Folding keeps the byte count, so texts of unequal length differ at once.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (i > 0 && static_cast<unsigned char>(a[i - 1]) == 0xC3 &&
        static_cast<unsigned char>(b[i - 1]) == 0xC3) {
      // After the lead byte 0xC3 the capitals lie 32 below their small letters: Ü is C3 9C and ü
      // is C3 BC. 0x97 is the multiplication sign, which has no small form.
      if (x >= 0x80 && x <= 0x9E && x != 0x97) x = static_cast<unsigned char>(x + 32);
      if (y >= 0x80 && y <= 0x9E && y != 0x97) y = static_cast<unsigned char>(y + 32);
    }
    if (x != y) return false;
  }
  return true;
}

struct OperationInfo {
  const char* name;
  Operation op;
  const char* source;  // null: the element named by the first argument
};

constexpr OperationInfo kOperations[] = {
    {"read", Operation::Read, "HmiRuntime"},
    {"write", Operation::Write, "HmiRuntime"},
    {"picture", Operation::Picture, "PictureLoader"},
    {"resolve", Operation::Resolve, "ScreenService"},
    {"showscreen", Operation::ShowScreen, "ScreenService"},
    {"counts", Operation::Counts, "ScreenService"},
    {"get", Operation::Get, nullptr},
    {"set", Operation::Set, nullptr},
    {"footer", Operation::Footer, "Footer"},
    {"reporter", Operation::Reporter, "ErrorReporter"},
    {"runtime", Operation::Runtime, "HmiRuntime"},
    {"screenservice", Operation::ScreenService, "ScreenService"},
};

[[noreturn]] void Inject(std::string_view op, std::string_view a, std::string_view b) {
  // An operation not in the table keeps the bare base number and the source "Host".
  int32_t number = kInjectedFaultBase;
  std::string source = "Host";
  for (const OperationInfo& info : kOperations) {
    if (SameText(op, info.name)) {
      number += static_cast<int32_t>(info.op);
      source = info.source ? info.source : std::string(a);
      break;
    }
  }
  std::string description = "Injected failure: " + std::string(op);
  for (std::string_view arg : {a, b}) {
    if (!arg.empty()) description += " " + std::string(arg);
  }
  throw Fault(number, std::move(description), std::move(source));
}

}  // namespace

struct FaultPlan::Impl {
  struct Rule {
    std::string op;
    std::vector<std::string> args;
    int remaining;  // < 0: for ever
  };
  std::vector<Rule> rules;
  uint64_t failAt = 0;  // the value of checks_ whose call fails; 0: none
};

FaultPlan::FaultPlan() : impl_(std::make_unique<Impl>()) {}
FaultPlan::~FaultPlan() = default;

void FaultPlan::Add(std::string op, std::vector<std::string> args, int count) {
  if (count == 0) return;
  impl_->rules.push_back({std::move(op), std::move(args), count});
  Rearm();
}

void FaultPlan::Clear() {
  impl_->rules.clear();
  impl_->failAt = 0;
  Rearm();
}

uint64_t FaultPlan::Checks() const {
  return checks_;
}

void FaultPlan::FailNth(uint64_t n) {
  // Check counts before it compares, so with 10 checks done FailNth(1) stores 11 and the very next
  // check fails.
  impl_->failAt = n == 0 ? 0 : checks_ + n;
  Rearm();
}

void FaultPlan::Rearm() {
  armed_ = !impl_->rules.empty() || impl_->failAt != 0;
}

void FaultPlan::CheckPlannedNumbers(std::string_view op, int32_t a, int32_t b) {
  // Twelve characters hold the longest value, -2147483648, which takes eleven.
  char ta[12], tb[12];
  const char* ea = std::to_chars(ta, ta + sizeof ta, a).ptr;
  const char* eb = std::to_chars(tb, tb + sizeof tb, b).ptr;
  CheckPlanned(op, std::string_view(ta, static_cast<size_t>(ea - ta)),
               std::string_view(tb, static_cast<size_t>(eb - tb)), {});
}

void FaultPlan::CheckPlannedTextNumber(std::string_view op, std::string_view a, int32_t b) {
  char tb[12];
  const char* eb = std::to_chars(tb, tb + sizeof tb, b).ptr;
  CheckPlanned(op, a, std::string_view(tb, static_cast<size_t>(eb - tb)), {});
}

void FaultPlan::CheckPlanned(std::string_view op, std::string_view a, std::string_view b,
                             std::string_view alternative) {
  if (impl_->failAt != 0 && checks_ == impl_->failAt) {
    // Cleared before the throw, so the failure happens once.
    impl_->failAt = 0;
    Rearm();
    Inject(op, a, b);
  }
  // A plan names the operation and a prefix of its arguments: "get NotAus"
  // fails every property read of NotAus.
  auto matches = [&](const Impl::Rule& r) {
    if (!SameText(r.op, op)) return false;
    const std::string_view given[] = {a, b};
    // Checks carry two arguments, so a longer rule matches nothing; this also keeps given[i] in
    // range.
    if (r.args.size() > 2) return false;
    for (size_t i = 0; i < r.args.size(); ++i) {
      if (SameText(r.args[i], given[i])) continue;
      if (i == 0 && !alternative.empty() && SameText(r.args[i], alternative)) continue;
      return false;
    }
    return true;
  };
  // The first rule added wins when several match, and only its count goes down.
  auto it = std::find_if(impl_->rules.begin(), impl_->rules.end(), matches);
  if (it == impl_->rules.end()) return;
  // A count of 2 falls to 1 and then to 0, which removes the rule before the throw; a negative
  // count is never lowered.
  if (it->remaining > 0 && --it->remaining == 0) {
    impl_->rules.erase(it);
    Rearm();
  }
  Inject(op, a, b);
}

}  // namespace q42::host
