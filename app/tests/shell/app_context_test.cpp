#include "shell/app_context.hpp"

#include <gtest/gtest.h>

#include "fixture_assets.hpp"

namespace kestrune::shell {
namespace {

TEST(AppContext, HoldsTheApplicationAndItsOneWindow) {
  const AppContext context = build_app_context(fixture_assets());
  EXPECT_EQ(context.product_name, "Kestrune");
  EXPECT_EQ(context.identifier, "com.vornidel.kestrune");
  EXPECT_EQ(context.package.version_text, "0.1.0");
  EXPECT_EQ(context.package.version, (SemanticVersion{0, 1, 0}));
  EXPECT_EQ(context.package.description, "AI Agent 任务监控与优化器");
  EXPECT_EQ(context.package.package_word, "kestrune");
  ASSERT_EQ(context.windows.size(), 1u);
  const WindowConfig& w = context.main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Kestrune");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1440, 900));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(960, 600));
  EXPECT_TRUE(w.centered && w.resizable && w.decorations && w.visible);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_top || w.zoom_hotkeys);
#ifndef KESTRUNE_DEV_PAGE
  EXPECT_EQ(context.dev_url, std::nullopt);
#endif
  EXPECT_EQ(context.permissions, &window_permissions());
  EXPECT_EQ(context.icon_png, context.assets.get("/app-icon.png"));
  ASSERT_TRUE(context.icon_png.has_value());
  EXPECT_TRUE(context.icon_png->starts_with("\x89PNG"));
}

TEST(AppContext, APageWithoutIconGivesNoWindowIcon) {
  const AppContext context = build_app_context({});
  EXPECT_EQ(context.icon_png, std::nullopt);
}

TEST(AppContext, BuildsOnItsOwnThread) {
  const AppContext context = build_app_context_on_own_thread();
  EXPECT_EQ(context.product_name, "Kestrune");
  EXPECT_TRUE(context.assets.get("/index.html").has_value());
}

}  // namespace
}  // namespace kestrune::shell
