// Every picture the control or the footer can ask for, at every panel width:
// present where the project's resolution finds it, decodable, and of the
// size its picture box needs.
#include <QImage>
#include <QImageReader>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <system_error>

#include "check/Check.h"
#include "check/Ini.h"
#include "control/LayoutChoice.h"
#include "host/Host.h"
#include "host/Models.h"
#include "host/PictureCache.h"
#include "host/ProjectPaths.h"
#include "platform/Fault.h"
#include "view/Backgrounds.h"

namespace q42::check {

namespace {

namespace fs = std::filesystem;

using Size = Pixels;

std::string SizeText(Size s) {
  return std::to_string(s.width) + " x " + std::to_string(s.height);
}

Size ControlSize(host::Host& h) {
  const host::HostOptions& o = h.options();
  return {static_cast<int>(std::lround(h.ControlWidth() / o.twipsPerPixelX)),
          static_cast<int>(std::lround(h.ControlHeight() / o.twipsPerPixelY))};
}

enum class Format {
  Control,  // what the control's picture loader takes: BMP or GIF
  Png,      // a background drawing a run installs
};

enum class Fit {
  Any,      // drawn scaled, or a placeholder of any size
  Exact,    // shown at the top left of its box, clipped: exactly the box
  AtLeast,  // the background: smaller leaves a strip without it
};

// One picture the panel may ask for, and where a fault in it is to be reported.
struct Wanted {
  std::string name;  // project-relative, as the control or the INI file gives it
  std::string file;  // where to report: the picture itself, or the INI entry naming it
  int line = 0;
  std::string use;  // "the symbol of warning 7"
  std::string res;  // the panel width the size belongs to
  Fit fit = Fit::Any;
  Size size{};
  Format format = Format::Control;
};

class Pictures final : public Check {
 public:
  void Run(const Project& p, Findings& out) const override {
    if (p.runs.empty()) return;
    std::vector<Wanted> wanted;
    Findings unused;
    const IniFile ini = ReadIni(p, p.ControlIni(), unused);  // its own faults are the settings check's
    for (const PanelRun& run : p.runs) Collect(p, run, ini, wanted);
    host::PictureCache cache;
    std::set<std::string> done;
    for (const Wanted& w : wanted) {
      if (done.insert(w.name + '\n' + w.file + '\n' + std::to_string(w.line) + '\n' + SizeText(w.size) +
                      '\n' + std::to_string(static_cast<int>(w.fit)))
              .second)
        Verify(p, cache, w, out);
    }
  }

