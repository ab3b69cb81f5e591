#include "link/Simulator.h"

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "control/MainPicture.h"
#include "host/Host.h"
#include "platform/Fault.h"
#include "platform/Variant.h"

namespace q42::link {

using namespace q42::host;  // the variables it drives

namespace {

constexpr int64_t kSecond = 1000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kTickMs = 250;        // the machine control's own cycle
constexpr int64_t kCyclicMs = kSecond;  // the cyclic block (speed, counters) reaches the HMI once a second
constexpr int64_t kMaxJumpMs = 31LL * 24 * 60 * kMinute;
constexpr int kMaxMachines = 5;
constexpr int kMaxRejectWords = 31;

// Speed in tenths of a revolution per minute, so ramps stay in whole numbers.
constexpr int32_t kRampUpPerTick = 38;         // 0 to 300 rpm in about 20 s
constexpr int32_t kRampDownPerTick = 75;       // a planned stop takes about 10 s
constexpr int32_t kEmergencyPerTick = 300;     // an emergency stop about 2.5 s
constexpr int64_t kTenthRevMs = 10 * kMinute;  // rpm/10 x ms that make one revolution (one pack)

constexpr int kWords = 6;      // warning words 1 to 6
constexpr int kFlashWord = 4;  // word 5: machine elements flash
constexpr int kTextWord = 5;   // word 6: text warnings

// Our own uniform draws: std distributions differ between library versions.
class Random {
 public:
  Random(uint32_t seed, uint32_t stream) {
    std::seed_seq seq{seed, stream};
    gen_.seed(seq);
  }
  // Uniform in [lo, hi] by multiply-shift (lo <= hi).
  int64_t Between(int64_t lo, int64_t hi) {
    uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
    return lo + static_cast<int64_t>((static_cast<uint64_t>(gen_()) * span) >> 32);
  }
  template <typename T, size_t N>
  void Shuffle(std::array<T, N>& a, size_t count = N) {
    for (size_t i = count; i > 1; --i) std::swap(a[i - 1], a[static_cast<size_t>(Between(0, i - 1))]);
  }

 private:
  std::mt19937 gen_;
};

std::string ScriptValue(const Variant& v) {
  switch (v.kind()) {
    case Variant::Kind::Boolean: return v.whole() ? "bool:true" : "bool:false";
    case Variant::Kind::Byte: return "byte:" + std::to_string(v.whole());
    case Variant::Kind::Integer: return "int:" + std::to_string(v.whole());
    case Variant::Kind::Long: return "long:" + std::to_string(v.whole());
    case Variant::Kind::Single: return "single:" + FormatSingle(static_cast<float>(v.real()));
    case Variant::Kind::Double: return "double:" + FormatDouble(v.real());
    default: return "text:" + CStr(v);  // only digits ever go into a text variable
  }
}

// What every output writes through: the host, the count of sets and the trace.
struct Sink {
  Host& host;
  const std::function<void(int64_t, const std::string&)>& trace;
  uint64_t changes = 0;
  int64_t now = 0;

  void Trace(const std::string& command) const {
    if (trace) trace(now, command);
  }
};

// One HMI variable the machine writes. Keeps the kind the project declared and
// the last value, so that only a real change reaches the host.
class Output {
 public:
  void Bind(const Host& host, std::string name, Variant::Kind fallback) {
    name_ = std::move(name);
    std::optional<Variant> present = host.Variable(name_);
    declared_ = present.has_value();
    if (!declared_) return;
    last_ = *present;
    switch (present->kind()) {
      case Variant::Kind::Boolean:
      case Variant::Kind::Byte:
      case Variant::Kind::Integer:
      case Variant::Kind::Long:
      case Variant::Kind::Single:
      case Variant::Kind::Double:
      case Variant::Kind::String: kind_ = present->kind(); break;
      default: kind_ = fallback; break;
    }
  }

