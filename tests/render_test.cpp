// The renderer on offscreen images of the bundled project: element colours in
// every layout, flashing, texts, warning symbols, right-to-left text, footer
// key colours, picture sizes, partial repaints and PNG files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>
#include <QTimeZone>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "control/MainPicture.h"
#include "host/Host.h"
#include "host/Models.h"
#include "host/TextTables.h"
#include "tests/BundledProject.h"
#include "view/Panel.h"
#include "view/Renderer.h"

namespace q42 {
namespace {

namespace fs = std::filesystem;
using host::Host;
using view::Renderer;

// What the picture's colour values mean: 0x00BBGGRR, red in the low byte.
QColor Bgr(int32_t c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

QPoint Centre(const host::Model& m) {
  return QPoint(static_cast<int>((m.left() + m.width() / 2) / 15),
                static_cast<int>((m.top() + m.height() / 2) / 15));
}

QRect PixelRect(const host::Model& m) {
  return QRect(static_cast<int>(m.left() / 15), static_cast<int>(m.top() / 15),
               static_cast<int>(m.width() / 15), static_cast<int>(m.height() / 15));
}

bool Contains(const host::Model& m, QPoint p) {
  return PixelRect(m).contains(p);
}

// A scratch copy of the bundled project with the picture settings a test asks for.
class RenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { view::EnsureGuiApplication(); }
  static void TearDownTestSuite() { view::ReleaseGuiApplication(); }

  void SetUp() override {
    copy_.emplace("q42-render");
    dir_ = copy_->dir();
  }
  void TearDown() override { copy_.reset(); }

  bool HasPictures() const { return fs::is_directory(dir_ / "standard"); }

  struct Settings {
    int status = 1;
    bool detailed = false;
    std::string language = "de";
    int resolution = 1280;
  };

  std::unique_ptr<Host> Shown(const Settings& s) {
    std::ofstream(dir_ / "Parameter" / "Program.ini", std::ios::trunc)
        << "[Project]\nNumberOfRejects=48\n\n[Machine1]\nMainPictureStatus=" << s.status << "\n";
    host::HostOptions o;
    o.project = dir_;
    o.language = s.language;
    auto h = std::make_unique<Host>(o);
    h->SetVariable("Ch-1.param_client<.hinter_detail>", Variant::Bool(s.detailed));
    h->SetVariable("Ch-1.param_client<.arabisch>",
                   Variant::Bool(host::TextTable::Load(dir_, s.language).RightToLeft()));
    h->SetVariable("parameter<.aufloesung>", Variant::Int(static_cast<int16_t>(s.resolution)));
    h->Create();
    h->Show();
    return h;
  }

  std::optional<testing::BundledCopy> copy_;
  fs::path dir_;
};

const host::Model& Find(const Host& h, const char* name) {
  const host::Model* m = h.Site()->Find(name);
  EXPECT_NE(m, nullptr) << name;
  return *m;
}

// The colour the picture shows at `p` by the fills alone: the last visible fill
// there in design order. Nothing when another drawn element covers the point.
std::optional<int32_t> TopFill(const Host& h, QPoint p) {
  std::optional<int32_t> colour;
  for (const auto& m : h.Site()->models()) {
    if (!m->drawn() || !m->visible() || !Contains(*m, p)) continue;
    if (m->kind() != ElementKind::Fill) return std::nullopt;
    colour = static_cast<const host::FillModel&>(*m).fillColor();
  }
  return colour;
}

TEST_F(RenderTest, MachineElementsShowTheirFillColourInEveryLayoutAndBackground) {
  for (int status : {2, 0, 8, 4}) {  // layouts L1, L2, L3, L4
    for (bool detailed : {true, false}) {
      SCOPED_TRACE("MainPictureStatus " + std::to_string(status) + (detailed ? " detailed" : " plain"));
      auto h = Shown({.status = status, .detailed = detailed});
      Renderer r(*h);
      const QImage& image = r.Render();
      int checked = 0;
      for (const auto& m : h->Site()->models()) {
        if (m->kind() != ElementKind::Fill || !m->visible()) continue;
        const QPoint c = Centre(*m);
        const std::optional<int32_t> expected = TopFill(*h, c);
        if (!expected || !image.rect().contains(c)) continue;
        EXPECT_EQ(image.pixelColor(c), Bgr(*expected)) << m->name();
        ++checked;
      }
      EXPECT_GE(checked, 3);  // in L4 the good-pack count stands over the tower
    }
  }
}

TEST_F(RenderTest, HiddenElementsAreNotDrawn) {
  auto h = Shown({.status = 0});  // L2 without the labels
  Renderer r(*h);
  const QImage& image = r.Render();
  for (const char* name : {"Etikette(1)", "Etikette(2)", "PseudoFill"}) {
    const auto& m = static_cast<const host::FillModel&>(Find(*h, name));
    ASSERT_FALSE(m.visible());
    const QPoint c = Centre(m);
    if (TopFill(*h, c) || m.fillColor() == 0) continue;
    EXPECT_NE(image.pixelColor(c), Bgr(m.fillColor())) << name;
  }
}

TEST_F(RenderTest, FlashEventShowsTheFlashColoursAndTheNextOneTheNormalColours) {
  auto h = Shown({.status = 1});  // L2 plain, labels shown
  Renderer r(*h);
  r.Render();
  const MainPicture& c = *h->Control();
  struct Pair {
    const char* name;
    int32_t flash, normal;
  };
  const Pair pairs[] = {
      {"FolieLi", c.FolieBlinkFarbe, c.FolieFarbe},
      {"FolieRe", c.FolieBlinkFarbe, c.FolieFarbe},
      {"Faden", c.FadenBlinkFarbe, c.FadenFarbe},
      {"Zuschnitt(1)", c.Zuschnitt1BlinkFarbe, c.Zuschnitt1Farbe},
      {"Zuschnitt(2)", c.Zuschnitt2BlinkFarbe, c.Zuschnitt2Farbe},
      {"AuswurfStapelturm", c.AuswurfBlinkFarbe, c.AuswurfFarbe},
      {"Etikette(1)", c.Etikette1BlinkFarbe, c.Etikette1Farbe},
      {"Etikette(2)", c.Etikette2BlinkFarbe, c.Etikette2Farbe},
  };
  h->SetVariable("Ch1.Q42_T_warnung<.mQ42_warn_05>", Variant::Int(0x7F));  // every element's bit
  for (int16_t state : {0, 1}) {
    SCOPED_TRACE("blink " + std::to_string(state));
    h->Blink(state);
    const QImage& image = r.Render();
    EXPECT_NE(r.lastPainted(), QRegion(image.rect())) << "a blink repaints the changed elements only";
    for (const Pair& p : pairs) {
      EXPECT_EQ(image.pixelColor(Centre(Find(*h, p.name))), Bgr(state == 0 ? p.flash : p.normal)) << p.name;
    }
  }
}

// Pixels of `colour` (near enough, for antialiased edges) inside `box`, and where they lie.
struct Ink {
  int count = 0;
  int minX = INT32_MAX, maxX = INT32_MIN;
};
Ink InkIn(const QImage& image, const QRect& box, const QColor& background) {
  Ink ink;
  const QRect area = box & image.rect();
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
              std::abs(c.blue() - background.blue()) <
          90) {
        continue;
      }
      ++ink.count;
      ink.minX = std::min(ink.minX, x);
      ink.maxX = std::max(ink.maxX, x);
    }
  }
  return ink;
}

