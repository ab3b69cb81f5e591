// The host's element models: one class per element kind, implementing the
// platform classes the control talks to, plus the control's container and the
// site that creates them. Each platform member goes through the fault plan and
// the log; the lower-case accessors are the host's own view (no check, no log),
// for inspection and drawing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/EventLog.h"
#include "host/Host.h"
#include "host/Reach.h"
#include "platform/Elements.h"
#include "platform/Services.h"
#include "platform/Toolkit.h"

class QImage;

namespace q42::host {

class EventLog;
class TextTable;
class VariableStore;
class Reach;
class SiteModel;

// Left, top, width, height in twips.
using Rect = std::array<float, 4>;

// Invalid property value: what the toolkit answers to a negative extent or an
// alignment it does not know.
inline constexpr int32_t kInvalidPropertyValue = 380;

// The host services every model of a control reaches.
struct ModelServices {
  FaultPlan* faults = nullptr;
  EventLog* log = nullptr;
  const TextTable* texts = nullptr;  // the current language
  const int64_t* now = nullptr;      // simulated ms
  VariableStore* store = nullptr;
  Reach* reach = nullptr;  // null: nothing watched
};

// A picture the host decoded, with the names it was loaded by.
class HostPicture final : public Picture {
 public:
  HostPicture(std::shared_ptr<const QImage> image, std::string name, std::string path);
  int Width() const override;
  int Height() const override;

  const std::shared_ptr<const QImage>& image() const { return image_; }
  const std::string& name() const { return name_; }  // project-relative, as the control gave it
  const std::string& path() const { return path_; }

 private:
  std::shared_ptr<const QImage> image_;
  std::string name_;
  std::string path_;
};

// The host's picture of a picture reference: its decoded image (null for none
// or for a picture the host did not make) and its project-relative name.
const HostPicture* AsHostPicture(const PictureRef& picture);
// The state-document value of a picture: its name, or Null for none.
Variant PictureValue(const PictureRef& picture);

// What every element model has, whatever its platform class.
class Model {
 public:
  Model(SiteModel& site, const ElementSpec& spec);
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  virtual ~Model();

  const ElementSpec& spec() const { return spec_; }
  ElementKind kind() const { return spec_.kind; }
  const std::string& name() const { return name_; }  // "WarnungQ42(1)"
  float left() const { return rect_[0]; }
  float top() const { return rect_[1]; }
  float width() const { return rect_[2]; }
  float height() const { return rect_[3]; }
  const Rect& rect() const { return rect_; }
  bool visible() const { return visible_; }
  // Whether the element shows on the picture at all (timers and servers do not).
  bool drawn() const;

  // Left, Top, Width, Height, Visible, then the kind's properties, by their
  // state-document names.
  std::vector<std::pair<std::string, Variant>> Properties() const;

  virtual Element& element() = 0;
  const Element& element() const { return const_cast<Model*>(this)->element(); }

 protected:
  virtual void AppendProperties(std::vector<std::pair<std::string, Variant>>&) const {}

  void CheckGet(std::string_view property) const;
  void CheckSet(std::string_view property);
  // Logs a write the control made; `make` builds the value only when logging is on.
  template <class MakeValue>
  void LogSet(std::string_view property, MakeValue&& make) {
    if (LogOn()) AddSetEntry(property, make());
  }
  // The common shape of a property write: check, log, and only a real change is stored
  // and repainted.
  template <class T, class MakeValue>
  void Assign(std::string_view property, T& field, T value, MakeValue&& make) {
    CheckSet(property);
    LogSet(property, make);
    if (field == value) return;
    field = std::move(value);
    Repaint();
  }
  // Assign for a value the toolkit may refuse: checked, refused when not `valid`, then as Assign.
  template <class T, class MakeValue>
  void AssignValid(std::string_view property, T& field, T value, bool valid, MakeValue&& make) {
    CheckSet(property);
    if (!valid) Invalid(property);
    LogSet(property, make);
    if (field == value) return;
    field = std::move(value);
    Repaint();
  }
  [[noreturn]] void Invalid(std::string_view property) const;
  [[noreturn]] void NoFont() const;

  // Geometry and visibility (the container properties every element has).
  void SetExtent(std::string_view property, int index, float value);
  void SetShown(bool shown);
  // A property that shows changed: the element's area needs a repaint.
  void Repaint();

  SiteModel& site_;
  const ModelServices& services() const;

 private:
  bool LogOn() const;
  void AddSetEntry(std::string_view property, Variant value);