  void Set(Sink& sink, int64_t raw) {
    if (!declared_ || (rawKnown_ && raw == raw_)) return;
    Variant value = Make(raw);
    if (!(value == last_)) {
      sink.host.SetVariable(name_, value);
      ++sink.changes;
      last_ = std::move(value);
      if (sink.trace) sink.Trace("var " + name_ + " " + ScriptValue(last_));
    }
    raw_ = raw;
    rawKnown_ = true;
  }

 private:
  // Whole numbers wrap as the machine control's registers do.
  Variant Make(int64_t raw) const {
    switch (kind_) {
      case Variant::Kind::Boolean: return Variant::Bool(raw != 0);
      case Variant::Kind::Byte: return Variant::Byte(static_cast<uint8_t>(raw));
      case Variant::Kind::Integer: return Variant::Int(static_cast<int16_t>(raw));
      case Variant::Kind::Single: return Variant::Single(static_cast<float>(raw));
      case Variant::Kind::Double: return Variant::Double(static_cast<double>(raw));
      case Variant::Kind::String: return Variant::Text(std::to_string(raw));
      default: return Variant::Long(static_cast<int32_t>(raw));
    }
  }

  std::string name_;
  bool declared_ = false;
  Variant::Kind kind_ = Variant::Kind::Long;
  Variant last_;
  int64_t raw_ = 0;
  bool rawKnown_ = false;
};

// A bit that is set until a given time: a pending warning or an ejection.
struct TimedBit {
  uint8_t word;
  uint8_t bit;
  int64_t until;
};

// Bits of 16-bit words, each set until its own time.
class TimedWords {
 public:
  explicit TimedWords(size_t words = 0) : words_(words, 0) {}

  // True when the bit was not set before.
  bool Set(int word, int bit, int64_t until) {
    for (TimedBit& b : bits_) {
      if (b.word == word && b.bit == bit) {
        b.until = std::max(b.until, until);
        return false;
      }
    }
    bits_.push_back({static_cast<uint8_t>(word), static_cast<uint8_t>(bit), until});
    words_[static_cast<size_t>(word)] |= static_cast<uint16_t>(1u << bit);
    nextExpiry_ = std::min(nextExpiry_, until);
    dirty_ = true;
    return true;
  }

  void Expire(int64_t now) {
    if (now < nextExpiry_) return;
    std::erase_if(bits_, [now](const TimedBit& b) { return b.until <= now; });
    std::fill(words_.begin(), words_.end(), 0);
    nextExpiry_ = INT64_MAX;
    for (const TimedBit& b : bits_) {
      words_[b.word] |= static_cast<uint16_t>(1u << b.bit);
      nextExpiry_ = std::min(nextExpiry_, b.until);
    }
    dirty_ = true;
  }

  bool IsSet(int word, int bit) const { return (words_[static_cast<size_t>(word)] >> bit) & 1u; }
  bool Any() const { return !bits_.empty(); }
  // The word as the machine's 16-bit register: bit 15 makes it negative.
  int16_t Word(size_t word) const { return static_cast<int16_t>(words_[word]); }
  size_t size() const { return words_.size(); }
  bool TakeDirty() { return std::exchange(dirty_, false); }

