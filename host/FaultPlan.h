// The failure injection of the host: chosen host operations fail on purpose,
// by name or by their place in the run, for the failure tests and scripts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace q42::host {

// Makes chosen host operations fail. Operations and their arguments:
//   read NAME, write NAME, picture NAME, resolve NAME, showscreen N, counts SCREEN MODE,
//   get ELEMENT PROPERTY, set ELEMENT PROPERTY, footer MEMBER KEY, reporter, runtime,
//   screenservice (the last three: creating those objects).
// Names compare without regard to letter case.
class FaultPlan {
 public:
  FaultPlan();
  ~FaultPlan();
  // The next `count` matching calls fail; count < 0: every matching call from now on.
  void Add(std::string op, std::vector<std::string> args, int count = -1);
  void Clear();
  // Every host operation calls this first; throws the host's Fault when it is to fail.
  // Inline: it runs on every operation, and with nothing planned it only counts.
  void Check(std::string_view op, std::string_view a = {}, std::string_view b = {}) {
    ++checks_;
    if (armed_) CheckPlanned(op, a, b, {});
  }
  // As Check with one argument, which matches a plan given as `a` or as `alternative`
  // (a picture is planned to fail by project-relative name or by bare file name).
  void CheckEither(std::string_view op, std::string_view a, std::string_view alternative) {
    ++checks_;
    if (armed_) CheckPlanned(op, a, {}, alternative);
  }
  // As Check with two whole numbers, written out as text only when something is planned
  // (the status cycle asks for screen counts five times a second).
  void CheckNumbers(std::string_view op, int32_t a, int32_t b) {
    ++checks_;
    if (armed_) CheckPlannedNumbers(op, a, b);
  }
  // As Check with a text and a whole number, the number written out only when something is planned
  // (the status cycle reads two footer keys every run).
  void CheckTextNumber(std::string_view op, std::string_view a, int32_t b) {
    ++checks_;
    if (armed_) CheckPlannedTextNumber(op, a, b);
  }
  // For the frequent calls' quick path: with nothing planned, a Check is only Count.
  bool Armed() const { return armed_; }
  void Count() { ++checks_; }
  // Fault-injection sweep: every Check counts; FailNth(n) makes the n-th check
  // from now on (1-based) fail once, whatever it is. FailNth(0) turns it off.
  uint64_t Checks() const;
  void FailNth(uint64_t n);

 private:
  void CheckPlanned(std::string_view op, std::string_view a, std::string_view b,
                    std::string_view alternative);
  void CheckPlannedNumbers(std::string_view op, int32_t a, int32_t b);
  void CheckPlannedTextNumber(std::string_view op, std::string_view a, int32_t b);
  void Rearm();

  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint64_t checks_ = 0;
  bool armed_ = false;
};

}  // namespace q42::host
