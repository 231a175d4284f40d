/*
 * Shows the page in a GTK window and carries calls and events between its script and the rest of
 * the program. A message from the page enters at on_message, goes through the CallRouter, and its
 * answer returns to the page as a JSON envelope; events take the other way, from the hub through
 * ViewSink into the page's script. GTK and WebKit are touched on the window's thread alone, so
 * work from other threads is posted there with on_window_thread. run_window sets the order: build,
 * set-up, load, loop, exit code.
 */
#include "shell/window/window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "json/write.hpp"

namespace kestrune::shell::window {

namespace {

// Handed to WebKit as a C string through data(), which works because the view covers a whole
// literal and so ends at its NUL.
constexpr std::string_view kScheme = "kestrune";
constexpr std::string_view kPageRoot = "kestrune://app/";

std::string json_text(std::string_view text) {
  return json::dump(json::Json(std::string(text)));
}

// Runs `fn` once on the window's thread.
template <typename Fn>
void on_window_thread(Fn fn) {
  auto* heap = new Fn(std::move(fn));
  // The default priority is higher than that of ordinary idle work, so answers and events do not
  // wait behind redrawing. The copy of fn is deleted by the destroy notifier rather than by the
  // callback, so it is also freed if the source is removed before it runs.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<Fn*>(data); });
}

class Window;

// The page's events: queued from any thread, handed to the page in order by
// one drain on the window's thread.
class ViewSink : public PageSink {
 public:
  explicit ViewSink(WebKitWebView* view) : view_(view) {}

  void deliver(const std::string& event, const std::string& json) override {
    std::lock_guard lock(mutex_);
    // The event name is quoted here, but json is pasted into the script as it stands and must
    // already be valid JSON. The leading test drops the event quietly when the page has not
    // defined its receiver.
    queue_.push_back("window.__kestrune_event__ && window.__kestrune_event__(" + json_text(event) +
                     ", " + json + ");");
    // One drain serves a whole burst: if three events arrive before it runs, the first schedules
    // it and the other two only join the queue.
    if (scheduled_) return;
    scheduled_ = true;
    // The bare this stays valid because Window holds the sink and run_window never deletes the
    // Window.
    on_window_thread([this] { drain(); });
  }

 private:
  void drain() {
    std::deque<std::string> scripts;
    {
      std::lock_guard lock(mutex_);
      // The queue is emptied and the flag cleared under one lock, so an event that comes later
      // finds scheduled_ false and posts a new drain instead of being stranded. The scripts then
      // run without the lock, and deliver is not held up by WebKit.
      scripts.swap(queue_);
      scheduled_ = false;
    }
    for (const std::string& script : scripts) {
      webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }

  WebKitWebView* view_;
  std::mutex mutex_;
  std::deque<std::string> queue_;
  bool scheduled_ = false;
};

class Window : public WindowControl {
 public:
  Window(const AppContext& context, std::shared_ptr<ShellHost> host, EventHub& hub)
      : context_(context), host_(std::move(host)), hub_(hub) {}

  void build(SystemInvoke invoke);
  bool frameless();
  void show_and_load();

  void minimize() override { gtk_window_iconify(window_); }
  void toggle_maximize() override {
    if (gtk_window_is_maximized(window_)) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
  }
  // Takes the same path as the user's close button: it raises delete-event, whose handler in build
  // requests exit code 0.
  void close() override { gtk_window_close(window_); }
  void start_dragging() override;
  bool is_maximized() override { return gtk_window_is_maximized(window_); }

 private:
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer self);
  static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  bool ours(std::string_view uri) const {
    if (uri.starts_with(kPageRoot)) return true;
    return context_.dev_url && uri.starts_with(*context_.dev_url);
  }