  const ElementSpec spec_;
  std::string name_;
  Rect rect_;
  bool visible_;
};

// The container members every element has, for any platform class.
template <class Platform>
class ElementModel : public Platform, public Model {
 public:
  ElementModel(SiteModel& site, const ElementSpec& spec) : Model(site, spec) {}

  ElementKind Kind() const override { return kind(); }
  std::string TypeName() const override;
  std::string Name() const override { return name(); }

  float Left() const override { return Get("Left", left()); }
  void SetLeft(float v) override { SetExtent("Left", 0, v); }
  float Top() const override { return Get("Top", top()); }
  void SetTop(float v) override { SetExtent("Top", 1, v); }
  float Width() const override { return Get("Width", width()); }
  void SetWidth(float v) override { SetExtent("Width", 2, v); }
  float Height() const override { return Get("Height", height()); }
  void SetHeight(float v) override { SetExtent("Height", 3, v); }
  bool Visible() const override { return Get("Visible", visible()); }
  void SetVisible(bool v) override { SetShown(v); }

  // Only labels and texts have a font.
  float FontSize() const override {
    CheckGet("FontSize");
    NoFont();
  }
  void SetFontSize(float) override {
    CheckSet("FontSize");
    NoFont();
  }

  Element& element() override { return *this; }

 protected:
  template <class T>
  T Get(std::string_view property, const T& value) const {
    CheckGet(property);
    return value;
  }
};

// The class name of an element kind as the toolkit calls it.
const char* KindTypeName(ElementKind kind);

template <class Platform>
std::string ElementModel<Platform>::TypeName() const {
  return KindTypeName(kind());
}

class PictureBoxModel final : public ElementModel<PictureBox> {
 public:
  using ElementModel::ElementModel;
  int32_t BackColor() const override { return Get("BackColor", backColor_); }
  void SetBackColor(int32_t color) override;
  void SetPicture(PictureRef picture) override;

  int32_t backColor() const { return backColor_; }
  const PictureRef& picture() const { return picture_; }

 protected:
  void AppendProperties(std::vector<std::pair<std::string, Variant>>& out) const override;

 private:
  int32_t backColor_ = 0;
  PictureRef picture_;
};

class LabelModel final : public ElementModel<Label> {
 public:
  LabelModel(SiteModel& site, const ElementSpec& spec);
  std::string Caption() const override { return Get("Caption", caption_); }
  void SetCaption(const std::string& text) override;
  void SetForeColor(int32_t color) override;
  void SetAlignment(int16_t alignment) override;
  float FontSize() const override { return Get("FontSize", fontSize_); }
  void SetFontSize(float points) override;

  const std::string& caption() const { return caption_; }
  int32_t foreColor() const { return foreColor_; }
  int16_t alignment() const { return alignment_; }
  float fontSize() const { return fontSize_; }

 protected:
  void AppendProperties(std::vector<std::pair<std::string, Variant>>& out) const override;

 private:
  std::string caption_;
  int32_t foreColor_;
  int16_t alignment_;
  float fontSize_;
};

class ImageModel final : public ElementModel<Image> {
 public:
  ImageModel(SiteModel& site, const ElementSpec& spec);
  void SetPicture(PictureRef picture) override;

  const PictureRef& picture() const { return picture_; }
  // True while the element still shows the picture stored in its design
  // (spec().embeddedPicture names it); the host draws that one itself.
  bool showsEmbedded() const { return showsEmbedded_; }

 protected:
  void AppendProperties(std::vector<std::pair<std::string, Variant>>& out) const override;

 private:
  PictureRef picture_;
  bool showsEmbedded_;
};

class TimerModel final : public ElementModel<Timer> {
 public:
  static constexpr int64_t kNever = INT64_MAX;

  TimerModel(SiteModel& site, const ElementSpec& spec);
  bool Enabled() const override { return Get("Enabled", enabled_); }
  void SetEnabled(bool enabled) override;
  void SetTickHandler(std::function<void()> handler) override { handler_ = std::move(handler); }

  bool enabled() const { return enabled_; }
  int32_t interval() const { return interval_; }
  // Ticks only while enabled with a positive interval.
  bool running() const { return enabled_ && interval_ > 0; }
  // Simulated time of the next tick, kNever while stopped.
  int64_t due() const { return due_; }
  // Delivers the tick that is due now and schedules the next one first, so a
  // handler that stops or restarts the timer has the last word.
  void FireDue();
  // A tick outside the schedule.
  void Fire();
  // Starts the schedule afresh from now (the host's events begin).
  void Restart() { due_ = running() ? *services().now + interval_ : kNever; }

