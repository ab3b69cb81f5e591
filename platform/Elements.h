// The child elements a control is built from, and the control's own container.
// Every member may throw Fault: the host decides what can fail.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Variant.h"

namespace q42 {

// A decoded picture owned by the host; an empty PictureRef is "no picture".
class Picture {
 public:
  virtual ~Picture() = default;
  virtual int Width() const = 0;   // pixels
  virtual int Height() const = 0;  // pixels
};
using PictureRef = std::shared_ptr<const Picture>;

enum class ElementKind : uint8_t {
  PictureBox,
  Label,
  Image,
  Timer,
  VarServer,
  Fill,
  Index,
  Key,
  LangSelect,
  Header,
  Footer
};

// One row of a control's design: what the host needs to create the element.
struct ElementSpec {
  const char* name = "";
  int index = 0;  // 0: not part of a control array
  ElementKind kind = ElementKind::PictureBox;
  float left = 0, top = 0, width = 0, height = 0;  // twips
  bool visible = true;
  // Kind settings; unused ones stay at their defaults.
  const char* caption = "";          // label
  int32_t foreColor = 0;             // label, 0x00BBGGRR
  int16_t alignment = 0;             // label: 0 left, 1 right, 2 centre
  const char* fontName = "";         // label, index
  float fontSize = 0;                // label, index (points)
  bool bold = false;                 // label, index
  const char* textKey = "";          // index
  const char* variable = "";         // var server, fill: the bound HMI variable
  int16_t blinkSetting = 0;          // var server: 1 makes it receive the blink clock
  int32_t interval = 0;              // timer, ms
  bool enabled = false;              // timer
  const char* keyText = "";          // key
  int32_t keyNumber = 0;             // key
  const char* embeddedPicture = "";  // image: the picture stored in the design
  bool mithilfe = false;             // footer design property
  // Var server: the elements that show its variable's value, by name, space-separated (an array's
  // name stands for all its elements): known before the first value comes, so a value not yet
  // received can be marked where it will be drawn.
  const char* shows = "";
};

// Container properties every element has (twips).
class Element {
 public:
  Element() = default;
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;
  virtual ~Element() = default;

  virtual ElementKind Kind() const = 0;
  // The element's class name as the toolkit calls it ("VWSIndex", "Label", ...).
  virtual std::string TypeName() const = 0;
  // Design name with the array index, "WarnungQ42(1)" or "NotAus".
  virtual std::string Name() const = 0;

  virtual float Left() const = 0;
  virtual void SetLeft(float v) = 0;
  virtual float Top() const = 0;
  virtual void SetTop(float v) = 0;
  virtual float Width() const = 0;
  virtual void SetWidth(float v) = 0;
  virtual float Height() const = 0;
  virtual void SetHeight(float v) = 0;
  virtual bool Visible() const = 0;
  virtual void SetVisible(bool v) = 0;

  // The font size in points; elements without a font throw Fault 438.
  virtual float FontSize() const = 0;
  virtual void SetFontSize(float points) = 0;
};

class PictureBox : public Element {
 public:
  virtual int32_t BackColor() const = 0;
  virtual void SetBackColor(int32_t color) = 0;
  virtual void SetPicture(PictureRef picture) = 0;  // drawn at the top left, clipped
};

class Label : public Element {
 public:
  virtual std::string Caption() const = 0;
  virtual void SetCaption(const std::string& text) = 0;
  virtual void SetForeColor(int32_t color) = 0;
  virtual void SetAlignment(int16_t alignment) = 0;  // 0 left, 1 right, 2 centre
};

class Image : public Element {
 public:
  virtual void SetPicture(PictureRef picture) = 0;
};

class Timer : public Element {
 public:
  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  // The control's tick handler; the host calls it every Interval ms while enabled.
  virtual void SetTickHandler(std::function<void()> handler) = 0;
};

// Change(new value by reference, a second variant, a 32-bit number, a date-time).
using ChangeHandler = std::function<void(Variant& value, Variant& second, int32_t flags, double time)>;
using BlinkHandler = std::function<void(int16_t state)>;

class VWSVarServer : public Element {
 public:
  // The bound variable's current value.
  virtual Variant Value() const = 0;
  virtual void SetChangeHandler(ChangeHandler handler) = 0;
  virtual void SetBlinkHandler(BlinkHandler handler) = 0;
};

class VWSFill : public Element {
 public:
  virtual int32_t FillColor() const = 0;
  virtual void SetFillColor(int32_t color) = 0;
  virtual void SetShapeSettingA(int16_t v) = 0;
  virtual void SetShapeSettingB(int16_t v) = 0;
};

class VWSIndex : public Element {
 public:
  virtual void SetTextKey(const std::string& key) = 0;
  virtual void SetTextBackColor(int32_t color) = 0;
  virtual void SetTextMode(int32_t mode) = 0;
  virtual void SetFontClass(const std::string& fontClass) = 0;
  virtual int16_t Alignment() const = 0;  // 0..5; 3..5 are the right-to-left forms of 0..2
  virtual void SetAlignment(int16_t alignment) = 0;
};

class VWSKey : public Element {};
class VWSLangSelect : public Element {};

// The control itself as its host's container sees it.
class UserControl {
 public:
  UserControl() = default;
  UserControl(const UserControl&) = delete;
  UserControl& operator=(const UserControl&) = delete;
  virtual ~UserControl() = default;

  virtual void SetBackColor(int32_t color) = 0;
  virtual void SetPicture(PictureRef picture) = 0;
  virtual float Width() const = 0;
  virtual void SetWidth(float twips) = 0;
  virtual float Height() const = 0;
  virtual void SetHeight(float twips) = 0;
};

}  // namespace q42
