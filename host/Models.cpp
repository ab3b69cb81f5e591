/*
 * Keeps the state of the control's elements on the host's side: each model is built from a design
 * spec, holds its properties and belongs to one SiteModel. A property set passes a check and the
 * log, is compared with the current value and, on a real change to something visible, marks an
 * area as dirty. Nothing is drawn here: the areas gather in the site until TakeDirty hands them
 * over. In the other direction, the Raise methods and the timers call the attached handlers, if
 * there are any. Clock, log, fault plan, variable store and texts come as pointers in the site's
 * services, so they must stay alive as long as the models use them.
 */
#include "host/Models.h"

#include <QImage>
#include <charconv>
#include <cmath>

#include "host/EventLog.h"
#include "host/TextTables.h"
#include "host/Variables.h"
#include "platform/Fault.h"

namespace q42::host {

namespace {

// The name an element is found and reported by: index 3 gives "Name(3)", while index 0 gives the
// bare name, so index 0 cannot be told from an element without an index.
std::string DesignName(const ElementSpec& spec) {
  std::string name = spec.name;
  if (spec.index != 0) name += "(" + std::to_string(spec.index) + ")";
  return name;
}

// Two empty references are equal by the first test. An empty one against a real picture fails,
// because the cast then gives null for one side. Two separate objects still count as the same when
// image and name agree, which spares a repaint.
bool SamePicture(const PictureRef& a, const PictureRef& b) {
  if (a == b) return true;
  const HostPicture* x = AsHostPicture(a);
  const HostPicture* y = AsHostPicture(b);
  // The cache hands out one image per file: same image and name is the same picture.
  return x && y && x->image() == y->image() && x->name() == y->name();
}

}  // namespace

// --- pictures ---

HostPicture::HostPicture(std::shared_ptr<const QImage> image, std::string name, std::string path)
    : image_(std::move(image)), name_(std::move(name)), path_(std::move(path)) {}

// A picture may exist without an image; it then measures 0 by 0.
int HostPicture::Width() const {
  return image_ ? image_->width() : 0;
}
int HostPicture::Height() const {
  return image_ ? image_->height() : 0;
}

// Gives null both for an empty reference and for a picture of some other class, so callers have to
// test the result.
const HostPicture* AsHostPicture(const PictureRef& picture) {
  return dynamic_cast<const HostPicture*>(picture.get());
}

// Null means no picture at all; an empty text means there is one, but not a HostPicture, so its
// name is unknown.
Variant PictureValue(const PictureRef& picture) {
  if (!picture) return Variant::Null();
  const HostPicture* p = AsHostPicture(picture);
  return Variant::Text(p ? p->name() : std::string());
}

const char* KindTypeName(ElementKind kind) {
  switch (kind) {
    case ElementKind::PictureBox: return "PictureBox";
    case ElementKind::Label: return "Label";
    case ElementKind::Image: return "Image";
    case ElementKind::Timer: return "Timer";
    case ElementKind::VarServer: return "VWSVarServer";
    case ElementKind::Fill: return "VWSFill";
    case ElementKind::Index: return "VWSIndex";
    case ElementKind::Key: return "VWSKey";
    case ElementKind::LangSelect: return "VWSLangSelect";
    case ElementKind::Header: return "Header";
    case ElementKind::Footer: return "Fußzeile";
  }
  // Reached only by a value that matches none of the cases above.
  return "?";
}

// --- Model ---

Model::Model(SiteModel& site, const ElementSpec& spec)
    : site_(site),
      spec_(spec),
      name_(DesignName(spec)),
      rect_{spec.left, spec.top, spec.width, spec.height},
      visible_(spec.visible) {}

Model::~Model() = default;

// Timers and variable servers have no area on screen, so moving or showing them must not mark
// anything dirty.
bool Model::drawn() const {
  return kind() != ElementKind::Timer && kind() != ElementKind::VarServer;
}

// The properties shared by all models come first, then AppendProperties adds those of the concrete
// kind, so the order of the list is fixed.
std::vector<std::pair<std::string, Variant>> Model::Properties() const {
  std::vector<std::pair<std::string, Variant>> out = {
      {"Left", Variant::Single(rect_[0])},  {"Top", Variant::Single(rect_[1])},
      {"Width", Variant::Single(rect_[2])}, {"Height", Variant::Single(rect_[3])},
      {"Visible", Variant::Bool(visible_)},
  };
  AppendProperties(out);
  return out;
}

// Hands the names over as views, so no string is built here. The log pointer is used untested and
// must be set.
void Model::AddSetEntry(std::string_view property, Variant value) {
  services().log->Add(std::string_view("set"),
                      {{"element", std::string_view(name_)}, {"property", property}, {"value", value}});
}

// Throws, so callers can rely on nothing after it being run; the element's own name goes along as
// the source of the fault.
void Model::Invalid(std::string_view property) const {
  throw Fault(kInvalidPropertyValue, "Invalid property value: " + std::string(property), name_);
}

void Model::NoFont() const {
  throw Fault(kNotSupported, FaultText(kNotSupported), name_);
}

// The index picks the side in rect_: 0 left, 1 top, 2 width, 3 height. Positions may be negative,
// sizes may not, and NaN or infinity is refused for all four. A refused value throws before it
// reaches LogSet; an unchanged one reaches LogSet but causes no repaint.
void Model::SetExtent(std::string_view property, int index, float value) {
  CheckSet(property);
  if (!std::isfinite(value) || (index >= 2 && value < 0)) Invalid(property);
  LogSet(property, [&] { return Variant::Single(value); });
  float& field = rect_[static_cast<size_t>(index)];
  if (field == value) return;
  // The old area is needed after the change: an element 50 wide moved from left 100 to 300 must be
  // painted at 300 and also cleared away at 100.
  const Rect before = rect_;
  field = value;
  if (drawn() && visible_) {
    site_.MarkDirty(before);
    site_.MarkDirty(rect_);
  }
}

void Model::SetShown(bool shown) {
  CheckSet("Visible");
  LogSet("Visible", [&] { return Variant::Bool(shown); });
  if (visible_ == shown) return;
  visible_ = shown;
  // Visibility is left out of this test on purpose of both directions: a hidden element's area
  // needs painting just as much, to show what lies behind it.
  if (drawn()) site_.MarkDirty(rect_);
}

void Model::Repaint() {
  // A hidden element keeps its new state without marking anything; SetShown marks the area once it
  // appears.
  if (drawn() && visible_) site_.MarkDirty(rect_);
}

// --- picture box ---

void PictureBoxModel::SetBackColor(int32_t color) {
  Assign("BackColor", backColor_, color, [&] { return Variant::Long(color); });
}

void PictureBoxModel::SetPicture(PictureRef picture) {
  CheckSet("Picture");
  LogSet("Picture", [&] { return PictureValue(picture); });
  // When image and name agree the old object stays in place, so the reference held may differ from
  // the one just passed in.
  if (SamePicture(picture_, picture)) return;
  picture_ = std::move(picture);
  Repaint();
}

void PictureBoxModel::AppendProperties(std::vector<std::pair<std::string, Variant>>& out) const {
  out.emplace_back("BackColor", Variant::Long(backColor_));
  out.emplace_back("Picture", PictureValue(picture_));
}

// --- label ---

LabelModel::LabelModel(SiteModel& site, const ElementSpec& spec)
    : ElementModel(site, spec),
      caption_(spec.caption),
      foreColor_(spec.foreColor),
      alignment_(spec.alignment),
      fontSize_(spec.fontSize) {}

void LabelModel::SetCaption(const std::string& text) {
  Assign("Caption", caption_, text, [&] { return Variant::Text(text); });
}

void LabelModel::SetForeColor(int32_t color) {
  Assign("ForeColor", foreColor_, color, [&] { return Variant::Long(color); });
}

void LabelModel::SetAlignment(int16_t alignment) {
  // Only 0, 1 and 2 are accepted here, whereas IndexModel takes 0 to 5.
  AssignValid("Alignment", alignment_, alignment, alignment >= 0 && alignment <= 2,
              [&] { return Variant::Int(alignment); });
}

void LabelModel::SetFontSize(float points) {
  // The finite test is needed beside the comparison, since infinity is greater than 0 as well.
  AssignValid("FontSize", fontSize_, points, std::isfinite(points) && points > 0,
              [&] { return Variant::Single(points); });
}

void LabelModel::AppendProperties(std::vector<std::pair<std::string, Variant>>& out) const {
  out.emplace_back("Caption", Variant::Text(caption_));
  out.emplace_back("ForeColor", Variant::Long(foreColor_));
  out.emplace_back("Alignment", Variant::Int(alignment_));
  out.emplace_back("FontSize", Variant::Single(fontSize_));
}

// --- image ---

ImageModel::ImageModel(SiteModel& site, const ElementSpec& spec)
    : ElementModel(site, spec), showsEmbedded_(spec.embeddedPicture[0] != '\0') {}

void ImageModel::SetPicture(PictureRef picture) {
  CheckSet("Picture");
  LogSet("Picture", [&] { return PictureValue(picture); });
  // While the design's own picture shows, picture_ does not describe what is on screen, so the
  // comparison would mislead. The first set therefore goes through even with an empty reference,
  // which takes the design's picture away for good.
  if (!showsEmbedded_ && SamePicture(picture_, picture)) return;
  showsEmbedded_ = false;
  picture_ = std::move(picture);
  Repaint();
}

void ImageModel::AppendProperties(std::vector<std::pair<std::string, Variant>>& out) const {
  // The design's own picture goes by the name the design gives it.
  out.emplace_back("Picture",
                   showsEmbedded_ ? Variant::Text(spec().embeddedPicture) : PictureValue(picture_));
}

// --- timer ---

TimerModel::TimerModel(SiteModel& site, const ElementSpec& spec)
    : ElementModel(site, spec), enabled_(spec.enabled), interval_(spec.interval) {
  // The timer runs from the control's creation.
  if (running()) due_ = *services().now + interval_;
}

void TimerModel::SetEnabled(bool enabled) {
  CheckSet("Enabled");
  LogSet("Enabled", [&] { return Variant::Bool(enabled); });
  // Enabling a timer that is already enabled leaves its due time alone instead of starting the
  // wait over.
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // Switching on starts a full interval from now: at time 1000 with an interval of 500 it is due
  // at 1500. A timer that is not running gets kNever.
  due_ = running() ? *services().now + interval_ : kNever;
}

// The next due time counts from the last one, not from the clock, so late calls do not add up: due
// at 1000 with an interval of 250 gives 1250, even if the call comes at 1010. It is set before the
// handler runs, so that a handler which stops or restarts the timer has the last word.
void TimerModel::FireDue() {
  due_ = running() ? due_ + interval_ : kNever;
  Fire();
}

void TimerModel::Fire() {
  // Begin must come before the handler, so that the variable reads the handler makes are noted
  // after it. Reach is optional and may be null.
  if (Reach* r = services().reach) r->Begin();
  if (handler_) handler_();
}

void TimerModel::AppendProperties(std::vector<std::pair<std::string, Variant>>& out) const {
  out.emplace_back("Enabled", Variant::Bool(enabled_));
  out.emplace_back("Interval", Variant::Long(interval_));
}

// --- variable server ---

Variant VarServerModel::Value() const {
  // Comes first, so that a throw here leaves neither a noted read nor a look-up in the store.
  CheckGet("Value");
  // Read on every test of a warning bit: the name goes into a buffer that
  // keeps its room, not into a new string each time.
  thread_local std::string name;
  name.assign(spec().variable);
  // Reach may be null, but the store may not: it is used untested in the next step.
  if (Reach* r = services().reach) r->Read(name);
  return services().store->Read(name);
}

void VarServerModel::RaiseChange(const Variant& value, double date) {
  if (!change_) return;
  // The handler works on a local copy, so the caller's value stays as it is whatever the handler
  // does with its argument.
  Variant v = value;
  Variant second;
  change_(v, second, 0, date);
}

void VarServerModel::RaiseBlink(int16_t state) {
  if (blink_) blink_(state);
}

// --- fill ---

void FillModel::SetFillColor(int32_t color) {
  Assign("FillColor", fillColor_, color, [&] { return Variant::Long(color); });
}

void FillModel::SetShapeSettingA(int16_t v) {
  Assign("ShapeSettingA", shapeA_, v, [&] { return Variant::Int(v); });
}

void FillModel::SetShapeSettingB(int16_t v) {
  Assign("ShapeSettingB", shapeB_, v, [&] { return Variant::Int(v); });
}

void FillModel::AppendProperties(std::vector<std::pair<std::string, Variant>>& out) const {
  out.emplace_back("FillColor", Variant::Long(fillColor_));
  out.emplace_back("ShapeSettingA", Variant::Int(shapeA_));
  out.emplace_back("ShapeSettingB", Variant::Int(shapeB_));
}

// --- text (VWSIndex) ---

IndexModel::IndexModel(SiteModel& site, const ElementSpec& spec)
    : ElementModel(site, spec), textKey_(spec.textKey), fontSize_(spec.fontSize) {}

void IndexModel::SetTextKey(const std::string& key) {
  Assign("TextKey", textKey_, key, [&] { return Variant::Text(key); });
}

void IndexModel::SetTextBackColor(int32_t color) {
  Assign("TextBackColor", textBackColor_, color, [&] { return Variant::Long(color); });
}

void IndexModel::SetTextMode(int32_t mode) {
  Assign("TextMode", textMode_, mode, [&] { return Variant::Long(mode); });
}

void IndexModel::SetFontClass(const std::string& fontClass) {
  Assign("FontClass", fontClass_, fontClass, [&] { return Variant::Text(fontClass); });
}

void IndexModel::SetAlignment(int16_t alignment) {
  // The range is 0 to 5, wider than a label's 0 to 2; the two checks are separate and must be
  // changed separately.
  AssignValid("Alignment", alignment_, alignment, alignment >= 0 && alignment <= 5,
              [&] { return Variant::Int(alignment); });
}

void IndexModel::SetFontSize(float points) {
  AssignValid("FontSize", fontSize_, points, std::isfinite(points) && points > 0,
              [&] { return Variant::Single(points); });
}

// Looked up afresh on each call rather than stored, so it follows the current key and table.
// Without a table the key itself stands in for the text.
std::string IndexModel::text() const {
  const TextTable* texts = services().texts;
  return texts ? texts->Text(textKey_) : textKey_;
}

void IndexModel::AppendProperties(std::vector<std::pair<std::string, Variant>>& out) const {
  out.emplace_back("TextKey", Variant::Text(textKey_));
  // The looked-up text is listed beside its key, so a reader of the properties sees both what was
  // set and what it stands for.
  out.emplace_back("Text", Variant::Text(text()));
  out.emplace_back("TextBackColor", Variant::Long(textBackColor_));
  out.emplace_back("TextMode", Variant::Long(textMode_));
  out.emplace_back("FontClass", Variant::Text(fontClass_));
  out.emplace_back("Alignment", Variant::Int(alignment_));
  out.emplace_back("FontSize", Variant::Single(fontSize_));
}

// --- header ---

void HeaderModel::RaisePresent() {
  alarmPending_ = true;  // the header shows pending alarms itself
  // The flag is already set when the handler runs, and it changes even if no handler is attached.
  if (present_) present_();
}

void HeaderModel::RaiseAbsent() {
  alarmPending_ = false;
  if (absent_) absent_();
}

void HeaderModel::RaiseHighalarm(int16_t a, int16_t b) {
  if (highalarm_) highalarm_(a, b);
}

// --- footer ---

FooterModel::FooterModel(SiteModel& site, const ElementSpec& spec) : ElementModel(site, spec) {
  // The colour has to be set key by key, because kInitialKeyColor comes from here and not from the
  // spec.
  for (FooterKeyState& k : keys_) k.color = kInitialKeyColor;
}

FooterKeyState& FooterModel::Key(std::string_view member, int key) {
  // Borrows the const overload, so the look-up exists once. Casting const away is allowed because
  // this object is not const here.
  return const_cast<FooterKeyState&>(std::as_const(*this).Key(member, key));
}

// Kept apart from the look-up as a plain throw; the source named is "Footer", not the element's
// design name.
void FooterModel::NoSuchKey() {
  throw Fault(kSubscriptOutOfRange, FaultText(kSubscriptOutOfRange), "Footer");
}

template <class T, class MakeValue>
void FooterModel::SetKey(std::string_view member, uint8_t key, T FooterKeyState::*field, T value,
                         MakeValue&& make) {
  // The member pointer selects which field of the key to change, so one body serves all four
  // setters. The look-up comes first: if it throws, nothing is logged or changed.
  FooterKeyState& k = Key(member, key);
  // The value for the log is made only when the log is on, so a silent run skips building the
  // Variants.
  if (services().log->on()) {
    services().log->Add(
        "footer",
        {{"member", Variant::Text(std::string(member))}, {"key", Variant::Int(key)}, {"value", make()}});
  }
  // Stands after the logging, so setting the same value again still leaves an entry but no
  // repaint.
  if (k.*field == value) return;
  k.*field = std::move(value);
  Repaint();
}

void FooterModel::SetKeyActive(uint8_t key, bool active) {
  SetKey("KeyActive", key, &FooterKeyState::active, active, [&] { return Variant::Bool(active); });
}

void FooterModel::SetKeyPicture(uint8_t key, const std::string& name) {
  SetKey("KeyPicture", key, &FooterKeyState::picture, name, [&] { return Variant::Text(name); });
}

void FooterModel::SetKeyScreen(uint8_t key, int16_t screen) {
  // Both the field and the value decide the template's type, so the 16-bit number is widened
  // first; without that the two would disagree and the call would not compile.
  SetKey("KeyScreen", key, &FooterKeyState::screen, int32_t{screen}, [&] { return Variant::Int(screen); });
}

void FooterModel::SetKeyColor(uint8_t key, int32_t color) {
  SetKey("KeyColor", key, &FooterKeyState::color, color, [&] { return Variant::Long(color); });
}

void FooterModel::RaiseTasteClick(int16_t key) {
  if (click_) click_(key);
}

// --- container ---

ContainerModel::ContainerModel(SiteModel& site, float width, float height)
    : site_(site), width_(width), height_(height) {}

// The container is handled apart from the elements, so it spells out the same order itself: check,
// log, compare, store, repaint. Its entries carry kName as the element.
void ContainerModel::SetBackColor(int32_t color) {
  const ModelServices& s = site_.services();
  s.faults->Check("set", kName, "BackColor");
  if (s.log->on()) {
    s.log->Add("set", {{"element", Variant::Text(kName)},
                       {"property", Variant::Text("BackColor")},
                       {"value", Variant::Long(color)}});
  }
  if (backColor_ == color) return;
  backColor_ = color;
  RepaintAll(width_, height_);
}

void ContainerModel::SetPicture(PictureRef picture) {
  const ModelServices& s = site_.services();
  s.faults->Check("set", kName, "Picture");
  if (s.log->on()) {
    s.log->Add("set", {{"element", Variant::Text(kName)},
                       {"property", Variant::Text("Picture")},
                       {"value", PictureValue(picture)}});
  }
  if (SamePicture(picture_, picture)) return;
  picture_ = std::move(picture);
  // The size is unchanged here, so both areas passed on are the same and MarkDirty keeps one.
  RepaintAll(width_, height_);
}

// The check belongs to reads from outside; the methods of this class use width_ directly and do
// not trigger it.
float ContainerModel::Width() const {
  site_.services().faults->Check("get", kName, "Width");
  return width_;
}

float ContainerModel::Height() const {
  site_.services().faults->Check("get", kName, "Height");
  return height_;
}

void ContainerModel::SetWidth(float twips) {
  SetExtent("Width", width_, twips);
}
void ContainerModel::SetHeight(float twips) {
  SetExtent("Height", height_, twips);
}

void ContainerModel::SetExtent(std::string_view property, float& field, float value) {
  const ModelServices& s = site_.services();
  s.faults->Check("set", kName, property);
  // Tested before the logging, so a refused value leaves no "set" entry. Zero is allowed.
  if (!std::isfinite(value) || value < 0) {
    throw Fault(kInvalidPropertyValue, "Invalid property value: " + std::string(property), kName);
  }
  if (s.log->on()) {
    s.log->Add("set", {{"element", Variant::Text(kName)},
                       {"property", Variant::Text(std::string(property))},
                       {"value", Variant::Single(value)}});
  }
  if (field == value) return;
  // The field refers to width_ or height_ itself, so both old values must be copied before it is
  // written. Narrowing 400 by 200 to 300 marks both 400 by 200 and 300 by 200.
  const float w = width_, h = height_;
  field = value;
  RepaintAll(w, h);
}

// Sets both sides at once, without the fault check and log entry that SetWidth and SetHeight make.
// Both values are tested before either is stored, so a refused proposal leaves the old size whole.
void ContainerModel::Propose(float width, float height) {
  if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0) {
    throw Fault(kInvalidPropertyValue, "Invalid extent proposed", kName);
  }
  const float w = width_, h = height_;
  width_ = width;
  height_ = height;
  if (w != width || h != height) RepaintAll(w, h);
}

