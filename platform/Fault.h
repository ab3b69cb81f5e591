// A failure as the control sees it: number, description, source.
// Host operations, conversions, bounds checks and arithmetic throw Fault;
// no Fault ever leaves an entry point of the control.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace q42 {

// The failure numbers people in this ecosystem know.
enum FaultNumber : int32_t {
  kInvalidCall = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kSubscriptOutOfRange = 9,
  kDivisionByZero = 11,
  kTypeMismatch = 13,
  kInternalError = 51,
  kFileNotFound = 53,
  kObjectMissing = 91,
  kInvalidUseOfNull = 94,
  kNotSupported = 438,
  kInvalidPicture = 481,
};

struct Fault : std::exception {
  int32_t number = 0;
  std::string description;
  std::string source;

  Fault(int32_t n, std::string d, std::string s = "Q42_MainPicture")
      : number(n), description(std::move(d)), source(std::move(s)) {}
  const char* what() const noexcept override { return description.c_str(); }
};

// The standard description of one of the numbers above.
const char* FaultText(int32_t number) noexcept;

// Throws the standard failure for `number`, with this library as source.
[[noreturn]] void Raise(int32_t number);

}  // namespace q42