 private:
  std::vector<uint16_t> words_;
  std::vector<TimedBit> bits_;
  int64_t nextExpiry_ = INT64_MAX;
  bool dirty_ = true;
};

// What happens on a warning event; a shuffled deck of these guarantees that
// every kind shows within a quarter of an hour.
enum class Scene : uint8_t { EmergencyStop, LeadingEnd, TrailingEnd, Blinking, Plain, Burst, Flash, Text };
constexpr std::array<Scene, 13> kDeck = {
    Scene::EmergencyStop, Scene::LeadingEnd, Scene::TrailingEnd, Scene::Blinking, Scene::Blinking,
    Scene::Plain,         Scene::Plain,      Scene::Plain,       Scene::Burst,    Scene::Flash,
    Scene::Flash,         Scene::Text,       Scene::Text};
constexpr std::array<int, 4> kBlinking = {6, 13, 14, 18};

// Every symbol warning the row lists: 2, 5 to 64 (1, 3 and 4 have images of their own).
constexpr std::array<int, 61> kListed = [] {
  std::array<int, 61> a{};
  size_t i = 0;
  for (int n = 1; n <= 64; ++n)
    if (n != 1 && n != 3 && n != 4) a[i++] = n;
  return a;
}();

class Machine {
 public:
  Machine(const Host& host, int number, const std::string& name, int rejectWords, uint32_t seed,
          int64_t start)
      : rng_(seed, static_cast<uint32_t>(number)),
        warnings_(kWords),
        ejections_(static_cast<size_t>(rejectWords)),
        ejectionOut_(static_cast<size_t>(rejectWords)),
        deck_(kDeck) {
    const std::string ch = "Ch1." + name;
    const std::string m = "<.m" + name;
    speedOut_.Bind(host, ch + "_T_zyk_allge" + m + "_drehzahl>", Variant::Kind::Integer);
    goodOut_.Bind(host, ch + "_T_zyk_allge" + m + "_p_gut>", Variant::Kind::Long);
    rejectOut_.Bind(host, ch + "_T_zyk_allge" + m + "_p_sch>", Variant::Kind::Long);
    for (int w = 0; w < kWords; ++w)
      wordOut_[static_cast<size_t>(w)].Bind(
          host, ch + "_T_warnung" + m + "_warn_0" + std::to_string(w + 1) + ">", Variant::Kind::Integer);
    for (size_t j = 0; j < ejectionOut_.size(); ++j)
      ejectionOut_[j].Bind(host, ch + "_T_auswurf" + m + "_ausw_statt_" + std::to_string(j + 1) + ">",
                           Variant::Kind::Integer);
    currentOut_.Bind(host, ch + "_T_zyk_mw_rd" + m + "_plc_bm_pp>", Variant::Kind::Long);
    setOut_.Bind(host, ch + "_T_zyk_mw_wr" + m + "_host_bm_sv>", Variant::Kind::Long);

    rng_.Shuffle(deck_);
    blinkNext_ = static_cast<size_t>(rng_.Between(0, kBlinking.size() - 1));
    flashNext_ = static_cast<int>(rng_.Between(0, 6));
    // The machine is running up when the panel first looks: speed and packs within a
    // second. (The draw that once held it still for 2 to 10 s is kept, so the rest of
    // a seed's history stays as it was; its first stop comes when its first run ends.)
    holdUntil_ = start;
    rng_.Between(2, 10);
    nextWarning_ = start + rng_.Between(10, 40) * kSecond;
    nextBrand_ = start + rng_.Between(30, 180) * kSecond;
  }

  // One machine cycle.
  void Tick(int64_t now, bool cyclic, Sink& sink) {
    warnings_.Expire(now);
    ejections_.Expire(now);
    if (now >= nextWarning_) Warn(now);
    Brand(now);
    Drive(now);
    Produce(now);

    if (cyclic) {
      speedOut_.Set(sink, (rpm10_ + 5) / 10);
      goodOut_.Set(sink, good_);
      rejectOut_.Set(sink, rejects_);
      currentOut_.Set(sink, brandCurrent_);
    }
    setOut_.Set(sink, brandSet_);
    if (warnings_.TakeDirty())
      for (size_t w = 0; w < warnings_.size(); ++w) wordOut_[w].Set(sink, warnings_.Word(w));
    if (ejections_.TakeDirty())
      for (size_t j = 0; j < ejections_.size(); ++j) ejectionOut_[j].Set(sink, ejections_.Word(j));
  }

 private:
  enum class Phase : uint8_t { Stopped, RampUp, Running, RampDown };
  enum class BrandState : uint8_t { Idle, Pending, Changing };

