#include "shell/app_context.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "commands/version.hpp"

namespace kestrune::shell {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

// "0.1.0" into its three numbers; the version is ours and well formed, so
// anything else is a broken build.
SemanticVersion parse_version(std::string_view text) {
  SemanticVersion v;
  if (std::sscanf(std::string(text).c_str(), "%d.%d.%d", &v.major, &v.minor, &v.patch) != 3) {
    std::abort();
  }
  return v;
}

struct ContextSlot {
  std::optional<AppContext> context;
};

void* build_into(void* slot) {
  try {
    static_cast<ContextSlot*>(slot)->context.emplace(build_app_context());
  } catch (const std::exception&) {
    // Left empty: the caller reports that no context was made.
  }
  return nullptr;
}

}  // namespace

AppContext build_app_context(std::span<const AssetEntry> assets) {
  AppContext context{
      .product_name = "Kestrune",
      .identifier = "com.vornidel.kestrune",
      .windows = {WindowConfig{}},
      .dev_url = std::nullopt,
      .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                       "icons/icon.icns", "icons/icon.ico"},
      .package = {.name = "Kestrune",
                  .version_text = std::string(commands::kAppVersion),
                  .version = parse_version(commands::kAppVersion),
                  .description = "AI Agent 任务监控与优化器",
                  .package_word = "kestrune"},
      .assets = AssetTable(assets),
      .permissions = &window_permissions(),
      .icon_png = std::nullopt,
  };
#ifdef KESTRUNE_DEV_PAGE
  context.dev_url = "http://localhost:1420/";
#endif
  context.icon_png = context.assets.get("/app-icon.png");
  return context;
}

AppContext build_app_context_on_own_thread() {
  ContextSlot slot;
  pthread_attr_t attr;
  pthread_t thread;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    started = pthread_attr_setstacksize(&attr, kContextStack) == 0 &&
              pthread_create(&thread, &attr, build_into, &slot) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!slot.context) {
    std::fputs("创建应用上下文失败\n", stderr);
    std::fflush(stderr);
    _exit(101);
  }
  return std::move(*slot.context);
}

}  // namespace kestrune::shell
