#pragma once
// What the loopback server allows a client: how long each step may take and
// how much it may hold.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kestrune::shell::http {

// The whole head of a request must arrive within this, and its body within
// the second; an idle kept-alive connection ends after the first. Every write
// must be taken by the client within the third, or the connection goes with
// what it left queued.
inline constexpr auto kHeadDeadline = std::chrono::seconds(10);
inline constexpr auto kBodyDeadline = std::chrono::seconds(120);
inline constexpr auto kWriteDeadline = std::chrono::seconds(10);
// How long a refused request of the page may go on sending after its answer.
inline constexpr auto kLinger = std::chrono::seconds(2);
// An open event stream hears a comment this often.
inline constexpr auto kKeepAlive = std::chrono::seconds(15);
// The page's largest upload is an export's text; nothing needs more.
inline constexpr uint64_t kBodyLimit = uint64_t{64} << 20;
// The bodies held at once, across every connection: two of the largest, or
// any number of the page's usual calls.
inline constexpr uint64_t kBodyBudget = uint64_t{128} << 20;
inline constexpr uint32_t kHeadLimit = 64 * 1024;
// What one connection may have read and not yet parsed: a head, or the line
// of a chunk.
inline constexpr size_t kReadBufferLimit = 2 * kHeadLimit;
// Connections waiting for a complete head without having shown the cookie;
// past this the one that has waited longest goes. A waiting socket costs a
// descriptor and a few KB, and a real client's head arrives at once, so only
// a flood of that size that is newer than it can push it out.
inline constexpr size_t kMaxStrangers = 1024;
// Event streams of one cookie; past this the oldest is closed.
inline constexpr size_t kMaxStreamsPerCookie = 8;

}  // namespace kestrune::shell::http