  bool EmergencyStopPending() const { return warnings_.IsSet(0, 0); }

  // A warning event from the deck; the next one comes 20 to 70 s later.
  void Warn(int64_t now) {
    if (deckPos_ == deck_.size()) {
      rng_.Shuffle(deck_);
      deckPos_ = 0;
    }
    nextWarning_ = now + rng_.Between(20, 70) * kSecond;
    auto raise = [&](int word, int bit, int64_t seconds) {
      warnings_.Set(word, bit, now + seconds * kSecond);
    };
    auto raiseNumber = [&](int n, int64_t seconds) { raise((n - 1) / 16, (n - 1) % 16, seconds); };

    switch (deck_[deckPos_++]) {
      case Scene::EmergencyStop: {
        int64_t seconds = rng_.Between(10, 40);
        raise(0, 0, seconds);
        Stop(now, (seconds + rng_.Between(5, 15)) * kSecond, kEmergencyPerTick);
        break;
      }
      case Scene::LeadingEnd: raise(0, 2, rng_.Between(8, 60)); break;
      case Scene::TrailingEnd: raise(0, 3, rng_.Between(8, 60)); break;
      case Scene::Blinking:
        raiseNumber(kBlinking[blinkNext_++ % kBlinking.size()], rng_.Between(10, 60));
        break;
      case Scene::Plain:
        for (int64_t k = rng_.Between(1, 3); k > 0; --k) {
          // One draw a statement: the order of a call's arguments is the compiler's, and
          // the same seed must give the same run on every machine.
          const int64_t seconds = rng_.Between(10, 90);
          raiseNumber(kListed[static_cast<size_t>(rng_.Between(0, kListed.size() - 1))], seconds);
        }
        break;
      case Scene::Burst: {
        // A jam: many consequential warnings at once, so the row pages, and a stop.
        // The top bit of each word is that word's summary warning, raised by every jam.
        raiseNumber(16 * (1 + static_cast<int>(summaryNext_++ % 4)), rng_.Between(20, 60));
        std::array<int, kListed.size()> pick = kListed;
        size_t count = static_cast<size_t>(rng_.Between(7, 12));
        for (size_t i = 0; i < count; ++i)
          std::swap(pick[i],
                    pick[static_cast<size_t>(rng_.Between(static_cast<int64_t>(i), pick.size() - 1))]);
        for (size_t i = 0; i < count; ++i) raiseNumber(pick[i], rng_.Between(20, 60));
        Stop(now, rng_.Between(30, 90) * kSecond, kRampDownPerTick);
        break;
      }
      case Scene::Flash:
        raise(kFlashWord, flashNext_++ % 7, rng_.Between(10, 60));
        if (rng_.Between(0, 2) == 0) {
          const int64_t seconds = rng_.Between(10, 40);
          raise(kFlashWord, static_cast<int>(rng_.Between(0, 6)), seconds);
        }
        break;
      case Scene::Text:
        for (int64_t k = rng_.Between(1, 3); k > 0; --k) {
          const int64_t seconds = rng_.Between(15, 90);
          raise(kTextWord, static_cast<int>(rng_.Between(0, 15)), seconds);
        }
        break;
    }
  }

  // Asks for a stop: the machine ramps down at `rate` and stays stopped for `holdMs` from now at least.
  void Stop(int64_t now, int64_t holdMs, int32_t rate) {
    holdUntil_ = std::max(holdUntil_, now + holdMs);
    if (phase_ == Phase::RampUp || phase_ == Phase::Running) {
      phase_ = Phase::RampDown;
      rampDown_ = rate;
    } else if (phase_ == Phase::RampDown) {
      rampDown_ = std::max(rampDown_, rate);
    }
  }

