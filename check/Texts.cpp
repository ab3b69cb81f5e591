// The language texts of the picture: every key the picture can show, in every
// language, and whether each text fits its element on one line, measured in
// the font the picture draws it in.
#include <QString>
#include <cmath>
#include <fstream>
#include <iterator>

#include "check/Check.h"
#include "host/Host.h"
#include "host/Models.h"
#include "host/TextTables.h"
#include "view/Renderer.h"

namespace q42::check {

namespace {

namespace fs = std::filesystem;

// The line of the first entry of `key` in a language file (the one the table keeps); 0 for none.
int KeyLine(const fs::path& file, const std::string& key) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (n == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '\t')
      return n;
  }
  return 0;
}

// Text elements of one width and the keys they can show.
struct Shown {
  std::vector<std::string> elements;
  std::vector<std::string> keys;
};

std::vector<Shown> TextElements(host::Host& h) {
  const auto designKey = [&](const char* element) {
    const auto* m = dynamic_cast<const host::IndexModel*>(h.Site()->Find(element));
    return m ? m->textKey() : std::string();
  };
  // The two warning lines show the highest pending text warnings, 81 to 96.
  std::vector<std::string> warnings{designKey("WarnungTextQ42(1)")};
  for (int n = 81; n <= 96; ++n) warnings.push_back("@Warnings.Q42." + std::to_string(n));
  return {{{"Überschrift"}, {designKey("Überschrift")}},
          {{"EinheitUProMin"}, {designKey("EinheitUProMin")}},
          {{"WarnungTextQ42(1)", "WarnungTextQ42(2)"}, warnings}};
}

class Texts final : public Check {
 public:
  void Run(const Project& p, Findings& out) const override {
    if (p.languages.empty()) {
      out.Problem("Languages", 0, "no language file; every text of the picture shows its key");
      return;
    }
    if (p.runs.empty()) return;
    const std::vector<Shown> elements = TextElements(*p.runs.front().host);
    for (const std::string& code : p.languages) {
      const host::TextTable table = host::TextTable::Load(p.root, code);
      const std::string file = "Languages\\" + code + ".txt";
      const fs::path path = p.root / "Languages" / (code + ".txt");
      for (const Shown& shown : elements) {
        for (const std::string& key : shown.keys) {
          if (key.empty()) continue;
          if (!table.Has(key)) {
            out.Problem(file, 0, "no text for \"" + key + "\"; the picture shows the key itself");
            continue;
          }
          for (const PanelRun& run : p.runs)
            Measure(run, shown.elements, key, table.Text(key), file, path, out);
        }
      }
    }
  }

 private:
  // One finding for all the elements a text does not fit, with the figures of the first.
  static void Measure(const PanelRun& run, const std::vector<std::string>& elements, const std::string& key,
                      const std::string& text, const std::string& file, const fs::path& path, Findings& out) {
    std::string failing, figures;
    for (const std::string& element : elements) {
      const auto* m = dynamic_cast<const host::IndexModel*>(run.host->Site()->Find(element));
      if (!m) continue;
      const Pixels box = ElementPixels(*run.host, element);
      const view::IndexLine line =
          view::MeasureIndexLine(*m, box.width, box.height, text, run.host->options().twipsPerPixelY);
      if (line.advance <= line.room) continue;
      failing += (failing.empty() ? "" : " and ") + element;
      if (figures.empty()) {
        figures = std::to_string(line.advance) + " pixels wide in " +
                  (m->fontClass().empty() ? std::string("its font") : m->fontClass()) + ", the element has " +
                  std::to_string(line.room);
      }
    }
    if (failing.empty()) return;
    out.Problem(file, KeyLine(path, key),
                "\"" + key + "\" does not fit " + failing + " at " + run.res + ": the text is " + figures);
  }
};

}  // namespace

std::unique_ptr<Check> TextsCheck() {
  return std::make_unique<Texts>();
}

}  // namespace q42::check
