/*
 * Turns one JSON snapshot into a ParsedSource with at most one session, which holds a single turn.
 * parse_source loads the whole file and parse_snapshot does the rest: it parses the text,
 * read_snapshot collects the wanted fields and key names, and the structure is recorded before the
 * session is built. A file that cannot be read is an error, while bad JSON, a missing execution or
 * missing times give a skip reason.
 */
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "adapters/doubaowork/adapter.hpp"
#include "adapters/record_fields.hpp"
#include "json/read.hpp"
#include "json/tolerant.hpp"
#include "model/time_math.hpp"
#include "platform/paths.hpp"

namespace kestrune::adapters::doubaowork {
namespace {

using json::Element;
using model::Result;

constexpr std::string_view kUnreadable = "快照读不出来：";
constexpr std::string_view kNoExecution = "快照里没有执行记录";
constexpr std::string_view kNoTimes = "快照里没有起止时间";

// Moves a read value into its field; the error, if any, ends the record.
template <typename T, typename Field>
Result<void> store(Result<T> r, Field& field) {
  field = TRY(std::move(r));
  return {};
}

struct Execution {
  std::optional<double> started_ms;
  std::optional<double> ended_ms;
  std::optional<std::string_view> agent_type;
  std::optional<std::string_view> conversation_id;
  std::optional<std::string_view> execution_key;
};

struct Snapshot {
  std::optional<Execution> execution;
  std::vector<std::string_view> file_keys;
  bool has_files = false;
  std::vector<std::string_view> execution_keys;
  bool has_execution_object = false;
};

// A name's position here is the index read_execution switches on: startedAtMs is 0 and
// executionKey, at 4, falls to the default case. Reordering the names without the cases would put
// values into the wrong fields.
constexpr std::array<std::string_view, 5> kExecutionFields{"startedAtMs", "endedAtMs", "agentType",
                                                           "conversationId", "executionKey"};
constexpr json::RecordShape kExecutionShape{"Execution", kExecutionFields, 0};
constexpr std::array<std::string_view, 2> kSnapshotFields{"execution", "files"};
constexpr json::RecordShape kSnapshotShape{"Snapshot", kSnapshotFields, 0};
// Only the keys of a changed file are looked at.
constexpr json::RecordShape kChangedFileShape{"ChangedFile", {}, 0};

Result<Execution> read_execution(Element v) {
  Execution e;
  TRY(json::visit_record(v, kExecutionShape, [&](size_t i, Element f) -> Result<void> {
    switch (i) {
      case 0:
        // A number goes straight into its field with no error path, unlike the texts below, where
        // a failed read ends the whole record.
        e.started_ms = json::read_number(f);
        return {};
      case 1:
        e.ended_ms = json::read_number(f);
        return {};
      case 2:
        return store(json::read_text(f), e.agent_type);
      case 3:
        return store(json::read_text(f), e.conversation_id);
      default:
        return store(json::read_text(f), e.execution_key);
    }
  }));
  return e;
}

Result<std::vector<std::string_view>> read_changed_file(Element v) {
  // The visit runs for its errors alone, as the callback accepts every field; the names themselves
  // come from record_keys.
  TRY(json::visit_record(v, kChangedFileShape, [](size_t, Element) -> Result<void> { return {}; }));
  return record_keys(v).value_or(std::vector<std::string_view>{});
}

Result<Snapshot> read_snapshot(Element v) {
  Snapshot s;
  TRY(json::visit_record(v, kSnapshotShape, [&](size_t i, Element f) -> Result<void> {
    if (i == 0) {
      if (auto keys = record_keys(f)) {
        s.has_execution_object = true;
        s.execution_keys = std::move(*keys);
      }
      s.execution = TRY(json::read_optional_record(f, read_execution));
      return {};
    }
    auto files = TRY(json::read_list(f, read_changed_file));
    // Tells an empty list from no list: with [] the structure still gains the files kind, though
    // no keys were gathered. Keys of all files go into one flat list, so a name shared by two
    // files stands in it twice.
    s.has_files = f.type() == simdjson::dom::element_type::ARRAY;
    for (auto& keys : files) s.file_keys.insert(s.file_keys.end(), keys.begin(), keys.end());
    return {};
  }));
  return s;
}

model::ParsedSource skipped(std::string reason) {
  model::ParsedSource out;
  out.skip_reason = std::move(reason);
  return out;
}

void add_kind(model::Structure& structure, const std::string& kind,
              const std::vector<std::string_view>& keys) {
  structure.kinds.insert(kind);
  add_record_fields(structure.fields, kind, keys);
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(CoreError::io(path, errno));
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // close() may overwrite errno, so the read's own error is saved first.
      int err = errno;
      ::close(fd);
      return std::unexpected(CoreError::io(path, err));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return text;
}

}  // namespace

model::ParsedSource parse_snapshot(std::string_view text, std::string_view stem) {
  // The parser is kept per thread so that its buffers are reused from file to file. Elements point
  // into those buffers and the next parse on this thread overwrites them, so ids are copied into
  // strings before they go into the session.
  thread_local simdjson::dom::parser parser = json::make_record_parser();
  auto root = json::parse(parser, text);
  if (!root) return skipped(std::string(kUnreadable) + root.error().display());
  auto snapshot = read_snapshot(*root);
  if (!snapshot) return skipped(std::string(kUnreadable) + snapshot.error().display());

  model::ParsedSource out;
  // The snapshot counts as one event and its structure is noted before the checks below, so one
  // skipped for want of an execution or times still reports its fields.
  out.event_count = 1;
  add_kind(out.structure, "event:snapshot",
           record_keys(*root).value_or(std::vector<std::string_view>{}));
  if (snapshot->has_execution_object)
    add_kind(out.structure, "event:snapshot.execution", snapshot->execution_keys);
  if (snapshot->has_files) add_kind(out.structure, "event:snapshot.files", snapshot->file_keys);

  if (!snapshot->execution) {
    out.skip_reason = std::string(kNoExecution);
    return out;
  }
  const Execution& e = *snapshot->execution;
  // Tests presence, not value: a time of 0 is accepted.
  if (!e.started_ms || !e.ended_ms) {
    out.skip_reason = std::string(kNoTimes);
    return out;
  }
  // Fractions are dropped before the two are compared: 1000.2 and 1000.9 both become 1000, an
  // instant. A start of 5000 with an end of 4000 gives 5000 to 5000.
  const int64_t started = model::truncate_to_i64(*e.started_ms);
  int64_t ended = model::truncate_to_i64(*e.ended_ms);
  // An end before (or at) the start makes an instant, never a negative span.
  if (ended <= started) ended = started;

  model::Session session;
  // An empty key falls back to the file's stem just as a missing one does.
  session.session_id = e.execution_key && !e.execution_key->empty() ? std::string(*e.execution_key)
                                                                    : std::string(stem);
  // A missing agent type compares unequal, so the session keeps its default kind; the conversation
  // id is used as a parent for sub-agents alone.
  if (e.agent_type == "sub_agent") {
    session.kind = model::SessionKind::Subagent;
    if (e.conversation_id && !e.conversation_id->empty())
      session.parent_session_id = std::string(*e.conversation_id);
  }
  session.started_ms = started;
  session.ended_ms = ended;

  model::Turn turn;
  turn.started_ms = started;
  turn.ended_ms = ended;
  turn.duration_source = model::DurationSource::Inferred;
  turn.split = model::DurationSource::Missing;
  session.turns.push_back(std::move(turn));

  out.sessions.push_back(std::move(session));
  out.first_event_ms = started;
  out.last_event_ms = ended;
  return out;
}

Result<model::ParsedSource> DoubaoWorkAdapter::parse_source(const DiscoveredSource& source,
                                                            const std::filesystem::path&,
                                                            bool) const {
  // The string must outlive the parse, which works on a view of it. The root and the title flag
  // play no part here.
  auto text = TRY(read_whole_file(source.path));
  return parse_snapshot(text, platform::file_stem_text(source.path));
}

}  // namespace kestrune::adapters::doubaowork
