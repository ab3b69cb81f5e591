/*
 * Starts Qt for a run and decides whether it gets a window. Offscreen is added as the last
 * platform to try, so Qt falls back to it instead of aborting. A message handler installed only
 * during startup keeps the first platform complaint as the reason handed back.
 */
#include "app/Display.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QString>
#include <QtGlobal>

#include "view/Renderer.h"

namespace q42::app {

namespace {

// What the platform plugins said while the application was made; shown only
// when no window could be had.
QString pluginReport;
QtMessageHandler previousHandler = nullptr;

// Platform messages are held back, the first one kept; others pass through. The handler is still
// null if a message arrives before the first install returns.
void Collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  const QByteArray category = context.category ? QByteArray(context.category) : QByteArray();
  if (category.startsWith("qt.qpa")) {
    if (pluginReport.isEmpty()) pluginReport = text;
    return;
  }
  if (previousHandler) previousHandler(type, context, text);
}

}  // namespace

bool StartGui(bool window, std::string& why) {
  if (!window) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    view::EnsureGuiApplication(true);
    return false;
  }
  QByteArray platforms = qgetenv("QT_QPA_PLATFORM");
  const bool askedOffscreen = platforms.split(';').contains("offscreen");
  if (!askedOffscreen) {
    if (platforms.isEmpty())
      platforms = qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "xcb" : "wayland;xcb";
    qputenv("QT_QPA_PLATFORM", platforms + ";offscreen");
  }
  pluginReport.clear();
  previousHandler = qInstallMessageHandler(Collect);
  view::EnsureGuiApplication(false);
  qInstallMessageHandler(previousHandler);
  // Offscreen counts as success when the caller's environment asked for it.
  if (askedOffscreen || QGuiApplication::platformName() != QLatin1String("offscreen")) return true;
  why = pluginReport.isEmpty() ? std::string("no display platform could be used")
                               : pluginReport.trimmed().toStdString();
  return false;
}

}  // namespace q42::app
