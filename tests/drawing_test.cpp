// The picture as an operator sees it, on the bundled project: the machine
// elements sit on the background drawn for their layout, background and panel
// width; numbers are never shown cut; an empty warning slot shows nothing;
// text grows with the screen's twips per pixel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFontMetrics>
#include <QImage>
#include <QTransform>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/MainPicture.h"
#include "host/Host.h"
#include "host/Models.h"
#include "host/ProjectPaths.h"
#include "tests/BundledProject.h"
#include "tests/TestProject.h"
#include "tools/genpictures/Outlines.h"
#include "view/Backgrounds.h"
#include "view/Renderer.h"

namespace q42 {
namespace {

namespace fs = std::filesystem;

QColor Bgr(int32_t c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

struct Panel {
  int status = 1;  // L2 with the labels
  bool detailed = false;
  int width = 1280;
  float twips = 15;
};

// A started and shown control on a scratch copy of the bundled project, with
// the drawing for its settings installed as `mainpicture run` does.
class DrawingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { view::EnsureGuiApplication(); }
  static void TearDownTestSuite() { view::ReleaseGuiApplication(); }

  void SetUp() override {
    copy_.emplace("q42-drawing");
    dir_ = copy_->dir();
  }
  void TearDown() override { copy_.reset(); }

  std::unique_ptr<host::Host> Start(const Panel& panel,
                                    const std::map<std::string, Variant>& variables = {}) {
    std::ofstream(dir_ / "Parameter" / "Program.ini", std::ios::trunc)
        << "[Machine1]\nMainPictureStatus=" << panel.status << "\n";
    host::HostOptions o;
    o.project = dir_;
    o.language = "de";
    o.twipsPerPixelX = o.twipsPerPixelY = panel.twips;
    auto h = std::make_unique<host::Host>(o);
    h->SetVariable("Ch-1.param_client<.hinter_detail>", Variant::Bool(panel.detailed));
    h->SetVariable("parameter<.aufloesung>", Variant::Int(static_cast<int16_t>(panel.width)));
    for (const auto& [name, value] : variables) h->SetVariable(name, value);
    h->Create();
    std::string error;
    EXPECT_TRUE(view::InstallBackground(*h, error)) << error;
    h->Show();
    return h;
  }

  // The background bitmap the control loaded.
  QImage Drawing() const {
    return QImage(QString::fromStdString((dir_ / "Q42_MainPicture" / "Q42_MainPicture.bmp").string()));
  }

  std::optional<testing::BundledCopy> copy_;
  fs::path dir_;
};

QRect PixelsOf(const host::Model& m, float twips = 15) {
  return QRect(
      static_cast<int>(std::lround(m.left() / twips)), static_cast<int>(std::lround(m.top() / twips)),
      static_cast<int>(std::lround(m.width() / twips)), static_cast<int>(std::lround(m.height() / twips)));
}

const char* const kMachineElements[] = {"AuswurfStapelturm", "Zuschnitt(1)", "Zuschnitt(2)", "Faden",
                                        "Etikette(1)",       "Etikette(2)",  "FolieLi",      "FolieRe"};

// Whether the drawing has its outline colour somewhere on the line from `from`
// outwards in steps of `step`, over the gap and the outline's width.
bool OutlineOutward(const QImage& drawing, QPoint from, QPoint step, int gap, const QColor& outline) {
  for (int d = 1; d <= gap + genpictures::kOutlineWidth + 1; ++d) {
    const QPoint p = from + step * d;
    if (drawing.rect().contains(p) && drawing.pixelColor(p) == outline) return true;
  }
  return false;
}

// How far below a label's top its digits begin, in pixels, at the label's font size.
int DigitsTop(float points, float twips) {
  QFont font("DejaVu Sans");
  font.setBold(true);
  font.setPixelSize(static_cast<int>(std::lround(points * 20 / twips)));
  const QFontMetrics metrics(font);
  return metrics.ascent() + metrics.tightBoundingRect("0123456789").top() - 1;
}

TEST_F(DrawingTest, EveryMachineElementSitsInsideThePictureOnItsDrawnOutline) {
  for (int width : {1280, 1024, 800}) {
    for (int status : {3, 1, 9, 5}) {  // L1 to L4, labels shown
      for (bool detailed : {false, true}) {
        SCOPED_TRACE(std::to_string(width) + " S=" + std::to_string(status) +
                     (detailed ? " detailed" : " plain"));
        auto h = Start({.status = status, .detailed = detailed, .width = width});
        const QImage drawing = Drawing();
        ASSERT_FALSE(drawing.isNull());
        view::Renderer renderer(*h);
        const QImage& picture = renderer.Render();
        ASSERT_EQ(drawing.size(), picture.size());
        const int headerBottom = PixelsOf(*h->Site()->Find("Header")).bottom();
        const int footerTop = PixelsOf(*h->Site()->Find("Fußzeile")).top();
        const QColor outline = Bgr(detailed ? genpictures::kOutlineDetailed : genpictures::kOutlinePlain);
        const int gap = genpictures::OutlineGap(width);
        for (const char* name : kMachineElements) {
          const host::Model& m = *h->Site()->Find(name);
          if (!m.visible()) continue;  // the films in L4
          const QRect r = PixelsOf(m);
          EXPECT_TRUE(picture.rect().contains(r)) << name;
          EXPECT_GT(r.top(), headerBottom) << name;
          EXPECT_LT(r.bottom(), footerTop) << name;
          const QPoint c = r.center();
          EXPECT_TRUE(OutlineOutward(drawing, QPoint(c.x(), r.top()), QPoint(0, -1), gap, outline))
              << name << " top";
          EXPECT_TRUE(OutlineOutward(drawing, QPoint(c.x(), r.bottom()), QPoint(0, 1), gap, outline))
              << name << " bottom";
          EXPECT_TRUE(OutlineOutward(drawing, QPoint(r.left(), c.y()), QPoint(-1, 0), gap, outline))
              << name << " left";
          EXPECT_TRUE(OutlineOutward(drawing, QPoint(r.right(), c.y()), QPoint(1, 0), gap, outline))
              << name << " right";
        }
        // Behind the speed and the counters the drawing is one colour: no line runs
        // through a number (where the layout puts an element under a counter, as L4
        // does with the tower, that element and its outline are there). Checked from
        // the top of the digits down: a label is drawn from its top, and above its
        // digits the speed's window may have its frame, kept clear of the warning
        // text line that overlaps the label's top; where that text line reaches
        // down into the digits (L3, L4), below it.
        std::vector<QRect> elements;
        for (const char* name : kMachineElements)
          if (const host::Model& m = *h->Site()->Find(name); m.visible())
            elements.push_back(PixelsOf(m).adjusted(-gap - 3, -gap - 3, gap + 3, gap + 3));
        for (const char* name : {"Drehzahl_Q42", "P_Gut_Q42", "P_Sch_Q42"}) {
          const auto& label = static_cast<const host::LabelModel&>(*h->Site()->Find(name));
          QRect r = PixelsOf(label);
          EXPECT_TRUE(picture.rect().contains(r)) << name;
          r.setTop(std::max(r.top() + DigitsTop(label.fontSize(), 15),
                            PixelsOf(*h->Site()->Find("WarnungTextQ42(1)")).bottom() + 2));
          const QColor ground = drawing.pixelColor(r.center());
          int stray = 0;
          for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
              stray += drawing.pixelColor(x, y) != ground &&
                       std::none_of(elements.begin(), elements.end(),
                                    [&](const QRect& e) { return e.contains(x, y); });
          EXPECT_EQ(stray, 0) << name;
        }
      }
    }
  }
}

// The warning text lines and the speed unit are opaque: whatever the drawing has
// under them is cut off while they are shown. So no line of the drawing runs
// there (the speed's window stops short of them), and the speed's window still
// has its frame between the warning text line and the digits.
TEST_F(DrawingTest, NoLineOfTheDrawingRunsUnderATextThatLiesOverIt) {
  for (int width : {1280, 1024, 800}) {
    for (int status : {3, 1, 9, 5}) {
      for (bool detailed : {false, true}) {
        SCOPED_TRACE(std::to_string(width) + " S=" + std::to_string(status) +
                     (detailed ? " detailed" : " plain"));
        auto h = Start({.status = status, .detailed = detailed, .width = width});
        const QImage drawing = Drawing();
        ASSERT_FALSE(drawing.isNull());
        // The two lines and the gap between them: a piece of line left there is a stray stub.
        const std::pair<const char*, QRect> texts[] = {
            {"the warning text lines", PixelsOf(*h->Site()->Find("WarnungTextQ42(1)"))
                                           .united(PixelsOf(*h->Site()->Find("WarnungTextQ42(2)")))},
            {"EinheitUProMin", PixelsOf(*h->Site()->Find("EinheitUProMin"))}};
        for (const auto& [name, rect] : texts) {
          const QRect r = rect & drawing.rect();
          const QColor ground = drawing.pixelColor(r.topLeft());
          int cut = 0;
          for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) cut += drawing.pixelColor(x, y) != ground;
          EXPECT_EQ(cut, 0) << name;
        }
        // Where the warning text line leaves room above the speed's digits (L1, L2):
        // left of them, from the label's middle up to the text, the window's frame
        // is crossed. (In L3 and L4 the text line reaches into the digits.)
        const auto& label = static_cast<const host::LabelModel&>(*h->Site()->Find("Drehzahl_Q42"));
        const QRect speed = PixelsOf(label);
        const int text = PixelsOf(*h->Site()->Find("WarnungTextQ42(1)")).bottom();
        if (text + 8 >= speed.top() + DigitsTop(label.fontSize(), 15)) continue;
        const int x = speed.left() + 2;
        const QColor inside = drawing.pixelColor(x, speed.center().y());
        bool framed = false;
        for (int y = speed.center().y(); y > text && !framed; --y)
          framed = drawing.pixelColor(x, y) != inside;
        EXPECT_TRUE(framed);
      }
    }
  }
}

// A warning symbol is a rounded frame: outside it, the slot's own colour shows,
// on either background (not the black of a square bitmap).
TEST_F(DrawingTest, AWarningSymbolsCornersShowTheSlotColour) {
  for (bool detailed : {false, true}) {
    for (int width : {1280, 1024, 800}) {
      SCOPED_TRACE(std::to_string(width) + (detailed ? " detailed" : " plain"));
      auto h = Start({.detailed = detailed, .width = width});
      h->SetVariable("Ch1.Q42_T_warnung<.mQ42_warn_01>", Variant::Int(-1));  // warnings 1 to 16
      view::Renderer renderer(*h);
      const QImage& picture = renderer.Render();
      const QColor back = Bgr(h->Control()->HintergrundFarbe);
      for (const char* name : {"NotAus", "WarnungQ42(1)", "WarnungQ42(6)"}) {
        const QRect r = PixelsOf(*h->Site()->Find(name));
        for (QPoint corner : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
          EXPECT_EQ(picture.pixelColor(corner), back) << name << " at " << corner.x() << "," << corner.y();
        int drawn = 0;  // and the symbol is there
        for (int y = r.top(); y <= r.bottom(); ++y)
          for (int x = r.left(); x <= r.right(); ++x) drawn += picture.pixelColor(x, y) != back;
        EXPECT_GT(drawn, r.width() * r.height() / 10) << name;
      }
    }
  }
}

// The first and last column of `r` in `picture` that hold a pixel near `ink`
// (-1, -1 for none).
std::pair<int, int> InkColumns(const QImage& picture, const QRect& r, const QColor& ink) {
  int first = -1, last = -1;
  for (int x = r.left(); x <= r.right(); ++x) {
    for (int y = r.top(); y <= r.bottom(); ++y) {
      const QColor c = picture.pixelColor(x, y);
      if (std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) +
              std::abs(c.blue() - ink.blue()) <
          60) {
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
  }
  return {first, last};
}

// How many lines of `r` hold ink, top to bottom: the columns of the picture turned.
int InkHeight(const QImage& picture, const QRect& r, const QColor& ink) {
  const QImage turned = picture.copy(r).transformed(QTransform().rotate(90));
  const auto [first, last] = InkColumns(turned, turned.rect(), ink);
  return first < 0 ? 0 : last - first + 1;
}

TEST_F(DrawingTest, TheWidestNumberOfEachLabelIsDrawnWhole) {
  // A count is a Long; the speed is the 16-bit factor times a 16-bit value.
  const std::map<std::string, Variant> factor{{"parameter<.drehfak_1>", Variant::Int(-32768)}};
  // Smaller panels at 15 twips a pixel; the design's panel at 15 and 12.
  for (auto [width, twips] : {std::pair{1280, 15.0f}, {1280, 12.0f}, {1024, 15.0f}, {800, 15.0f}}) {
    {
      SCOPED_TRACE(std::to_string(width) + " at " + std::to_string(twips) + " twips per pixel");
      auto h = Start({.status = 3, .width = width, .twips = twips}, factor);
      h->SetVariable("Ch1.Q42_T_zyk_allge<.mQ42_p_gut>", Variant::Long(-2147483647 - 1));
      h->SetVariable("Ch1.Q42_T_zyk_allge<.mQ42_p_sch>", Variant::Long(-2147483647 - 1));
      h->SetVariable("Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>", Variant::Int(32767));
      view::Renderer renderer(*h);
      const QImage& picture = renderer.Render();
      for (const char* name : {"P_Gut_Q42", "P_Sch_Q42", "Drehzahl_Q42"}) {
        const auto& label = static_cast<const host::LabelModel&>(*h->Site()->Find(name));
        const QString caption = QString::fromStdString(label.caption());
        ASSERT_EQ(caption.size(), 11) << name;  // "-2147483648", "-1073709056"
        const QRect r = PixelsOf(label, twips);
        // Shrunk to fit, not cut: the ink keeps clear of both edges of the label.
        const auto [first, last] = InkColumns(picture, r, Bgr(label.foreColor()));
        EXPECT_GT(first, r.left()) << name;
        EXPECT_LT(last, r.right()) << name;
        EXPECT_GT(last - first, r.width() / 2) << name;  // and not shrunk to nothing
        // The last glyph is a whole digit, as tall as the rest, not the dots of a cut.
        const int all = InkHeight(picture, r, Bgr(label.foreColor()));
        const int tail = InkHeight(picture, QRect(last - 2, r.top(), 3, r.height()), Bgr(label.foreColor()));
        EXPECT_GT(tail, all / 2) << name;
      }
    }
  }
}

TEST_F(DrawingTest, TextTooWideAtTheLegibleMinimumIsCutWithAVisibleMark) {
  QFont font("DejaVu Sans");
  font.setBold(true);
  font.setPixelSize(43);
  const QString number = "123456789";
  const view::FittedLine fits = view::FitLine(font, number, 2000, 11);
  EXPECT_EQ(fits.text, number);
  EXPECT_EQ(fits.font.pixelSize(), 43);
  EXPECT_FALSE(fits.clipped);
  const view::FittedLine shrunk = view::FitLine(font, number, 150, 11);
  EXPECT_EQ(shrunk.text, number);
  EXPECT_LT(shrunk.font.pixelSize(), 43);
  EXPECT_GE(shrunk.font.pixelSize(), 11);
  EXPECT_LE(QFontMetrics(shrunk.font).horizontalAdvance(number), 150);
  const view::FittedLine cut = view::FitLine(font, number, 40, 11);
  EXPECT_TRUE(cut.clipped);
  EXPECT_EQ(cut.font.pixelSize(), 11);
  EXPECT_TRUE(cut.text.endsWith(QChar(0x2026))) << cut.text.toStdString();
  EXPECT_TRUE(number.startsWith(cut.text.chopped(1)));
}

TEST_F(DrawingTest, AnEmptyWarningSlotShowsTheBackgroundColour) {
  for (bool detailed : {false, true}) {
    for (int width : {1280, 800}) {
      SCOPED_TRACE(std::to_string(width) + (detailed ? " detailed" : " plain"));
      auto h = Start({.detailed = detailed, .width = width});
      h->SetVariable("Ch1.Q42_T_warnung<.mQ42_warn_02>", Variant::Int(3));  // warnings 17 and 18
      h->SetVariable("Ch1.Q42_T_warnung<.mQ42_warn_02>", Variant::Int(0));
      ASSERT_TRUE(CStr(testing::Property(*h, "WarnungQ42(1)", "Picture")).find("warn_00") !=
                  std::string::npos);
      view::Renderer renderer(*h);
      const QImage& picture = renderer.Render();
      const QColor back = Bgr(h->Control()->HintergrundFarbe);
      for (const char* name : {"WarnungQ42(1)", "WarnungQ42(2)"}) {
        const QRect r = PixelsOf(*h->Site()->Find(name));
        int other = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
          for (int x = r.left(); x <= r.right(); ++x) other += picture.pixelColor(x, y) != back;
        EXPECT_EQ(other, 0) << name;
      }
    }
  }
}

TEST_F(DrawingTest, TextGrowsWithTheScreensTwipsPerPixelLikeTheElements) {
  // A point is 20 twips: 60 points are 80 pixels at 15 twips a pixel, 100 at 12.
  const std::map<std::string, Variant> speed{{"Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>", Variant::Int(888)}};
  int speedHeight[2] = {}, titleHeight[2] = {};
  const float twips[2] = {15, 12};
  for (int i = 0; i < 2; ++i) {
    auto h = Start({.status = 1, .twips = twips[i]}, speed);
    view::Renderer renderer(*h);
    const QImage& picture = renderer.Render();
    speedHeight[i] = InkHeight(picture, PixelsOf(*h->Site()->Find("Drehzahl_Q42"), twips[i]), Qt::white);
    titleHeight[i] = InkHeight(picture, PixelsOf(*h->Site()->Find("Überschrift"), twips[i]), Qt::white);
  }
  ASSERT_GT(speedHeight[0], 40);
  ASSERT_GT(titleHeight[0], 10);
  EXPECT_NEAR(static_cast<double>(speedHeight[1]) / speedHeight[0], 1.25, 0.06);
  EXPECT_NEAR(static_cast<double>(titleHeight[1]) / titleHeight[0], 1.25, 0.1);
}

// The project's bitmap is noted as the drawing of its own set-up: that run keeps
// the file; a bitmap changed since, or another set-up, gets the drawing again.
TEST_F(DrawingTest, TheNotedBitmapIsKeptAndAChangedOneReplacedByTheDrawing) {
  const fs::path bitmap = dir_ / "Q42_MainPicture" / "Q42_MainPicture.bmp";
  const fs::path backgrounds = dir_ / "Q42_MainPicture" / "Backgrounds";
  auto drawingOf = [&](const char* name) {
    return QImage(QString::fromStdString((backgrounds / name).string()))
        .convertToFormat(QImage::Format_RGB32);
  };
  const auto written = fs::last_write_time(bitmap);
  Start({});
  EXPECT_EQ(fs::last_write_time(bitmap), written) << "the noted bitmap was written again";
  EXPECT_EQ(Drawing().convertToFormat(QImage::Format_RGB32), drawingOf("L2_plain_1280.png"));

  {  // One pixel changed by hand: the note no longer holds.
    std::fstream f(bitmap, std::ios::in | std::ios::out | std::ios::binary);
    const auto middle = static_cast<std::streamoff>(fs::file_size(bitmap) / 2);
    f.seekg(middle);
    const char byte = static_cast<char>(f.get());
    f.seekp(middle);
    f.put(static_cast<char>(~byte));
  }
  Start({});
  EXPECT_EQ(Drawing().convertToFormat(QImage::Format_RGB32), drawingOf("L2_plain_1280.png"));

  Start({.detailed = true});
  EXPECT_EQ(Drawing().convertToFormat(QImage::Format_RGB32), drawingOf("L2_detailed_1280.png"));
}

}  // namespace
}  // namespace q42
