// fuzz_seeds DIR: writes the picture fuzzer's seeds (PictureSeeds.h) into DIR.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fuzz/PictureSeeds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  for (const auto& [name, bytes] : q42::fuzz::PictureSeeds())
    std::ofstream(dir / name, std::ios::binary) << bytes;
  return 0;
}
