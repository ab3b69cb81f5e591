// genpictures OUTDIR: draws every picture of the bundled HMI project into the
// assembled project folder, so the repository holds no binary pictures.
// The output is the same, byte for byte, on every run.
#include <CLI/CLI.hpp>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "platform/Fault.h"
#include "tools/genpictures/Drawing.h"

int main(int argc, char** argv) {
  CLI::App cli{
      "Draws the pictures of the bundled HMI project: warning symbols, footer key pictures and the\n"
      "main picture's background drawings (one per layout, background and panel width, placed by running\n"
      "the control on the project), for the panels 1280, 1024 and 800 pixels wide."};
  std::string out;
  cli.add_option("OUTDIR", out, "the assembled project folder; pictures go into its subfolders")->required();
  CLI11_PARSE(cli, argc, argv);

  // Headless by nature; Qt only needs its fonts here.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::optional<QTemporaryDir> runtime;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    runtime.emplace();  // mode 700, as Qt wants it
    if (runtime->isValid()) qputenv("XDG_RUNTIME_DIR", runtime->path().toLocal8Bit());
  }
  int qtArgc = 1;
  QGuiApplication app(qtArgc, argv);

  try {
    const std::filesystem::path project(out);
    std::filesystem::create_directories(project);
    genpictures::WriteWarningSymbols(project);
    genpictures::WriteKeyPictures(project);
    genpictures::WriteBackground(project);
  } catch (const q42::Fault& fault) {
    std::cerr << "genpictures: " << fault.description << " (" << fault.number << ")\n";
    return EXIT_FAILURE;
  } catch (const std::filesystem::filesystem_error& error) {
    std::cerr << "genpictures: " << error.what() << "\n";
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
