// Inputs for joxpack's tests: executables that pass for the setup loader and
// for an engine, bytes that compress only partly, and host files read,
// written and listed.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "PackWriter.h"

namespace joxpack_inputs {

inline std::string ReadHost(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string out;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  std::fclose(f);
  return out;
}

inline void WriteHost(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

inline std::set<std::string> ListHost(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = d ? ::readdir(d) : nullptr)
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
  if (d) ::closedir(d);
  return names;
}

// A PE32 image the system would load: "MZ", the pointer at 60, "PE\0\0",
// the machine, one section, a PE32 optional header of a GUI program with 16
// data directories; from 512 on the section's bytes, from 1024 code-like
// bytes. A size that is a multiple of 512 ends with the section's data.
inline std::string PeImage(std::size_t size, unsigned machine = 0x14C) {
  std::string image = size >= 1024 && size % 512 == 0 ? packwriter::LoadableImage(size, machine)
                                                      : packwriter::LoadableImage(1024, machine);
  image.resize(size, '\0');
  for (std::size_t i = 1024; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
  return image;
}

// The loader as joxpack knows it: a PE image with the manifest identity and
// the window name of the real one.
inline std::string LoaderImage() {
  std::string image = PeImage(2048);
  const std::string manifest = "<assemblyIdentity name=\"JOX.Jox Installer\" processorArchitecture=\"x86\"/>";
  image.replace(1100, manifest.size(), manifest);
  image.replace(1300, 19, std::string("OxelSetupLdrWindow", 19));
  return image;
}

// Half noise, half repetition: the stream is long and still compresses.
inline std::string NoiseBytes(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = (i / 1000) % 2 ? static_cast<char>(x >> 24) : static_cast<char>(i % 13);
  }
  return out;
}

// An engine for the loader's machine: a PE header, then noise.
inline std::string EngineBytes(std::size_t size) { return PeImage(1024) + NoiseBytes(size - 1024); }

}  // namespace joxpack_inputs