// Marks the old extent as well as the new one: when the container shrinks, the strip given up lies
// only in the old one.
void ContainerModel::RepaintAll(float oldWidth, float oldHeight) {
  site_.MarkDirty({0, 0, oldWidth, oldHeight});
  site_.MarkDirty({0, 0, width_, height_});
}

// --- site ---

SiteModel::SiteModel(ModelServices services, float width, float height)
    : services_(services), container_(*this, width, height) {}

SiteModel::~SiteModel() = default;

// Builds the model for the spec's kind and takes ownership of it in models_. Names must be unique,
// because Find would only ever return the first of two. The caller gets a reference to an object
// the site owns, so it must not outlive the site.
Element& SiteModel::CreateElement(const ElementSpec& spec) {
  if (Find(DesignName(spec))) {
    throw Fault(kInvalidCall, "Element '" + DesignName(spec) + "' exists already", "ControlSite");
  }
  std::unique_ptr<Model> model;
  switch (spec.kind) {
    case ElementKind::PictureBox: model = std::make_unique<PictureBoxModel>(*this, spec); break;
    case ElementKind::Label: model = std::make_unique<LabelModel>(*this, spec); break;
    case ElementKind::Image: model = std::make_unique<ImageModel>(*this, spec); break;
    case ElementKind::Timer: {
      auto t = std::make_unique<TimerModel>(*this, spec);
      // timer_ keeps the first timer created, while timers_ lists each one. These plain pointers
      // stay good after the move below, since moving a unique_ptr leaves the object where it is.
      if (!timer_) timer_ = t.get();
      timers_.push_back(t.get());
      model = std::move(t);
      break;
    }
    case ElementKind::VarServer: {
      auto s = std::make_unique<VarServerModel>(*this, spec);
      // The store receives a plain pointer to the server, filed under the spec's variable; models_
      // remains the owner.
      services_.store->Bind(spec.variable, s.get());
      if (s->blinks()) blinkServers_.push_back(s.get());
      model = std::move(s);
      break;
    }
    case ElementKind::Fill: model = std::make_unique<FillModel>(*this, spec); break;
    case ElementKind::Index: model = std::make_unique<IndexModel>(*this, spec); break;
    case ElementKind::Key: model = std::make_unique<KeyModel>(*this, spec); break;
    case ElementKind::LangSelect: model = std::make_unique<LangSelectModel>(*this, spec); break;
    case ElementKind::Header: {
      auto h = std::make_unique<HeaderModel>(*this, spec);
      if (!header_) header_ = h.get();
      model = std::move(h);
      break;
    }
    case ElementKind::Footer: {
      auto f = std::make_unique<FooterModel>(*this, spec);
      // As with the header, a second footer is created and owned like any other element, but
      // footer_ stays with the first.
      if (!footer_) footer_ = f.get();
      model = std::move(f);
      break;
    }
  }
  // The switch has no default, so a kind outside its cases arrives here with an empty pointer.
  if (!model) throw Fault(kInvalidCall, "Unknown element kind", "ControlSite");
  models_.push_back(std::move(model));
  // Refers to the model itself, not to its slot in the vector, so it is unaffected when models_
  // grows.
  Model& m = *models_.back();
  // An element that starts out visible has to be painted once without any property having changed.
  if (m.drawn() && m.visible()) MarkDirty(m.rect());
  return m.element();
}

