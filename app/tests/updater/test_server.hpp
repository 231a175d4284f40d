#pragma once
// Local servers for the updater's tests: plain HTTP or HTTPS on 127.0.0.1,
// with a certificate authority made afresh for each run.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "updater/config.hpp"

namespace kestrune::updater::testing {

// A throw-away CA and one server certificate signed by it.
struct TestCertificates {
  std::string ca_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
};

// The server certificate names `dns_names` and `ip_addresses` as its
// subject alternative names.
TestCertificates make_certificates(const std::vector<std::string>& dns_names,
                                   const std::vector<std::string>& ip_addresses);

// A server on 127.0.0.1 that runs on its own thread until destroyed.
class LocalServer {
 public:
  // Plain HTTP.
  LocalServer();
  // HTTPS with the given certificate.
  explicit LocalServer(const TestCertificates& certificates);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  httplib::Server& http() { return *server_; }
  // Listens; returns once the server accepts connections.
  void start();
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string base() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
};

// Lets a handler hold its answer back until the test, or the time, says so:
// servers never outlast their test by a sleep.
class Gate {
 public:
  // Waits at most `limit`; true when opened.
  bool wait_for(std::chrono::milliseconds limit);
  void open();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A config for a local server: its endpoint, the test CA as trust, 1-s waits.
UpdaterConfig local_config(std::string endpoint, const TestCertificates* certificates);

// Clears the proxy variables, so no test talks through a proxy by accident.
void clear_proxy_environment();

// Waits until `done()` holds or the limit passes; the last `done()`.
template <typename Done>
bool wait_until(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace kestrune::updater::testing