 protected:
  void AppendProperties(std::vector<std::pair<std::string, Variant>>& out) const override;

 private:
  bool enabled_;
  int32_t interval_;
  int64_t due_ = kNever;
  std::function<void()> handler_;
};

class VarServerModel final : public ElementModel<VWSVarServer> {
 public:
  using ElementModel::ElementModel;
  Variant Value() const override;
  void SetChangeHandler(ChangeHandler handler) override { change_ = std::move(handler); }
  void SetBlinkHandler(BlinkHandler handler) override { blink_ = std::move(handler); }

  const char* variable() const { return spec().variable; }
  bool blinks() const { return spec().blinkSetting == 1; }
  // Raises Change with a copy of `value`, an empty second value, 0 and the time.
  void RaiseChange(const Variant& value, double date);
  void RaiseBlink(int16_t state);

 private:
  ChangeHandler change_;
  BlinkHandler blink_;
};

class FillModel final : public ElementModel<VWSFill> {
 public:
  using ElementModel::ElementModel;
  int32_t FillColor() const override { return Get("FillColor", fillColor_); }
  void SetFillColor(int32_t color) override;
  void SetShapeSettingA(int16_t v) override;
  void SetShapeSettingB(int16_t v) override;

  int32_t fillColor() const { return fillColor_; }
  int16_t shapeSettingA() const { return shapeA_; }
  int16_t shapeSettingB() const { return shapeB_; }

 protected:
  void AppendProperties(std::vector<std::pair<std::string, Variant>>& out) const override;

 private:
  int32_t fillColor_ = 0;
  int16_t shapeA_ = 0;
  int16_t shapeB_ = 0;
};

class IndexModel final : public ElementModel<VWSIndex> {
 public:
  IndexModel(SiteModel& site, const ElementSpec& spec);
  void SetTextKey(const std::string& key) override;
  void SetTextBackColor(int32_t color) override;
  void SetTextMode(int32_t mode) override;
  void SetFontClass(const std::string& fontClass) override;
  int16_t Alignment() const override { return Get("Alignment", alignment_); }
  void SetAlignment(int16_t alignment) override;
  float FontSize() const override { return Get("FontSize", fontSize_); }
  void SetFontSize(float points) override;

  const std::string& textKey() const { return textKey_; }
  // The key's text in the current language.
  std::string text() const;
  int32_t textBackColor() const { return textBackColor_; }
  int32_t textMode() const { return textMode_; }
  const std::string& fontClass() const { return fontClass_; }
  int16_t alignment() const { return alignment_; }
  float fontSize() const { return fontSize_; }

 protected:
  void AppendProperties(std::vector<std::pair<std::string, Variant>>& out) const override;

 private:
  std::string textKey_;
  int32_t textBackColor_ = 0;
  int32_t textMode_ = 0;
  std::string fontClass_;
  int16_t alignment_ = 0;
  float fontSize_;
};

class KeyModel final : public ElementModel<VWSKey> {
 public:
  using ElementModel::ElementModel;
};

class LangSelectModel final : public ElementModel<VWSLangSelect> {
 public:
  using ElementModel::ElementModel;
};

class HeaderModel final : public ElementModel<Header> {
 public:
  using ElementModel::ElementModel;
  void SetEreignisVorhandenHandler(std::function<void()> handler) override { present_ = std::move(handler); }
  void SetEreignisNichtVorhandenHandler(std::function<void()> handler) override {
    absent_ = std::move(handler);
  }
  void SetHighalarmHandler(std::function<void(int16_t&, int16_t&)> handler) override {
    highalarm_ = std::move(handler);
  }

  void RaisePresent();
  void RaiseAbsent();
  void RaiseHighalarm(int16_t a, int16_t b);

  // Whether the header's last own event was "event present": it shows its alarm
  // bar from then until an "event absent" (RaisePresent and RaiseAbsent keep it).
  bool alarmPending() const { return alarmPending_; }

 private:
  bool alarmPending_ = false;
  std::function<void()> present_;
  std::function<void()> absent_;
  std::function<void(int16_t&, int16_t&)> highalarm_;
};

class FooterModel final : public ElementModel<Footer> {
 public:
  static constexpr int kKeys = 11;
  static constexpr int32_t kInitialKeyColor = 0xC0C0C0;
  // The screen number of a key that leads to no screen of its own.
  static constexpr int32_t kNoScreen = 10000;