  void Drive(int64_t now) {
    switch (phase_) {
      case Phase::Stopped:
        if (now >= holdUntil_ && !EmergencyStopPending()) {
          if (brand_ == BrandState::Changing) {
            // The new brand is set up: its count starts afresh, nothing pending.
            brandCurrent_ = 0;
            brandSet_ = 0;
            brand_ = BrandState::Idle;
            nextBrand_ = now + rng_.Between(1, 5) * kMinute;
          }
          phase_ = Phase::RampUp;
          target_ = static_cast<int32_t>(rng_.Between(2900, 3050));
        }
        break;
      case Phase::RampUp:
        rpm10_ = std::min(target_, rpm10_ + kRampUpPerTick);
        if (rpm10_ >= target_) {
          phase_ = Phase::Running;
          runUntil_ = now + rng_.Between(2 * 60, 6 * 60) * kSecond;
        }
        break;
      case Phase::Running:
        rpm10_ = std::clamp(rpm10_ + static_cast<int32_t>(rng_.Between(-8, 8)), target_ - 50, target_ + 50);
        if (now >= runUntil_) Stop(now, rng_.Between(20, 90) * kSecond, kRampDownPerTick);
        break;
      case Phase::RampDown:
        rpm10_ = std::max(0, rpm10_ - rampDown_);
        if (rpm10_ == 0) phase_ = Phase::Stopped;
        break;
    }
  }

  // One pack per revolution; about one in 150 is rejected and ejected.
  void Produce(int64_t now) {
    revolutions_ += static_cast<int64_t>(rpm10_) * kTickMs;
    for (; revolutions_ >= kTenthRevMs; revolutions_ -= kTenthRevMs) {
      if (rng_.Between(0, 149) == 0) {
        ++rejects_;
        if (ejections_.size() > 0) {
          int64_t position = rng_.Between(0, static_cast<int64_t>(ejections_.size()) * 16 - 1);
          ejections_.Set(static_cast<int>(position / 16), static_cast<int>(position % 16),
                         now + rng_.Between(2, 6) * kSecond);
        }
      } else {
        ++good_;
        ++brandCurrent_;
      }
    }
  }

  // The host plans a brand change now and then; when the count reaches it the machine stops for it.
  void Brand(int64_t now) {
    if (brand_ == BrandState::Idle && now >= nextBrand_) {
      brandSet_ = brandCurrent_ + rng_.Between(6, 20) * 250;
      brand_ = BrandState::Pending;
    } else if (brand_ == BrandState::Pending && brandCurrent_ >= brandSet_) {
      brand_ = BrandState::Changing;
      Stop(now, rng_.Between(60, 180) * kSecond, kRampDownPerTick);
    }
  }

  Random rng_;
  TimedWords warnings_;
  TimedWords ejections_;

  Output speedOut_, goodOut_, rejectOut_, currentOut_, setOut_;
  std::array<Output, kWords> wordOut_;
  std::vector<Output> ejectionOut_;

  Phase phase_ = Phase::Stopped;
  int32_t rpm10_ = 0;
  int32_t target_ = 3000;
  int32_t rampDown_ = kRampDownPerTick;
  int64_t holdUntil_ = 0;
  int64_t runUntil_ = 0;
  int64_t revolutions_ = 0;
  int64_t good_ = 0;
  int64_t rejects_ = 0;

  BrandState brand_ = BrandState::Idle;
  int64_t brandCurrent_ = 0;
  int64_t brandSet_ = 0;
  int64_t nextBrand_ = 0;

