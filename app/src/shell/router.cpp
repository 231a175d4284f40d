/*
 * Takes one call from a page, checks its permission and sees that it is answered, either here or
 * by the command layer. CallRouter::route splits on the name: plain names go to invoke_, while
 * names such as plugin:event|listen pass through route_plugin to the event hub, the app's identity
 * or the window's frame. The call travels by reference until something takes it over by move, and
 * after that it must not be touched here. Answers are finished JSON text, so strings are quoted
 * first and a command without a result answers null.
 */
#include "shell/router.hpp"

#include <simdjson.h>

#include "commands/dispatcher.hpp"
#include "json/read.hpp"
#include "json/write.hpp"

namespace kestrune::shell {

namespace {

std::string json_string(std::string_view text) {
  return json::dump(json::Json(std::string(text)));
}

// The arguments of a plugin command, read key by key with the texts the
// command layer uses for its own arguments.
class PluginArgs {
 public:
  // command_ only views the caller's text, and object_ points into memory owned by parser_, so
  // elements read from here must not outlive this object. A JSON payload that is malformed or not
  // an object leaves object_ empty without an error of its own; required then reports the key as
  // missing.
  PluginArgs(std::string_view command, const commands::Arguments& arguments) : command_(command) {
    if (arguments.kind == commands::Arguments::Kind::Json) {
      bytes_ = false;
      if (auto parsed = json::parse(parser_, arguments.data); parsed && parsed->is_object()) {
        object_ = parsed->get_object().value();
      }
    }
  }

  std::expected<json::Element, std::string> required(std::string_view key) const {
    if (bytes_) {
      return std::unexpected(prefix(key) + "command " + std::string(command_) +
                             " expected a value for key " + std::string(key) +
                             " but the IPC call used a bytes payload");
    }
    // A key that holds null is found here and passed on, whereas optional treats it as absent.
    if (object_) {
      if (auto value = (*object_)[key]; !value.error()) return value.value();
    }
    return std::unexpected(prefix(key) + "command " + std::string(command_) +
                           " missing required key " + std::string(key));
  }

  std::optional<json::Element> optional(std::string_view key) const {
    if (!object_) return std::nullopt;
    auto value = (*object_)[key];
    if (value.error() || value.value().is_null()) return std::nullopt;
    return value.value();
  }

  std::expected<std::string, std::string> string(std::string_view key) const {
    auto value = TRY(required(key));
    auto text = json::read_string(value);
    if (!text) return std::unexpected(prefix(key) + text.error().display());
    return std::string(*text);
  }

  std::expected<int64_t, std::string> integer(std::string_view key) const {
    auto value = TRY(required(key));
    auto number = json::read_i64(value);
    if (!number) return std::unexpected(prefix(key) + number.error().display());
    return *number;
  }

 private:
  std::string prefix(std::string_view key) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: ";
  }

  std::string_view command_;
  bool bytes_ = true;
  simdjson::dom::parser parser_;
  std::optional<simdjson::dom::object> object_;
};

std::expected<std::string, std::string> event_name(const PluginArgs& args,
                                                   std::string_view command) {
  // A missing or unreadable event keeps the error text made by args.string; only a name that was
  // read gets the character check.
  auto name = args.string("event");
  if (name && !valid_event_name(*name)) {
    return std::unexpected("invalid args `event` for command `" + std::string(command) +
                           "`: only alphanumeric, '-', '/', ':', '_' permitted for event names");
  }
  return name;
}

// An emit_to target reaches our pages when it names no label or the window's.
bool target_reaches(const json::Element& target, std::string_view window_label) {
  // With a window labelled main, {"label":"main"} and a bare string both reach it, while
  // {"label":"other"} does not. A label that is not a string counts as no label.
  if (!target.is_object()) return true;
  auto label = target["label"];
  if (label.error() || !label.value().is_string()) return true;
  return label.value().get_string().value() == window_label;
}

}  // namespace