  const AppContext& context_;
  std::shared_ptr<ShellHost> host_;
  EventHub& hub_;
  std::unique_ptr<CallRouter> router_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<ViewSink> sink_;
  // 0 until the first document is committed; on_load replaces it for each new document.
  PageId page_ = 0;
};

void Window::build(SystemInvoke invoke) {
  // The router gets this object as its WindowControl before window_ exists. It only stores the
  // pointer, and calls cannot arrive until the page is loaded.
  router_ = std::make_unique<CallRouter>(context_, hub_, std::move(invoke), this);
  const WindowConfig& config = context_.main_window();

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window_, config.resizable);
  if (context_.icon_png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader != nullptr) {
      const auto* bytes = reinterpret_cast<const guchar*>(context_.icon_png->data());
      if (gdk_pixbuf_loader_write(loader, bytes, context_.icon_png->size(), nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        // The pixbuf belongs to the loader, so the window must take its own reference before the
        // loader is released. An icon that cannot be decoded is left out and does not stop the
        // window from opening.
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
          gtk_window_set_icon(window_, icon);
      }
      g_object_unref(loader);
    }
  }
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer host) -> gboolean {
                     static_cast<ShellHost*>(host)->request_exit(0);
                     // TRUE also keeps GTK from destroying the window, so window_ and view_ remain
                     // usable for answers that are still on their way.
                     return TRUE;  // the loop ends; the process ends with it
                   }),
                   host_.get());

  WebKitWebContext* web_context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web_context, kScheme.data(), serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Without these two registrations WebKit would not treat pages of this scheme as a secure
  // origin, nor let requests to it take part in CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme.data());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive unheard. The detail after
  // the two colons must equal the registered name, which is also the name the page uses under
  // messageHandlers.
  g_signal_connect(content, "script-message-with-reply-received::kestrune", G_CALLBACK(on_message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "kestrune",
                                                                         nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                       "user-content-manager", content, nullptr));
  // The view holds its own references to both objects, so the local ones are given up.
  g_object_unref(web_context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // The web inspector is available only when the page comes from a development address.
  webkit_settings_set_enable_developer_extras(settings, context_.dev_url.has_value());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load), this);
  sink_ = std::make_shared<ViewSink>(view_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

// The page draws its own title bar. A title bar of nothing (instead of no
// decorations at all) keeps GTK's own frame, so the window still resizes at
// its edges. Only possible before the window is shown.
bool Window::frameless() {
  // A realized window can no longer be given another title bar, so here the decorations are
  // dropped altogether.
  if (gtk_widget_get_realized(GTK_WIDGET(window_))) {
    gtk_window_set_decorated(window_, FALSE);
    return true;
  }
  GtkWidget* nothing = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_size_request(nothing, -1, 0);
  gtk_window_set_titlebar(window_, nothing);
  // The theme gives a title bar a height, a padding and a background of its
  // own, which would draw an empty band above the page's title bar.
  GtkStyleContext* style = gtk_widget_get_style_context(nothing);
  gtk_style_context_remove_class(style, "titlebar");
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(
      css,
      "* { min-height: 0; padding: 0; margin: 0; border: none; background: none; "
      "box-shadow: none; }",
      -1, nullptr);
  // The application priority ranks above the theme's, which lets these zeros win. The style
  // context keeps its own reference to the provider.
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  return true;
}

void Window::show_and_load() {
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
  const std::string url =
      context_.dev_url ? *context_.dev_url : std::string(kPageRoot) + context_.main_window().url;
  webkit_web_view_load_uri(view_, url.c_str());
}

void Window::start_dragging() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  gint x = 0;
  gint y = 0;
  // The request comes as a message from the page and not as a mouse event, so the pointer's
  // position on the screen is asked for here and GDK_CURRENT_TIME stands in for the event's time.
  // The 1 is the primary mouse button.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
}

void Window::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  auto* window = static_cast<Window*>(self);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri.starts_with(kPageRoot)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not our page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string_view path = uri.substr(kPageRoot.size() - 1);
  path = path.substr(0, path.find_first_of("?#"));
  auto asset = window->context_.assets.lookup(path);
  if (!asset) {
    GError* error =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().display().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = asset->bytes.size();
  // g_bytes_new copies the data, so the stream does not depend on the local asset while WebKit
  // reads it after this function has returned.
  GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), asset->mime.c_str());
  g_object_unref(stream);
}

// One answer on its way back to the page: the reply and the script context
// that it resolves in, both held until the answer has been given.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

