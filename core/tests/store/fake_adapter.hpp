/*
 * Answers each adapter call from public fields that a test fills in beforehand, and notes the call
 * in a list the test reads afterwards. Discovery returns the files or an error, and parsing goes
 * through a replaceable function that defaults to simple_parse. The overrides are const, so the
 * list and its mutex are mutable.
 */
#pragma once
// A scriptable adapter for the synchronisation tests: it lists what it is
// told, parses by a function it is given, and records every call.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adapters/adapter.hpp"
#include "platform/paths.hpp"

namespace kestrune::test {

using adapters::DiscoveredSource;
using model::Agent;
using model::CoreError;
using model::ParsedSource;
using model::Result;

// One main session named after the file's stem, with one turn of one step,
// and the record kind "event:<stem>".
inline ParsedSource simple_parse(const DiscoveredSource& source) {
  // The stem becomes both the session id and part of the record kind, so files that share a stem
  // also share these.
  std::string stem = platform::file_stem_text(source.path);
  ParsedSource p;
  model::Session s;
  s.session_id = stem;
  s.kind = source.kind;
  s.parent_session_id = source.parent_session_id;
  model::Turn t;
  t.started_ms = 1;
  t.ended_ms = 2;
  model::Step step;
  step.kind = model::StepKind::UserPrompt;
  t.steps.push_back(step);
  t.tool_stats["read"] = {"read", 1, 0, 1.0};
  s.turns.push_back(t);
  p.sessions.push_back(s);
  // The kind is entered in kinds and again as a key of fields, so that it has a field list as
  // well.
  p.structure.kinds.insert("event:" + stem);
  p.structure.fields["event:" + stem] = {"type"};
  p.event_count = 1;
  return p;
}

class FakeAdapter final : public adapters::SourceAdapter {
 public:
  explicit FakeAdapter(Agent a) : agent_(a) {}

  Agent agent_;
  bool implemented_ = true;
  std::optional<std::filesystem::path> root_;
  std::optional<std::string> version_;
  std::vector<DiscoveredSource> files;
  std::optional<CoreError> discover_error;
  // A test may swap this for a function that fails or waits. It has to cope with being called from
  // several threads at once.
  std::function<Result<ParsedSource>(const DiscoveredSource&)> parse =
      [](const DiscoveredSource& s) { return Result<ParsedSource>(simple_parse(s)); };
  adapters::SessionTextMap titles;
  adapters::SessionTextMap groups;
  // "discover", "titles", "parse <stem> <with_titles>", "groups", in call order.
  mutable std::vector<std::string> calls;
  // Parses may run on several threads at once.
  mutable std::mutex calls_mutex;

  std::vector<std::string> parsed_stems() const {
    std::vector<std::string> out;
    // The text "parse " is 6 long and the last space stands before the flag, so a stem may contain
    // spaces: in "parse my file 1" that space is at 13, and 13 - 6 = 7 characters give "my file".
    // The list is read without the mutex, so call this after the parses have ended.
    for (const auto& c : calls)
      if (c.starts_with("parse ")) out.push_back(c.substr(6, c.rfind(' ') - 6));
    return out;
  }

  Agent agent() const override { return agent_; }
  bool implemented() const override { return implemented_; }
  std::optional<std::filesystem::path> root_dir() const override { return root_; }
  std::vector<std::filesystem::path> watch_paths(const std::filesystem::path&) const override {
    return {};
  }
  std::optional<std::string> app_version() const override { return version_; }
  Result<std::vector<DiscoveredSource>> discover_sources(
      const std::filesystem::path&) const override {
    // Noted before the error is looked at, so a failed discovery is recorded too. Like titles and
    // groups, this takes no lock and must not overlap a parse.
    calls.push_back("discover");
    if (discover_error) return std::unexpected(*discover_error);
    return files;
  }
  Result<ParsedSource> parse_source(const DiscoveredSource& source, const std::filesystem::path&,
                                    bool with_titles) const override {
    {
      // The inner block frees the mutex before the parse function runs. Held any longer, it would
      // force the parses to run one after another, and a parse that waits for another would never
      // finish.
      std::lock_guard lock(calls_mutex);
      calls.push_back("parse " + platform::file_stem_text(source.path) + " " +
                      (with_titles ? "1" : "0"));
    }
    return parse(source);
  }
  adapters::SessionTextMap session_titles(const std::filesystem::path&) const override {
    calls.push_back("titles");
    return titles;
  }
  adapters::SessionTextMap session_groups(const std::filesystem::path&) const override {
    calls.push_back("groups");
    return groups;
  }
};

}  // namespace kestrune::test
