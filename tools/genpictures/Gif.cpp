/*
 * Turns a QImage into a palette GIF with at most one transparent index. WriteGif splits the
 * picture into an opaque copy for colour reduction and a mask of clear pixels, extends the reduced
 * colour table when the mask needs it, and sends header, control block and rows through giflib.
 * The mask is used again while the rows go out. Failures leave as q42::Fault, and GifCloser closes
 * the file on those early exits.
 */
#include "tools/genpictures/Gif.h"

#include <gif_lib.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Fault.h"

namespace genpictures {

namespace {

// GifErrorString returns null for a code it does not know, hence the fallback text.
q42::Fault GifFault(const std::filesystem::path& path, int error) {
  const char* text = GifErrorString(error);
  return q42::Fault(q42::kInternalError,
                    "Cannot write " + path.string() + ": " + (text != nullptr ? text : "giflib error"),
                    "genpictures");
}

// Closes the file when an exception unwinds WriteGif; the close error is dropped because another
// fault is already on its way.
struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    EGifCloseFile(gif, &error);
  }
};

}  // namespace

void WriteGif(const QImage& image, const std::filesystem::path& path, QColor matte) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  const int width = argb.width();
  const int height = argb.height();
  const QRgb matteRgb = matte.rgb();

  // An opaque copy for the quantizer (soft edges blended over the matte) and a
  // mask of the pixels that are to be transparent.
  QImage opaque(width, height, QImage::Format_RGB32);
  std::vector<bool> clear(static_cast<size_t>(width) * height, false);
  for (int y = 0; y < height; ++y) {
    const QRgb* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    QRgb* out = reinterpret_cast<QRgb*>(opaque.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const int a = qAlpha(in[x]);
      if (a < 128) {
        clear[static_cast<size_t>(y) * width + x] = true;
        out[x] = matteRgb;
        continue;
      }
      // Weighted mean rounded to nearest: alpha 128, colour 0 over matte 192 gives (0 + 192 * 127
      // + 127) / 255 = 96, and alpha 255 returns the colour unchanged.
      auto mix = [a](int c, int m) { return (c * a + m * (255 - a) + 127) / 255; };
      out[x] = qRgb(mix(qRed(in[x]), qRed(matteRgb)), mix(qGreen(in[x]), qGreen(matteRgb)),
                    mix(qBlue(in[x]), qBlue(matteRgb)));
    }
  }

  // Up to 256 colours give an exact table; more fall back to Qt's colour cube
  // without noise from dithering.
  QImage indexed = opaque.convertToFormat(QImage::Format_Indexed8, Qt::AvoidDither | Qt::ThresholdDither);
  QList<QRgb> table = indexed.colorTable();
  int transparent = -1;
  // One clear pixel is enough to reserve the index just past the table: with 12 colours it is 12.
  for (bool c : clear) {
    if (c) {
      transparent = static_cast<int>(table.size());
      break;
    }
  }
  if (transparent >= 256) {
    throw q42::Fault(q42::kInternalError,
                     "No room for a transparent colour in " + path.string() + ": draw it with fewer colours",
                     "genpictures");
  }
  if (transparent >= 0) table.push_back(matteRgb);

  // giflib accepts only colour maps whose size is a power of two: 6 entries give 3 bits and 8
  // slots, the last two staying black.
  int bits = 1;
  while ((1 << bits) < table.size()) ++bits;
  std::vector<GifColorType> colours(static_cast<size_t>(1) << bits, GifColorType{0, 0, 0});
  for (qsizetype i = 0; i < table.size(); ++i) {
    colours[i] =
        GifColorType{static_cast<GifByteType>(qRed(table[i])), static_cast<GifByteType>(qGreen(table[i])),
                     static_cast<GifByteType>(qBlue(table[i]))};
  }
  std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> map(
      GifMakeMapObject(static_cast<int>(colours.size()), colours.data()), GifFreeMapObject);
  if (!map) throw GifFault(path, E_GIF_ERR_NOT_ENOUGH_MEM);

  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(EGifOpenFileName(path.c_str(), false, &error));
  if (!gif) throw GifFault(path, error);
  // Set before the screen descriptor, which writes the version into the file's header.
  EGifSetGifVersion(gif.get(), true);
  if (EGifPutScreenDesc(gif.get(), width, height, 8, 0, map.get()) == GIF_ERROR)
    throw GifFault(path, gif->Error);
  // A graphics control block applies to the image that follows it, so it goes out before the image
  // descriptor.
  if (transparent >= 0) {
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.UserInputFlag = false;
    control.DelayTime = 0;
    control.TransparentColor = transparent;
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&control, extension);
    if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) ==
        GIF_ERROR) {
      throw GifFault(path, gif->Error);
    }
  }
  if (EGifPutImageDesc(gif.get(), 0, 0, width, height, false, nullptr) == GIF_ERROR) {
    throw GifFault(path, gif->Error);
  }
  std::vector<GifPixelType> line(static_cast<size_t>(width));
  for (int y = 0; y < height; ++y) {
    const uchar* row = indexed.constScanLine(y);
    for (int x = 0; x < width; ++x) {
      // The mask decides, not the colour: an opaque pixel that happens to equal the matte keeps
      // its own index and stays visible.
      line[x] = clear[static_cast<size_t>(y) * width + x] ? static_cast<GifPixelType>(transparent) : row[x];
    }
    if (EGifPutLine(gif.get(), line.data(), width) == GIF_ERROR) throw GifFault(path, gif->Error);
  }
  // Released first so that GifCloser cannot close the file a second time; closing by hand lets its
  // error be reported.
  GifFileType* raw = gif.release();
  if (EGifCloseFile(raw, &error) == GIF_ERROR) throw GifFault(path, error);
}

}  // namespace genpictures