  std::array<Scene, kDeck.size()> deck_;
  size_t deckPos_ = 0;
  size_t blinkNext_ = 0;
  size_t summaryNext_ = 0;
  int flashNext_ = 0;
  int64_t nextWarning_ = 0;
};

// What the machine's screens and the line report: line status, the line's count
// code and the screen counts.
class Plant {
 public:
  Plant(const Host& host, uint32_t seed, int64_t start) : rng_(seed, 0) {
    statusOut_.Bind(host, "Ch-1.int_linie<.li_status>", Variant::Kind::Integer);
    bitsOut_.Bind(host, "Ch-1.int_linie<.li_a_bits>", Variant::Kind::Integer);
    status_ = static_cast<int16_t>(rng_.Between(2, 7));
    nextStatus_ = start + rng_.Between(30, 150) * kSecond;
    nextBits_ = start + rng_.Between(1, 5) * kMinute;
    bitsNext_ = static_cast<size_t>(rng_.Between(0, 2));
    nextOwn_ = start + rng_.Between(10, 60) * kSecond;
    nextExtra_ = start + rng_.Between(1, 4) * kMinute;
    redNext_ = rng_.Between(0, 1) == 0;
  }

  void Tick(int64_t now, Sink& sink) {
    if (now >= nextStatus_) {
      status_ = status_ >= 7 ? 2 : static_cast<int16_t>(status_ + 1);
      nextStatus_ = now + rng_.Between(30, 150) * kSecond;
    }
    if (bits_ == 0 && now >= nextBits_) {
      static constexpr std::array<int16_t, 3> kCodes = {1, 2, 4};
      bits_ = kCodes[bitsNext_++ % kCodes.size()];
      bitsUntil_ = now + rng_.Between(10, 60) * kSecond;
    } else if (bits_ != 0 && now >= bitsUntil_) {
      bits_ = 0;
      nextBits_ = now + rng_.Between(1, 5) * kMinute;
    }
    if (now >= nextOwn_) {
      Counts& c = own_[static_cast<size_t>(rng_.Between(0, own_.size() - 1))];
      c.first = static_cast<int32_t>(rng_.Between(0, 2));
      c.second = static_cast<int32_t>(rng_.Between(0, 3));
      nextOwn_ = now + rng_.Between(30, 120) * kSecond;
    }
    // Now and then the project holds items none of the machine's screens account for.
    if (extraUntil_ == 0 && now >= nextExtra_) {
      (redNext_ ? extraFirst_ : extraSecond_) = static_cast<int32_t>(rng_.Between(1, 2));
      redNext_ = !redNext_;
      extraUntil_ = now + rng_.Between(15, 60) * kSecond;
    } else if (extraUntil_ != 0 && now >= extraUntil_) {
      extraFirst_ = extraSecond_ = 0;
      extraUntil_ = 0;
      nextExtra_ = now + rng_.Between(2, 6) * kMinute;
    }

    statusOut_.Set(sink, status_);
    bitsOut_.Set(sink, bits_);
    Counts total{extraFirst_ + (bits_ == 1 ? 1 : 0), extraSecond_ + (bits_ == 2 || bits_ == 4 ? 1 : 0)};
    for (size_t i = 0; i < own_.size(); ++i) {
      total.first += own_[i].first;
      total.second += own_[i].second;
      Publish(sink, i, own_[i]);
    }
    Publish(sink, own_.size(), total);
  }

 private:
  struct Counts {
    int32_t first = 0;
    int32_t second = 0;
  };
  static constexpr std::array<int32_t, 5> kScreens = {1102, 2101, 2102, 2103, 0};

  void Publish(Sink& sink, size_t i, Counts c) {
    if (published_[i] && shown_[i].first == c.first && shown_[i].second == c.second) return;
    int32_t mode = kScreens[i] == 0 ? 1 : 0;
    sink.host.SetCounts(kScreens[i], mode, true, c.first, c.second);
    shown_[i] = c;
    published_[i] = true;
    if (sink.trace)
      sink.Trace("counts " + std::to_string(kScreens[i]) + " " + std::to_string(mode) + " true " +
                 std::to_string(c.first) + " " + std::to_string(c.second));
  }