gboolean Window::on_message(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self) {
  auto* window = static_cast<Window*>(self);
  std::string name;
  commands::Arguments arguments;
  // A message that is no object, or has no string cmd, goes on with an empty name, so the page's
  // promise is still settled by the router's answer.
  if (jsc_value_is_object(message)) {
    JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
    if (jsc_value_is_string(cmd)) {
      gchar* text = jsc_value_to_string(cmd);
      name = text;
      g_free(text);
    }
    g_object_unref(cmd);
    // Typed arrays do not survive the trip out of the page's process, so a
    // byte payload comes as `bytes`, an array of numbers 0 to 255.
    JSCValue* bytes = jsc_value_object_get_property(message, "bytes");
    JSCValue* args = jsc_value_object_get_property(message, "args");
    // When a message has both, bytes wins over args. With neither, the arguments stay as they were
    // default-constructed.
    if (jsc_value_is_array(bytes)) {
      std::string payload;
      JSCValue* length = jsc_value_object_get_property(bytes, "length");
      const int32_t n = jsc_value_to_int32(length);
      g_object_unref(length);
      for (int32_t i = 0; i < n; ++i) {
        JSCValue* b = jsc_value_object_get_property_at_index(bytes, static_cast<guint>(i));
        // Only the low eight bits are kept, so 255 becomes the byte 0xff and 300 would become 44.
        payload += static_cast<char>(jsc_value_to_int32(b) & 0xff);
        g_object_unref(b);
      }
      arguments = commands::Arguments::bytes(std::move(payload));
    } else if (!jsc_value_is_undefined(args)) {
      gchar* json = jsc_value_to_json(args, 0);
      // jsc_value_to_json gives null for a value that has no JSON form; the text null then takes
      // its place.
      arguments = commands::Arguments::json(json ? json : "null");
      g_free(json);
    }
    g_object_unref(bytes);
    g_object_unref(args);
  }

  // The answer may come long after this handler returns, so both objects are referenced here and
  // released once it is given. The posted callback deletes pending, so a Reply must be answered no
  // more than once.
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  commands::Reply answer([pending](commands::Answer a) {
    // A result is already JSON and is inserted as it is, while an error is plain text and gets
    // quoted: a result of 7 becomes {"ok":7}, and a failure becomes {"error":"..."}.
    std::string envelope = a ? "{\"ok\":" + *a + "}" : "{\"error\":" + json_text(a.error()) + "}";
    // Commands may answer from any thread, but the script context may be used only on this one.
    on_window_thread([pending, envelope = std::move(envelope)] {
      JSCValue* value = jsc_value_new_from_json(pending->context, envelope.c_str());
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(pending->reply);
      g_object_unref(pending->context);
      delete pending;
    });
  });
  // Only our own document counts as local: any other that got into the view
  // would fail every system command and every grant.
  const gchar* uri = webkit_web_view_get_uri(window->view_);
  const bool local = uri != nullptr && window->ours(uri);
  window->router_->route(
      PageCall{window->context_.main_window().label, local, window->page_,
               commands::Call{std::move(name), std::move(arguments), std::move(answer)}});
  // TRUE tells WebKit that the message is taken and that the reply may follow later.
  return TRUE;
}

// Our scheme alone is navigated to: a link, a dropped file or a script's
// redirect to anything else is ignored, so no other document can reach the
// message handler.
gboolean Window::on_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                           WebKitPolicyDecisionType type, gpointer self) {
  auto* window = static_cast<Window*>(self);
  // Only these two kinds are navigation decisions, so the cast below depends on this test. FALSE
  // leaves the others to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = webkit_uri_request_get_uri(request);
  // New windows are refused even for our own pages. A plain navigation also passes for the
  // development address, when one is set.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr ||
      !window->ours(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void Window::on_load(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Earlier load stages still belong to the old document, so the page id changes only at the
  // commit. All documents share the one sink, and what separates their listeners is the id.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* window = static_cast<Window*>(self);
  // A new document: the old page's listeners end with it.
  if (window->page_ != 0) window->hub_.close_page(window->page_);
  window->page_ = window->hub_.open_page(window->sink_);
}

}  // namespace

int run_window(const AppContext& context, const SetUp& set_up, const MakeInvoke& make_invoke) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs(kNoDisplayText, stderr);
    return 1;
  }
  EventHub hub;
  auto host = std::make_shared<ShellHost>(hub);
  // Lives until the process ends: commands may still answer through it.
  auto* window = new Window(context, host, hub);
  window->build(make_invoke(host));
  set_up(host, [window] { return window->frameless(); });

  host->on_exit([](int) { on_window_thread([] { gtk_main_quit(); }); });
  // GLib runs these callbacks from the main loop and not inside the signal handler, which is why
  // they may take the host's mutex. The source stays installed, so a second signal is absorbed by
  // request_exit instead of killing the process.
  for (int signal : {SIGINT, SIGTERM}) {
    g_unix_signal_add(
        signal,
        [](gpointer host) -> gboolean {
          static_cast<ShellHost*>(host)->request_exit(0);
          return G_SOURCE_CONTINUE;
        },
        host.get());
  }
  window->show_and_load();
  gtk_main();
  // The hook that quits the loop runs after the exit code has been stored, so this returns that
  // code without waiting.
  return host->wait_for_exit();
}

}  // namespace kestrune::shell::window
