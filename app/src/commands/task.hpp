#pragma once
// The life of one command's call, written once: a job of the blocking pool
// that looks up the state, decodes the arguments, runs the work under the
// cache lock, writes the JSON after the lock's release and answers.
//
//   start_cache_command(std::move(call), std::move(host),
//       [](ArgumentReader& args) { return args.integer("id"); },         // decode
//       [](db::Connection& conn, int64_t id) { return load(conn, id); },  // work
//       [](const Thing& t) { return thing_json(t); });                    // write
//
// `decode` gives a CommandResult of the arguments (a std::tuple for several;
// the work then takes them as separate parameters); `work` gives a value, a
// model::Result or a CommandResult; `write` gives a json::Json or a
// CommandResult<json::Json>. A work without value answers null.

#include <exception>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "commands/app_state.hpp"
#include "commands/arguments.hpp"
#include "commands/call.hpp"
#include "commands/host.hpp"
#include "json/write.hpp"

namespace kestrune::commands {

// Runs `body(call, host)` as one job of the host's pool and answers what it
// gives (an Answer); a job cancelled before it started answers the
// cancellation, and one that throws answers that it stopped abnormally.
template <typename Body>
void start_task(Call&& call, std::shared_ptr<CommandHost> host, Body&& body) {
  BlockingPool& pool = host->pool();
  std::string name = call.name;
  pool.submit(std::move(name),
              [call = std::move(call), host = std::move(host),
               body = std::forward<Body>(body)](std::optional<std::string> cancelled) mutable {
                if (cancelled) {
                  call.reply.fail(std::move(*cancelled));
                  return;
                }
                // Outside the cache lock (with_cache has its own guard), so
                // nothing is left half done: the call is answered and the
                // process goes on.
                try {
                  Answer answer = body(call, *host);
                  call.reply.send(std::move(answer));
                } catch (const std::exception& e) {
                  call.reply.fail(abnormal_end_text(call.name, e.what()));
                } catch (...) {
                  call.reply.fail(abnormal_end_text(call.name, "unknown exception"));
                }
              });
}

// "Decoding gives no arguments."
struct NoArguments {};
inline CommandResult<NoArguments> no_arguments(ArgumentReader&) {
  return NoArguments{};
}

namespace detail {
template <typename T>
struct IsTuple : std::false_type {};
template <typename... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};

template <typename Work, typename Args>
decltype(auto) call_work(Work& work, db::Connection& conn, Args& args) {
  if constexpr (std::is_same_v<Args, NoArguments>) {
    return work(conn);
  } else if constexpr (IsTuple<Args>::value) {
    return std::apply([&](auto&... a) -> decltype(auto) { return work(conn, a...); }, args);
  } else {
    return work(conn, args);
  }
}

inline Answer to_answer(json::Json value) {
  return json::dump(value);
}
inline Answer to_answer(CommandResult<json::Json> value) {
  return json::dump(TRY(std::move(value)));
}
}  // namespace detail

template <typename Decode, typename Work, typename Write>
void start_cache_command(Call&& call, std::shared_ptr<CommandHost> host, Decode&& decode,
                         Work&& work, Write&& write) {
  start_task(std::move(call), std::move(host),
             [decode = std::forward<Decode>(decode), work = std::forward<Work>(work),
              write = std::forward<Write>(write)](Call& call, CommandHost& host) mutable -> Answer {
               auto state = host.state();
               if (!state) return std::unexpected(state_not_managed_text(call.name));
               ArgumentReader reader(call.name, call.arguments);
               auto args = TRY(decode(reader));
               auto value = with_cache(state, call.name, [&](db::Connection& conn) {
                 return detail::call_work(work, conn, args);
               });
               if (!value) return std::unexpected(std::move(value.error()));
               if constexpr (std::is_void_v<typename decltype(value)::value_type>) {
                 return std::string("null");
               } else {
                 return detail::to_answer(write(*value));
               }
             });
}

// A cache command whose work gives nothing to write: it answers null.
template <typename Decode, typename Work>
void start_cache_command(Call&& call, std::shared_ptr<CommandHost> host, Decode&& decode,
                         Work&& work) {
  start_cache_command(std::move(call), std::move(host), std::forward<Decode>(decode),
                      std::forward<Work>(work), [](const auto&) { return json::Json(nullptr); });
}

}  // namespace kestrune::commands
