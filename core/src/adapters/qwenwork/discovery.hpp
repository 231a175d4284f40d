#pragma once
// Where QwenWorkCN keeps its data, and which of it becomes sources: the
// project transcripts that the database does not cover, then the database
// itself, whose size and time fold in every transcript so that any change to
// a transcript makes the database parse run again.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adapters/adapter.hpp"

namespace kestrune::adapters::qwenwork {

// Both readers of agents.db read it through a copy under this prefix.
inline constexpr std::string_view kAgentsCopyPrefix = "qwenwork-agents";
inline constexpr int kBusyTimeoutMs = 5000;

// The folder standing for the home folder: the root's parent, or "." when the
// root has none. The database is always found from here, never from the home
// folder itself, so that a root override moves it too.
std::filesystem::path base_folder(const std::filesystem::path& root);
std::filesystem::path data_folder(const std::filesystem::path& root);
std::filesystem::path database_path(const std::filesystem::path& root);
std::filesystem::path projects_folder(const std::filesystem::path& root);

// True for a name whose extension is exactly "jsonl".
bool is_transcript_name(const std::filesystem::path& path);

// Every <project>/<name>.jsonl directly inside a project folder of `projects`,
// sorted by path. A missing projects folder gives none; a folder that cannot
// be listed is an error.
Result<std::vector<std::filesystem::path>> list_project_transcripts(
    const std::filesystem::path& projects);

// The first non-empty "sessionId" among the first 50 lines, or nothing.
std::optional<std::string> read_transcript_session_id(const std::filesystem::path& transcript);

// The session ids that the database's sub_chats table lists; every failure
// gives the empty set.
std::set<std::string> load_sub_chat_session_ids(const std::filesystem::path& database);

Result<std::vector<DiscoveredSource>> discover_sources(const std::filesystem::path& root);

}  // namespace kestrune::adapters::qwenwork