  Random rng_;
  Output statusOut_, bitsOut_;
  int16_t status_ = 2;
  int64_t nextStatus_ = 0;
  int16_t bits_ = 0;
  size_t bitsNext_ = 0;
  int64_t nextBits_ = 0;
  int64_t bitsUntil_ = 0;
  std::array<Counts, 4> own_{};
  int32_t extraFirst_ = 0;
  int32_t extraSecond_ = 0;
  bool redNext_ = true;
  int64_t nextOwn_ = 0;
  int64_t nextExtra_ = 0;
  int64_t extraUntil_ = 0;
  std::array<Counts, 5> shown_{};
  std::array<bool, 5> published_{};
};

std::string MachineName(const Host& host, const SimulatorOptions& options, int number) {
  if (number == 1) return options.machine;
  std::optional<Variant> name = host.Variable("parameter<.maschinenbez_" + std::to_string(number) + ">");
  if (name && name->kind() == Variant::Kind::String && !name->text().empty()) return name->text();
  return options.machine + std::to_string(number);
}

}  // namespace

struct Simulator::Impl {
  Impl(Host& host, SimulatorOptions opts)
      : options(std::move(opts)),
        sink{host, options.trace},
        start(host.Now()),
        next(start),
        plant(host, options.seed, start) {
    machines.reserve(static_cast<size_t>(options.machines));
    for (int i = 1; i <= options.machines; ++i)
      machines.emplace_back(host, i, MachineName(host, options, i), options.rejectWords, options.seed, start);
  }

  void Tick(int64_t now) {
    sink.now = now;
    bool cyclic = (now - start) % kCyclicMs == 0;
    plant.Tick(now, sink);
    // The machines only set their warnings: the host's alarm system makes the header's events of them.
    for (Machine& m : machines) m.Tick(now, cyclic, sink);
  }

  SimulatorOptions options;
  Sink sink;
  int64_t start;
  int64_t next;  // time of the next machine cycle
  Plant plant;
  std::vector<Machine> machines;
};

Simulator::Simulator(Host& host, SimulatorOptions options) {
  if (options.machines < 0 || options.machines > kMaxMachines)
    throw Fault(kInvalidCall, "Simulator: machines must be 0 to 5, not " + std::to_string(options.machines),
                "Simulator");
  if (options.rejectWords < 0 || options.rejectWords > kMaxRejectWords)
    throw Fault(kInvalidCall,
                "Simulator: ejection words must be 0 to 31, not " + std::to_string(options.rejectWords),
                "Simulator");
  impl_ = std::make_unique<Impl>(host, std::move(options));
}

Simulator::~Simulator() = default;

void Simulator::Step(int64_t nowMs) {
  Impl& s = *impl_;
  if (nowMs < s.next) return;
  if (nowMs - s.next > kMaxJumpMs)
    throw Fault(kInvalidCall, "Simulator: a step of more than 31 days", "Simulator");
  while (s.next <= nowMs) {
    int64_t t = s.next;
    s.next += kTickMs;  // first, so that a cycle whose host call throws is not run twice
    s.Tick(t);
  }
}

uint64_t Simulator::changes() const {
  return impl_->sink.changes;
}

void Simulator::Pump(Host& /*host*/, int64_t nowMs) {
  Step(nowMs);
}

void Simulator::Written(const std::string& /*name*/, const Variant& /*value*/) {}

LinkStatus Simulator::Status() const {
  LinkStatus s;
  s.kind = "none";
  return s;
}

std::optional<bool> Simulator::Current(const std::string& /*name*/) const {
  return std::nullopt;
}

SimulatorOptions SimulatorOptionsFor(const MainPicture* control, uint32_t seed) {
  SimulatorOptions so;
  so.seed = seed;
  if (!control) return so;
  so.machines = std::clamp<int>(control->MaschinenAnzahl, 0, 5);
  so.rejectWords = std::clamp(control->AuswurfAnzahl / 16, 0, 31);
  if (!control->MaschinenBez(1).empty()) so.machine = control->MaschinenBez(1);
  return so;
}

}  // namespace q42::link
