#pragma once
// The six console lines printed once at start-up (Spanish only).

#include <filesystem>
#include <string>
#include <vector>

#include "store/config.h"

namespace lf {

struct BannerFacts {
  std::string device_name;
  std::string local_ip;  // dotted IPv4 or "?"
  uint16_t port = 0;
  std::string fingerprint;
  std::string pin;
  std::filesystem::path config_dir;
};

// The lines without their line feeds.
std::vector<std::string> banner_lines(const BannerFacts& facts);
// Writes each line with its line feed in one write; the caller holds the state lock.
void print_banner(const BannerFacts& facts);

}  // namespace lf
