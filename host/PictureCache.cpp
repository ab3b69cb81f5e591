#include "host/PictureCache.h"

#include <sys/stat.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <cerrno>
#include <fstream>
#include <list>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>

#include "platform/Fault.h"

namespace q42::host {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSource = "PictureLoader";
constexpr int kMaxSide = 8192;
constexpr qint64 kMaxPixelBytes = qint64{64} << 20;  // of the decoded 32-bit image
constexpr int kDecoderLimitMb = 128;                 // the decoder's own allocations
constexpr uintmax_t kMaxFileBytes = uintmax_t{256} << 20;
constexpr qint64 kCacheBudgetBytes = qint64{256} << 20;

[[noreturn]] void Fail(int32_t number) {
  throw Fault(number, FaultText(number), kSource);
}

// Which decoder the first bytes call for; nothing for anything but BMP and GIF,
// so that no other format's decoder ever sees a project file.
const char* FormatOf(const QByteArray& bytes) {
  if (bytes.startsWith("BM")) return "bmp";
  if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) return "gif";
  return nullptr;
}

QImage Decode(const QByteArray& bytes) {
  const char* format = FormatOf(bytes);
  if (!format) Fail(kInvalidPicture);
  QBuffer device;
  device.setData(bytes);
  if (!device.open(QIODevice::ReadOnly)) Fail(kInvalidPicture);
  QImageReader reader(&device, format);
  reader.setAutoDetectImageFormat(false);
  reader.setDecideFormatFromContent(false);

  // Bound the work before any pixel is decoded: the header tells the size.
  QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) Fail(kInvalidPicture);
  if (size.width() > kMaxSide || size.height() > kMaxSide) Fail(kInvalidPicture);
  if (qint64{size.width()} * size.height() * 4 > kMaxPixelBytes) Fail(kInvalidPicture);

  QImage image;
  if (!reader.read(&image) || image.isNull()) Fail(kInvalidPicture);
  if (image.width() > kMaxSide || image.height() > kMaxSide) Fail(kInvalidPicture);
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) Fail(kOutOfMemory);
  return image;
}

QByteArray ReadFile(const fs::path& path, uintmax_t size) {
  if (size > kMaxFileBytes) Fail(kInvalidPicture);
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(kInvalidPicture);
  QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<qsizetype>(in.gcount()));
  return bytes;
}

}  // namespace

struct PictureCache::Impl {
  struct Entry {
    uintmax_t size = 0;
    int64_t modified = 0;  // nanoseconds since the epoch
    std::shared_ptr<const QImage> image;
    std::list<std::string>::iterator use;  // place in `recent`
  };

  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
  std::list<std::string> recent;  // most recently used first
  qint64 bytes = 0;
  uint64_t decodes = 0;
  uint64_t hits = 0;

  void Drop(std::unordered_map<std::string, Entry>::iterator it) {
    bytes -= it->second.image->sizeInBytes();
    recent.erase(it->second.use);
    entries.erase(it);
  }

  // Keeps the decoded pictures under the budget, dropping the least recently used.
  void Trim() {
    while (bytes > kCacheBudgetBytes && recent.size() > 1) Drop(entries.find(recent.back()));
  }
};

PictureCache::PictureCache() : impl_(std::make_unique<Impl>()) {
  static std::once_flag limitSet;
  std::call_once(limitSet, [] { QImageReader::setAllocationLimit(kDecoderLimitMb); });
}

PictureCache::~PictureCache() = default;

std::shared_ptr<const QImage> PictureCache::Load(const fs::path& path) {
  // One stat answers existence, kind, size and time: a cache hit costs no more.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    Fail(errno == ENOENT || errno == ENOTDIR ? kFileNotFound : kInvalidPicture);
  if (!S_ISREG(st.st_mode)) Fail(kInvalidPicture);
  auto size = static_cast<uintmax_t>(st.st_size);
  int64_t modified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  std::error_code ec;
  std::string key = fs::absolute(path, ec).lexically_normal().string();

  {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->entries.find(key);
    if (it != impl_->entries.end()) {
      if (it->second.size == size && it->second.modified == modified) {
        ++impl_->hits;
        impl_->recent.splice(impl_->recent.begin(), impl_->recent, it->second.use);
        return it->second.image;
      }
      impl_->Drop(it);
    }
  }

  // Decoded outside the lock: a slow picture does not hold up the others.
  auto image = std::make_shared<const QImage>(Decode(ReadFile(path, size)));

  std::lock_guard lock(impl_->mutex);
  ++impl_->decodes;
  auto it = impl_->entries.find(key);
  if (it != impl_->entries.end()) impl_->Drop(it);
  impl_->recent.push_front(key);
  impl_->entries.emplace(key, Impl::Entry{size, modified, image, impl_->recent.begin()});
  impl_->bytes += image->sizeInBytes();
  impl_->Trim();
  return image;
}

uint64_t PictureCache::decodes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->decodes;
}

uint64_t PictureCache::hits() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->hits;
}

}  // namespace q42::host
