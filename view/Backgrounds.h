// The background drawings of a project, one per layout, background and panel
// width, under "<control>\Backgrounds\" as PNG files ("L2_plain_1280.png").
// The control loads one bitmap, "<control>\<control>.bmp"; a run that chooses
// another layout, background or width installs the matching drawing over it.
#pragma once

#include <filesystem>
#include <string>

namespace q42::host {
class Host;
}

namespace q42::view {

// "L2_plain_1280": layout 1 to 4, plain or detailed, the panel width.
std::string BackgroundName(int layout, bool detailed, int width);

// After Create and before Show: writes the drawing that matches the control's
// layout, background and panel width over its bitmap. Only for a scratch copy
// of a project: the project's own bitmap is replaced. A project without
// drawings is left as it is (true); false with the reason in `error` when a
// drawing is there but cannot be read or the bitmap cannot be written.
// A bitmap already noted as the matching drawing (its bytes and the drawing's
// unchanged since) is left as it is.
bool InstallBackground(host::Host& host, std::string& error);

// Whether the control's bitmap is still, byte for byte, a drawing as noted (no
// one put another bitmap there or removed it): a script installs the drawing of
// its set-up only then, so a script about a missing or a hand-made bitmap keeps it.
bool BitmapIsNotedDrawing(host::Host& host);

// Notes in the control's folder (its bitmap "<folder>\<folder>.bmp") that the
// bitmap is the drawing `name`, as it is now, for InstallBackground.
void NoteInstalledBackground(const std::filesystem::path& folder, const std::string& name);

}  // namespace q42::view