  FooterModel(SiteModel& site, const ElementSpec& spec);
  void SetKeyActive(uint8_t key, bool active) override;
  void SetKeyPicture(uint8_t key, const std::string& name) override;
  void SetKeyScreen(uint8_t key, int16_t screen) override;
  void SetKeyColor(uint8_t key, int32_t color) override;
  int32_t ShownKeyColor(int16_t key) const override;
  void SetTasteClickHandler(std::function<void(int16_t&)> handler) override { click_ = std::move(handler); }

  // Index 1..11; 0 is unused.
  const std::array<FooterKeyState, 12>& keys() const { return keys_; }
  void RaiseTasteClick(int16_t key);

 private:
  // Checks the member, then the key number; the key's state.
  FooterKeyState& Key(std::string_view member, int key);
  const FooterKeyState& Key(std::string_view member, int key) const;
  [[noreturn]] static void NoSuchKey();
  template <class T, class MakeValue>
  void SetKey(std::string_view member, uint8_t key, T FooterKeyState::*field, T value, MakeValue&& make);

  std::array<FooterKeyState, 12> keys_;
  std::function<void(int16_t&)> click_;
};

// The control itself as its container: logged and checked under the name "UserControl".
class ContainerModel final : public UserControl {
 public:
  static constexpr const char* kName = "UserControl";

  ContainerModel(SiteModel& site, float width, float height);
  void SetBackColor(int32_t color) override;
  void SetPicture(PictureRef picture) override;
  float Width() const override;
  void SetWidth(float twips) override;
  float Height() const override;
  void SetHeight(float twips) override;

  int32_t backColor() const { return backColor_; }
  const PictureRef& picture() const { return picture_; }
  float width() const { return width_; }
  float height() const { return height_; }
  // The extent the host proposes before a Resize; not one of the control's writes.
  void Propose(float width, float height);

 private:
  void SetExtent(std::string_view property, float& field, float value);
  void RepaintAll(float oldWidth, float oldHeight);

  SiteModel& site_;
  int32_t backColor_ = 0;
  PictureRef picture_;
  float width_;
  float height_;
};

// One control instance's site: its container and the elements it created, in
// design order, with the areas that changed since the renderer last asked.
class SiteModel final : public ControlSite {
 public:
  SiteModel(ModelServices services, float width, float height);
  ~SiteModel() override;

  UserControl& Self() override { return container_; }
  // Fault 5 for a name the site already has.
  Element& CreateElement(const ElementSpec& spec) override;

  const ModelServices& services() const { return services_; }
  ContainerModel& container() { return container_; }
  const ContainerModel& container() const { return container_; }
  const std::vector<std::unique_ptr<Model>>& models() const { return models_; }
  Model* Find(std::string_view name) const;
  HeaderModel* header() const { return header_; }
  FooterModel* footer() const { return footer_; }
  TimerModel* timer() const { return timer_; }  // the first timer of the design
  const std::vector<TimerModel*>& timers() const { return timers_; }
  const std::vector<VarServerModel*>& blinkServers() const { return blinkServers_; }

  // An area to repaint; empty areas are dropped, repeats kept once.
  void MarkDirty(const Rect& r);
  std::vector<Rect> TakeDirty();

 private:
  ModelServices services_;
  ContainerModel container_;
  std::vector<std::unique_ptr<Model>> models_;
  HeaderModel* header_ = nullptr;
  FooterModel* footer_ = nullptr;
  TimerModel* timer_ = nullptr;
  std::vector<TimerModel*> timers_;
  std::vector<VarServerModel*> blinkServers_;
  std::vector<Rect> dirty_;
  struct RectHash {
    size_t operator()(const Rect& r) const;
  };
  std::unordered_set<Rect, RectHash> dirtySet_;  // what dirty_ holds, to find a repeat at once
};

// Inline: every property read and write of the control passes here, and the
// status cycle reads several each run.
inline const ModelServices& Model::services() const {
  return site_.services();
}
inline void Model::CheckGet(std::string_view property) const {
  services().faults->Check("get", name_, property);
}
inline void Model::CheckSet(std::string_view property) {
  services().faults->Check("set", name_, property);
  if (Reach* r = services().reach; r && r->on()) [[unlikely]]
    r->Set(*this);
}
inline bool Model::LogOn() const {
  return services().log->on();
}

inline const FooterKeyState& FooterModel::Key(std::string_view member, int key) const {
  services().faults->CheckTextNumber("footer", member, key);
  if (key < 1 || key > kKeys) NoSuchKey();
  return keys_[static_cast<size_t>(key)];
}
inline int32_t FooterModel::ShownKeyColor(int16_t key) const {
  return Key("ShownKeyColor", key).color;
}

}  // namespace q42::host