// Compares the full design name exactly, one model after another: an element with index 2 is found
// as "Name(2)". Gives null when there is no match.
Model* SiteModel::Find(std::string_view name) const {
  for (const auto& m : models_) {
    if (m->name() == name) return m.get();
  }
  return nullptr;
}

void SiteModel::MarkDirty(const Rect& r) {
  // Written as a negated test so that NaN sizes are dropped too, along with empty and negative
  // ones.
  if (!(r[2] > 0 && r[3] > 0)) return;
  // The same few element areas come back all the time (blinking): keeping each
  // once bounds the list however long nobody takes it.
  if (dirtySet_.insert(r).second) dirty_.push_back(r);
}

std::vector<Rect> SiteModel::TakeDirty() {
  // The set and the list must be emptied together: an area left in the set would be taken for
  // already listed and never be marked again.
  dirtySet_.clear();
  // Hands over the areas in the order they were first marked and leaves an empty list behind for
  // the next round.
  return std::exchange(dirty_, {});
}

size_t SiteModel::RectHash::operator()(const Rect& r) const {
  // Multiplying before each value is mixed in makes their order count, so that 10 by 20 and 20 by
  // 10 normally hash apart. Overflow of the unsigned value simply wraps.
  size_t h = 0;
  for (float f : r) h = h * 1000003u ^ std::hash<float>{}(f);  // std::hash<float> takes -0 as 0
  return h;
}

}  // namespace q42::host