void CallRouter::route(PageCall call) {
  commands::Call& c = call.call;
  if (auto refusal =
          check_permission(*context_.permissions, c.name, call.window_label, call.local)) {
    c.reply.fail(std::move(*refusal));
    return;
  }
  // A copy, because c may be moved away below while rest and the pieces cut from it still point
  // into this text.
  const std::string name = c.name;
  if (!std::string_view(name).starts_with("plugin:")) {
    // invoke_ may be empty, and when it returns false it has left the call untouched; the second
    // move of c relies on that.
    if (!invoke_ || !invoke_(std::move(c))) commands::answer_not_found(std::move(c));
    return;
  }
  // For plugin:event|listen, rest is event|listen and the bar is at 5, which gives plugin event
  // and command listen.
  const std::string_view rest = std::string_view(name).substr(7);
  const size_t bar = rest.find('|');
  if (bar == std::string_view::npos) {
    commands::answer_not_found(std::move(c));
    return;
  }
  route_plugin(call, rest.substr(0, bar), rest.substr(bar + 1));
}

void CallRouter::route_plugin(PageCall& call, std::string_view plugin, std::string_view command) {
  commands::Reply& reply = call.call.reply;
  if (plugin == "event") return route_event(call, command);
  if (plugin == "app") {
    if (command == "name") return reply.ok(json_string(context_.package.name));
    if (command == "version") return reply.ok(json_string(context_.package.version_text));
    if (command == "identifier") return reply.ok(json_string(context_.identifier));
  }
  // route_window returns true once it has answered. On false the reply is still unused, so the
  // whole call can be moved into the not-found answer.
  if (plugin == "window" && route_window(reply, command)) return;
  commands::answer_not_found(std::move(call.call));
}

void CallRouter::route_event(PageCall& page_call, std::string_view command) {
  commands::Call& call = page_call.call;
  const PluginArgs args(command, call.arguments);
  if (command == "listen") {
    auto event = event_name(args, command);
    if (!event) return call.reply.fail(event.error());
    auto handler = args.integer("handler");
    if (!handler) return call.reply.fail(handler.error());
    if (!hub_.listen(page_call.page, *event, *handler)) {
      return call.reply.fail("no page " + std::to_string(page_call.page) + " to listen on");
    }
    // The page's own handler number doubles as the event id: a listen with handler 7 answers 7,
    // and unlisten takes that 7 back as eventId.
    return call.reply.ok(std::to_string(*handler));
  }
  if (command == "unlisten") {
    auto event = event_name(args, command);
    if (!event) return call.reply.fail(event.error());
    auto id = args.integer("eventId");
    if (!id) return call.reply.fail(id.error());
    hub_.unlisten(page_call.page, *event, *id);
    return call.reply.ok("null");
  }
  if (command == "emit" || command == "emit_to") {
    if (command == "emit_to") {
      auto target = args.required("target");
      if (!target) return call.reply.fail(target.error());
      // An event for another window is answered just like a delivered one, before its name or
      // payload is read.
      if (!target_reaches(*target, context_.main_window().label)) return call.reply.ok("null");
    }
    auto event = event_name(args, command);
    if (!event) return call.reply.fail(event.error());
    const auto payload = args.optional("payload");
    // The payload is sent on as compact JSON text. A missing or null payload becomes the text
    // null, so the hub is given a JSON value either way.
    hub_.emit(*event, payload ? simdjson::minify(*payload) : std::string("null"));
    return call.reply.ok("null");
  }
  commands::answer_not_found(std::move(call));
}

bool CallRouter::route_window(commands::Reply& reply, std::string_view command) {
  if (window_ == nullptr) return false;
  if (command == "minimize") {
    window_->minimize();
  } else if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
    window_->toggle_maximize();
  } else if (command == "close") {
    window_->close();
  } else if (command == "start_dragging") {
    window_->start_dragging();
  } else if (command == "is_maximized") {
    // The one command here with a result, so it answers by itself and skips the shared null below.
    reply.ok(window_->is_maximized() ? "true" : "false");
    return true;
  } else {
    return false;
  }
  reply.ok("null");
  return true;
}

}  // namespace kestrune::shell
