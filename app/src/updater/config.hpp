#pragma once
// Where and how the updater talks to the network, and where it downloads to.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrune::updater {

// Which certificate authorities the client trusts.
struct Trust {
  // PEM certificates to trust in place of the system's roots; none: the
  // system's roots.
  std::optional<std::string> ca_pem;
};

struct UpdaterConfig {
  // The manifest's address, without the time query.
  std::string endpoint;
  Trust trust;
  // Our folder's base (the database-copy base); none: no place to download to.
  std::optional<std::filesystem::path> folder_base;
  std::chrono::seconds manifest_wait{10};
  std::chrono::seconds download_wait{600};

  // The program's one configuration: the build's endpoint, the system's roots,
  // the database-copy base of the environment, 10 and 600 s. Built afresh for
  // each operation.
  static UpdaterConfig built_in();
};

// The identification sent as User-Agent: a fixed prefix and the version.
std::string user_agent();

}  // namespace kestrune::updater
