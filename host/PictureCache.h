// Decoded BMP and GIF pictures, kept by resolved path, size and modification
// time, so a picture shown again costs no decode and a changed file is read again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

class QImage;

namespace q42::host {

class PictureCache {
 public:
  PictureCache();
  PictureCache(const PictureCache&) = delete;
  PictureCache& operator=(const PictureCache&) = delete;
  ~PictureCache();

  // The decoded picture; throws Fault when the file is missing or does not decode.
  std::shared_ptr<const QImage> Load(const std::filesystem::path& path);

  uint64_t decodes() const;  // files decoded so far
  uint64_t hits() const;     // loads answered from the cache

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace q42::host