 private:
  static void Collect(const Project& p, const PanelRun& run, const IniFile& ini,
                      std::vector<Wanted>& wanted) {
    host::Host& h = *run.host;
    const auto own = [&](std::string name, std::string use, Fit fit = Fit::Any, Size size = {}) {
      wanted.push_back({name, name, 0, std::move(use), run.res, fit, size});
    };

    own(run.background.empty() ? p.ocxName + "\\" + p.ocxName + ".bmp" : run.background, "the background",
        Fit::AtLeast, ControlSize(h));

    // A project with background drawings has one per layout, background and
    // width; a run installs the one for the project's settings over the bitmap.
    const std::string drawings = p.ocxName + "\\Backgrounds";
    std::error_code ec;
    try {
      if (fs::is_directory(host::ResolveInProject(p.root, drawings), ec)) {
        const std::string name =
            drawings + "\\" +
            view::BackgroundName(LayoutOf(p.mainPictureStatus), p.hinterDetail, run.resolution) + ".png";
        wanted.push_back(
            {name, name, 0, "the background drawing", run.res, Fit::Exact, ControlSize(h), Format::Png});
      }
    } catch (const Fault&) {
      // no such folder the project can name: no drawings
    }

    // The dedicated images show warnings 1, 3 and 4; the six slots every listed warning and 0 for none.
    const Size slot = ElementPixels(h, "WarnungQ42(1)");
    const struct {
      int warning;
      const char* box;
    } dedicated[] = {{1, "NotAus"}, {3, "Vorlaufende"}, {4, "Nachlaufende"}};
    for (int n = 0; n <= 64; ++n) {
      char name[48];
      if (n <= 48)
        std::snprintf(name, sizeof name, "standard\\warn_%02d_%s.bmp", n, run.res.c_str());
      else
        std::snprintf(name, sizeof name, "standard\\warn_%02d_Q42_%s.bmp", n - 48, run.res.c_str());
      Size size = slot;
      for (const auto& d : dedicated) {
        if (d.warning == n) size = ElementPixels(h, d.box);
      }
      own(name, n == 0 ? std::string("the empty slot") : "the symbol of warning " + std::to_string(n),
          Fit::Exact, size);
    }
    own("standard\\empty.gif", "the picture of a dark or empty symbol");

    // Footer keys: key 4 carries start-up's reject picture, the others what the INI file names.
    const auto keys = h.FooterKeys();
    own(keys[4].picture.empty() ? "Standard\\F_Reject_" + run.res + ".gif" : keys[4].picture,
        "the picture of key 4");
    bool navigator = false;
    for (int n : StartMachines(p)) {
      const std::array<bool, 12> enabled = EnabledKeys(ini, n);
      navigator = navigator || !enabled[11];
      for (int k = 1; k <= 11; ++k) {
        const std::string entry = "F" + std::to_string(k);
        const std::string name = ini.Text("Footer", entry);
        if (!enabled[k] || k == 4 || name.empty()) continue;
        const host::ProfileLine* l = ini.Entry("Footer", entry);
        wanted.push_back(
            {name, ini.name, l ? l->line : 0, "the picture of key " + std::to_string(k), run.res});
      }
    }
    if (navigator && p.mitNavi && !p.linienDisplay)
      own("Navigator\\Navigator_" + run.res + ".gif", "the navigator's key picture");
    if (p.linienDisplay) {
      own("Standard\\LineDisplay_" + run.res + ".gif", "the line display's key picture");
      own("Standard\\LineDisplayNotOk_" + run.res + ".gif",
          "the line display's key picture when the line is not OK");
    }
  }

  static void Verify(const Project& p, host::PictureCache& cache, const Wanted& w, Findings& out) {
    // A fault reported at the INI entry names the picture; one reported at the picture need not.
    const std::string what = w.file == w.name ? "" : w.name + ": ";
    fs::path path;
    try {
      path = host::ResolveInProject(p.root, w.name);
    } catch (const Fault& f) {
      out.Problem(w.file, w.line, what + f.description + "; " + w.use + " is not shown");
      return;
    }
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
      out.Problem(w.file, w.line, what + "missing; " + w.use + " is not shown");
      return;
    }
    std::shared_ptr<const QImage> image;
    try {
      if (w.format == Format::Png) {
        QImageReader reader(QString::fromStdString(path.string()), "png");
        auto png = std::make_shared<QImage>(reader.read());
        if (png->isNull()) throw Fault(0, reader.errorString().toStdString());
        image = std::move(png);
      } else {
        image = cache.Load(path);
      }
    } catch (const Fault&) {
      out.Problem(w.file, w.line,
                  what + "does not decode as a " + (w.format == Format::Png ? "PNG" : "BMP or GIF") +
                      " picture; " + w.use + " is not shown");
      return;
    }
    const Size got{image->width(), image->height()};
    const bool wrong = (w.fit == Fit::Exact && (got.width != w.size.width || got.height != w.size.height)) ||
                       (w.fit == Fit::AtLeast && (got.width < w.size.width || got.height < w.size.height));
    if (wrong) {
      out.Problem(w.file, w.line,
                  what + "is " + SizeText(got) + " pixels; at " + w.res + " " + w.use + " needs " +
                      (w.fit == Fit::AtLeast ? "at least " : "") + SizeText(w.size));
    }
  }
};

}  // namespace

std::unique_ptr<Check> PicturesCheck() {
  return std::make_unique<Pictures>();
}

}  // namespace q42::check