TEST_F(RenderTest, SpeedLabelShowsItsCaptionRightAligned) {
  auto h = Shown({.status = 1});
  Renderer r(*h);
  const auto& label = Find(*h, "Drehzahl_Q42");
  const QRect box = PixelRect(label);
  const QImage before = r.Render().copy(box);
  h->SetVariable("Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>", Variant::Int(245));
  ASSERT_EQ(static_cast<const host::LabelModel&>(label).caption(), "245");
  const QImage& image = r.Render();
  EXPECT_NE(image.copy(box), before);
  // White digits over the dark picture, in the right half: the label is right-aligned in L2.
  // (Its top rows hold the frame of the speed's window, clear of the warning text line.)
  const Ink ink = InkIn(image, box.adjusted(0, box.height() / 8, 0, 0), QColor(0, 0, 0));
  EXPECT_GT(ink.count, 300);
  EXPECT_LT(box.right() - ink.maxX, ink.minX - box.left());
  EXPECT_LT(box.right() - ink.maxX, box.width() / 10);
}

TEST_F(RenderTest, WarningSymbolAppearsInSlotOne) {
  if (!HasPictures()) GTEST_SKIP() << "the bundled project's pictures are not assembled";
  auto h = Shown({.status = 1});
  Renderer r(*h);
  const QRect slot = PixelRect(Find(*h, "WarnungQ42(1)"));
  const QImage empty = r.Render().copy(slot);
  h->SetVariable("Ch1.Q42_T_warnung<.mQ42_warn_02>", Variant::Int(1));  // bit 0 of word 2: warning 17
  ASSERT_EQ(h->Control()->SymbolIst(1), 17);
  const QImage shown = r.Render().copy(slot);
  int differing = 0;
  for (int y = 0; y < slot.height(); ++y) {
    for (int x = 0; x < slot.width(); ++x) differing += shown.pixel(x, y) != empty.pixel(x, y);
  }
  EXPECT_GT(differing, slot.width() * slot.height() / 20);
}

