// Which warnings are alarms, and their priority, help number and text: the
// project's Alarms.json over documented defaults. Every warning of the six
// warning words (1 to 96) is an alarm of the default priority whose help number
// is its warning number and whose text is the picture's "@Warnings.Q42.<n>".
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace q42::alarms {

inline constexpr int kWords = 6;                  // warning words 1 to 6 of each machine
inline constexpr int kWarnings = kWords * 16;     // warnings 1 to 96
inline constexpr int kMaxMachines = 5;
inline constexpr int kMostUrgent = 1;             // priority 1 is the most urgent
inline constexpr int kLeastUrgent = 4;
inline constexpr int kDefaultPriority = 3;
inline constexpr int kMaxHelp = 32767;            // the header hands it on as a 16-bit number

// The text key of a warning as the picture names its texts.
std::string WarningTextKey(int number);
// The key of the help text the help screen shows for a help number, when the project's tables have it.
std::string HelpTextKey(int help);

struct AlarmSpec {
  bool alarm = true;  // false: the warning raises no alarm
  int priority = kDefaultPriority;
  int help = 0;
  std::string textKey;
};

class Config {
 public:
  Config();  // the defaults
  // Warning `number` (1 to kWarnings).
  const AlarmSpec& Spec(int number) const { return specs_[static_cast<size_t>(number - 1)]; }
  AlarmSpec& Spec(int number) { return specs_[static_cast<size_t>(number - 1)]; }

 private:
  std::array<AlarmSpec, kWarnings> specs_;
};

// One thing wrong with the file: the entry it is in ("alarms[2] (warning 17)",
// "default_priority"; empty for the file as a whole) and what is wrong. `line`
// is the line of a syntax error, 0 otherwise.
struct ConfigError {
  std::string entry;
  std::string message;
  int line = 0;
  // "Alarms.json: alarms[2] (warning 17): priority 7 is out of 1 to 4".
  std::string Text() const;
};

struct LoadedConfig {
  Config config;                    // the defaults with every good entry applied
  std::vector<ConfigError> errors;  // a bad entry is left out, the rest still apply
  bool present = false;             // the project has the file
};

inline constexpr const char* kConfigFile = "Alarms.json";
inline constexpr size_t kMaxConfigBytes = 1 << 20;

// Reads Alarms.json at the root of the project (found without regard to letter
// case); no file: the defaults and no error.
LoadedConfig LoadConfig(const std::filesystem::path& project);
// The same for a file's text (tests, the checker).
LoadedConfig ParseConfig(const std::string& text);

}  // namespace q42::alarms