TEST_F(RenderTest, TitleSitsAtTheLeadingEdgeOfItsLanguage) {
  struct Case {
    const char* language;
    bool right;
  };
  for (const Case& c : {Case{"ar", true}, Case{"de", false}}) {
    SCOPED_TRACE(c.language);
    auto h = Shown({.status = 1, .language = c.language});
    Renderer r(*h);
    const auto& title = static_cast<const host::IndexModel&>(Find(*h, "Überschrift"));
    EXPECT_EQ(title.alignment(), c.right ? 3 : 0);
    const QRect box = PixelRect(title);
    const Ink ink = InkIn(r.Render(), box, Bgr(title.textBackColor()));
    ASSERT_GT(ink.count, 200);
    const int leftMargin = ink.minX - box.left(), rightMargin = box.right() - ink.maxX;
    if (c.right) {
      EXPECT_LT(rightMargin, 12);
      EXPECT_GT(leftMargin, box.width() / 3);
    } else {
      EXPECT_LT(leftMargin, 12);
      EXPECT_GT(rightMargin, box.width() / 3);
    }
  }
}

TEST(NumbersLeftToRight, EachNumberOfARightToLeftTextIsItsOwnLeftToRightRun) {
  const QString lri = QChar(0x2066), pdi = QChar(0x2069);
  struct Case {
    QString text, isolated;
  };
  const Case cases[] = {
      {"-32768", lri + "-32768" + pdi},
      {"-2147483648", lri + "-2147483648" + pdi},
      {"37.5", lri + "37.5" + pdi},
      {QString::fromUtf8("منذ 14:03:12"), QString::fromUtf8("منذ ") + lri + "14:03:12" + pdi},
      {QString::fromUtf8("−5 و 7"),
       lri + QString::fromUtf8("−5") + pdi + QString::fromUtf8(" و ") + lri + "7" + pdi},
      {"a-b", "a-b"},                   // a dash between words is no sign
      {"12.", lri + "12" + pdi + "."},  // the full stop ends the sentence, not the number
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(view::NumbersLeftToRight(c.text), c.isolated) << c.text.toStdString();
}

TEST(HeaderClock, TheDateFollowsTheLanguageAndTheTimeIsOnA24HourClock) {
  const QDateTime at(QDate(2024, 12, 31), QTime(14, 3, 12), QTimeZone::utc());
  const struct {
    const char* language;
    const char* date;
  } cases[] = {{"de", "31.12.2024"}, {"en", "31 Dec 2024"}, {"ar", "31/12/2024"}, {"fr", "2024-12-31"}};
  for (const auto& c : cases) {
    const auto [date, time] = view::HeaderClock(at, c.language);
    EXPECT_EQ(date.toStdString(), c.date) << c.language;
    EXPECT_EQ(time.toStdString(), "14:03:12") << c.language;
  }
}

TEST_F(RenderTest, TheHeaderShowsTheDateOfThePanelsLanguage) {
  QImage header[2];
  for (int i = 0; i < 2; ++i) {
    auto h = Shown({.status = 1, .language = i == 0 ? "de" : "en"});
    Renderer r(*h);
    header[i] = r.Render().copy(PixelRect(Find(*h, "Header")));
  }
  EXPECT_NE(header[0], header[1]) << "the English panel shows the German date";
}

TEST_F(RenderTest, ANegativeNumberKeepsItsLeadingMinusInARightToLeftText) {
  // The title holds a negative number; read right to left (Arabic, alignment 3) it
  // must show the same ink as the same text read left to right at the right edge.
  std::ofstream(dir_ / "Languages" / "ar.txt", std::ios::app) << "@Test.number\t-32768\n";
  std::ofstream(dir_ / "Languages" / "de.txt", std::ios::app) << "@Test.number\t-32768\n";
  QImage shown[2];
  for (int i = 0; i < 2; ++i) {
    const char* language = i == 0 ? "ar" : "de";
    SCOPED_TRACE(language);
    auto h = Shown({.status = 1, .language = language});
    auto& title = static_cast<host::IndexModel&>(const_cast<host::Model&>(Find(*h, "Überschrift")));
    title.SetTextKey("@Test.number");
    title.SetAlignment(i == 0 ? 3 : 1);  // right to left at its leading edge; left to right at the right
    ASSERT_EQ(title.text(), "-32768");
    Renderer r(*h);
    shown[i] = r.Render().copy(PixelRect(title));
  }
  const Ink ink = InkIn(shown[1], shown[1].rect(), QColor(0, 0, 0));
  ASSERT_GT(ink.count, 100);
  EXPECT_EQ(shown[0], shown[1]);
}

TEST_F(RenderTest, RejectKeyTurnsYellowWhileAnEjectionWordIsSet) {
  auto h = Shown({.status = 1});
  Renderer r(*h);
  h->Tick();
  const QRect key = r.KeyRect(4);
  ASSERT_FALSE(key.isEmpty());
  const QPoint face(key.left() + 5, key.center().y());
  EXPECT_EQ(r.Render().pixelColor(face), QColor(192, 192, 192));
  h->SetVariable("Ch1.Q42_T_auswurf<.mQ42_ausw_statt_1>", Variant::Int(1));
  h->Tick();
  EXPECT_EQ(r.Render().pixelColor(face), QColor(255, 255, 0));
}

// A key is pressed, on the panel as from a browser, only where one is drawn and
// only while it is available.
TEST_F(RenderTest, OnlyAnAvailableKeyCanBePressed) {
  auto h = Shown({});
  Renderer r(*h);
  r.Render();
  Footer& footer = *h->Control()->Fußzeile;
  footer.SetKeyActive(3, false);
  footer.SetKeyActive(4, true);
  EXPECT_EQ(AvailableKeyAt(*h, r, r.KeyRect(4).center()), 4);
  EXPECT_EQ(AvailableKeyAt(*h, r, r.KeyRect(3).center()), 0);
  EXPECT_EQ(AvailableKeyAt(*h, r, QPoint(0, 0)), 0);  // the header, no key
}

TEST_F(RenderTest, PictureHasTheControlsSizeForEachPanel) {
  struct Case {
    int resolution;
    QSize size;
  };
  for (const Case& c : {Case{1280, {1280, 1024}}, Case{1024, {1024, 768}}, Case{800, {800, 600}}}) {
    SCOPED_TRACE(c.resolution);
    auto h = Shown({.resolution = c.resolution});
    Renderer r(*h);
    EXPECT_EQ(r.Render().size(), c.size);
  }
}

// An opaque 24-bit background is copied as it is, a 32-bit one with alpha is
// blended over the control's colour: the same picture gives the same frame
// either way, whether it is the panel's size, smaller or larger.
TEST_F(RenderTest, ABackgroundGivesTheSameFrameOpaqueOrWithAlpha) {
  if (!HasPictures()) GTEST_SKIP() << "pictures not generated";
  const fs::path bitmap = dir_ / "Q42_MainPicture" / "Q42_MainPicture.bmp";
  for (const QSize size : {QSize(1280, 1024), QSize(640, 480), QSize(1400, 1100)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    QImage picture(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
      for (int x = 0; x < size.width(); ++x) picture.setPixel(x, y, qRgb(x % 251, y % 241, (x + y) % 239));
    QImage frames[2];
    for (int alpha = 0; alpha < 2; ++alpha) {
      ASSERT_TRUE((alpha ? picture : picture.convertToFormat(QImage::Format_RGB888))
                      .save(QString::fromStdString(bitmap.string()), "BMP"));
      auto h = Shown({});
      frames[alpha] = Renderer(*h).RenderFull().copy();
    }
    EXPECT_EQ(frames[0], frames[1]);
  }
}

TEST_F(RenderTest, PartialRepaintsEndInTheSamePictureAsAFullPaint) {
  auto h = Shown({.status = 3});  // L1 with labels
  Renderer partial(*h);
  partial.Render();
  h->SetVariable("Ch1.Q42_T_zyk_allge<.mQ42_p_gut>", Variant::Long(12345));
  h->SetVariable("Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>", Variant::Int(300));
  partial.Render();
  h->SetVariable("Ch1.Q42_T_warnung<.mQ42_warn_05>", Variant::Int(0x19));
  h->SetVariable("Ch1.Q42_T_warnung<.mQ42_warn_01>", Variant::Int(0x0F));
  h->SetVariable("Ch1.Q42_T_warnung<.mQ42_warn_06>", Variant::Int(3));
  h->SetVariable("Ch1.Q42_T_auswurf<.mQ42_ausw_statt_2>", Variant::Int(5));
  h->Advance(2600);  // ticks, blinks and the header clock
  h->HeaderAbsent();
  partial.SetPressedKey(6);
  const QImage& painted = partial.Render();
  EXPECT_GT(partial.partialPaints(), 0u);
  EXPECT_EQ(partial.fullPaints(), 1u);

  Renderer full(*h);
  full.SetPressedKey(6);
  EXPECT_EQ(painted, full.RenderFull());
}

// The header is painted again whole for its clock's next second; what the
// renderer reports (to a browser, the window, the PNG encoder) is only around
// the digits that changed, and every pixel that changed.
TEST_F(RenderTest, APartialPaintReportsThePixelsThatChangedNotAllItPainted) {
  auto h = Shown({.status = 1});
  Renderer r(*h);
  const QImage before = r.Render().copy();
  h->Advance(1000);
  const QImage& after = r.Render();
  const QRegion reported = r.lastPainted();
  const host::Model& header = *h->Site()->header();
  const QRect headerPixels(0, 0, static_cast<int>(header.width() / 15),
                           static_cast<int>(header.height() / 15));
  int differing = 0;
  for (int y = 0; y < after.height(); ++y) {
    for (int x = 0; x < after.width(); ++x) {
      if (after.pixel(x, y) == before.pixel(x, y)) continue;
      ++differing;
      ASSERT_TRUE(reported.contains(QPoint(x, y))) << x << "," << y << " changed and was not reported";
    }
  }
  ASSERT_GT(differing, 0) << "the clock's second did not change the picture";
  int64_t area = 0;
  for (const QRect& b : reported) area += int64_t{b.width()} * b.height();
  EXPECT_LT(area * 4, int64_t{headerPixels.width()} * headerPixels.height())
      << "the whole header was reported for its clock's digits";
}

TEST_F(RenderTest, OddValuesPaintWithoutHarm) {
  {
    host::HostOptions o;
    o.project = dir_;
    Host before(o);  // not created: no control, no elements
    Renderer r(before);
    EXPECT_EQ(r.Render().size(), QSize(1, 1));
    EXPECT_EQ(r.KeyAt(QPoint(0, 0)), 0);
  }
  auto h = Shown({});
  MainPicture& c = *h->Control();
  c.Drehzahl_Q42->SetFontSize(1e30f);
  c.Drehzahl_Q42->SetCaption(std::string(2000, '8'));
  c.Faden->SetShapeSettingA(-32768);
  c.Faden->SetShapeSettingB(32767);
  c.Faden->SetFillColor(0x00FF00);
  Renderer r(*h);
  const QImage& image = r.Render();
  EXPECT_EQ(image.size(), QSize(1280, 1024));
  // Out-of-range shape settings are kept to a block: the centre shows the colour.
  EXPECT_EQ(image.pixelColor(Centre(Find(*h, "Faden"))), QColor(0, 255, 0));
}

TEST_F(RenderTest, PngIsWrittenWholeOrNotAtAll) {
  auto h = Shown({});
  Renderer r(*h);
  const QImage& image = r.Render();
  std::string error;
  const fs::path file = dir_ / "picture.png";
  ASSERT_TRUE(view::WritePng(image, file, error)) << error;
  QImage back(QString::fromStdString(file.string()));
  EXPECT_EQ(back.size(), image.size());
  EXPECT_EQ(back.convertToFormat(image.format()), image);

  const fs::path nowhere = dir_ / "no such folder" / "picture.png";
  EXPECT_FALSE(view::WritePng(image, nowhere, error));
  EXPECT_NE(error.find("no such folder"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(nowhere.parent_path()));
  EXPECT_FALSE(view::WritePng(QImage(), file, error));
}

// The encoder's own output, read back by another decoder (Qt's), gives the very pixels: opaque
// frames as RGB, pictures with an alpha channel as RGBA, other formats converted first.
TEST_F(RenderTest, PngReadsBackAsTheSamePixels) {
  auto pattern = [](QImage image) {
    uint32_t seed = 12345;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        seed = seed * 1103515245u + 12345u;
        // Flat runs, edges and noise, so every filter and match length is exercised.
        const uint32_t v = (x / 7 + y / 5) % 3 == 0 ? 0x80402010u : seed;
        image.setPixel(x, y, v | (image.hasAlphaChannel() ? 0 : 0xFF000000u));
      }
    return image;
  };
  // Rows of one colour, or (`step`) runs of a colour as long as the row's number, so runs
  // end at every remainder of the longest match and some rows equal the one above.
  auto flat = [](QImage image, int step) {
    for (int y = 0; y < image.height(); ++y) {
      const int run = 1 + (y / 2) * step * 3;
      for (int x = 0; x < image.width(); ++x) {
        const uint32_t v = step == 0
                               ? 0xFF223344u
                               : ((x / run) % 2 ? 0xFF000000u : 0xFF0A0B0Cu + static_cast<uint32_t>(y % 4));
        image.setPixel(x, y, v);
      }
    }
    return image;
  };
  struct Case {
    const char* what;
    QImage image;
  } cases[] = {
      {"opaque", pattern(QImage(300, 200, QImage::Format_RGB32))},
      {"alpha", pattern(QImage(64, 48, QImage::Format_ARGB32))},
      {"premultiplied",
       pattern(QImage(64, 48, QImage::Format_ARGB32)).convertToFormat(QImage::Format_ARGB32_Premultiplied)},
      {"24-bit", pattern(QImage(33, 17, QImage::Format_RGB32)).convertToFormat(QImage::Format_RGB888)},
      {"one pixel", pattern(QImage(1, 1, QImage::Format_RGB32))},
      {"one column", pattern(QImage(1, 1000, QImage::Format_RGB32))},
      {"flat", flat(QImage(1280, 64, QImage::Format_RGB32), 0)},
      {"runs of every length", flat(QImage(877, 300, QImage::Format_RGB32), 1)},
      {"runs of every length, alpha", flat(QImage(301, 90, QImage::Format_ARGB32), 1)},
  };
  for (const Case& c : cases) {
    std::string png, error;
    ASSERT_TRUE(view::EncodePng(c.image, png, error)) << c.what << ": " << error;
    QImage back;
    ASSERT_TRUE(
        back.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG"))
        << c.what;
    EXPECT_EQ(back.hasAlphaChannel(), c.image.hasAlphaChannel()) << c.what;
    EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32), c.image.convertToFormat(QImage::Format_ARGB32))
        << c.what;
  }
}

// One encoder, frame after frame: only the bands a change touches (and the band below, when
// the change reaches its row above) are encoded again, and every file reads back as its frame.
TEST_F(RenderTest, PngBandsOutsideTheChangeAreReusedAndTheFileIsTheNewFrame) {
  QImage frame(300, 200, QImage::Format_RGB32);
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x)
      frame.setPixel(x, y, 0xFF000000u | static_cast<uint32_t>((x / 9 + y / 4) % 5) * 0x203040u);
  view::PngEncoder encoder;
  std::string png, error;
  ASSERT_TRUE(encoder.Encode(frame, QRegion(frame.rect()), png, error)) << error;
  const uint64_t bands = encoder.bandsEncoded();
  ASSERT_EQ(bands, 7u);  // 200 rows in bands of 32
  struct Case {
    const char* what;
    QRect change;
    uint64_t encoded;
  } cases[] = {
      {"nothing", QRect(), 0},
      {"the first row", QRect(5, 0, 10, 1), 1},
      {"inside one band", QRect(40, 100, 30, 11), 1},
      {"a band's last row: the band below reads it", QRect(0, 31, 300, 1), 2},
      {"a band's first row", QRect(0, 32, 3, 1), 1},
      {"the last row", QRect(299, 199, 1, 1), 1},
      {"across three bands", QRect(10, 50, 5, 60), 3},
  };
  uint32_t colour = 0xFF102030u;
  for (const Case& c : cases) {
    colour += 0x050301u;
    if (!c.change.isEmpty()) {
      QPainter p(&frame);
      p.fillRect(c.change, QColor::fromRgb(colour));
    }
    const uint64_t before = encoder.bandsEncoded();
    ASSERT_TRUE(encoder.Encode(frame, QRegion(c.change), png, error)) << c.what << ": " << error;
    EXPECT_EQ(encoder.bandsEncoded() - before, c.encoded) << c.what;
    QImage back;
    ASSERT_TRUE(
        back.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG"))
        << c.what;
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), frame) << c.what;
  }
  // Another size: everything again.
  const QImage other = frame.copy(0, 0, 300, 100);
  const uint64_t before = encoder.bandsEncoded();
  ASSERT_TRUE(encoder.Encode(other, QRegion(), png, error)) << error;
  EXPECT_EQ(encoder.bandsEncoded() - before, 4u);
  QImage back;
  ASSERT_TRUE(
      back.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG"));
  EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), other);
}

}  // namespace
}  // namespace q42
