// kestrune_window_input: the pointer of a user on an X screen, for the window
// tests under Xvfb. The events go through XTest, so the window gets them as it
// would get a real mouse's, and the screen is read back to find what to press.
//
//   kestrune_window_input find R G B TOP SECONDS   the centre of the lowest
//                                                  filled patch of that colour
//                                                  (a button, not an outline or
//                                                  a text) below row TOP, as
//                                                  "X Y", once one shows
//   kestrune_window_input click X Y
//   kestrune_window_input scroll X Y NOTCHES       wheel down, one notch at a time
//                                                  (up for a negative count)
//   kestrune_window_input wait SECONDS             until a window is shown
//   kestrune_window_input resize WIDTH HEIGHT      the largest window on the screen
//                                                  to that size, at the top left, as a
//                                                  window manager would on a smaller screen

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace {

std::optional<long> number(const char* text) {
  long value = 0;
  const std::string_view s(text);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

struct Box {
  long left, top, right, bottom;
  long pixels = 0;
  // A button's face: a block of the colour, holes (its text) aside.
  bool filled() const {
    const long w = right - left + 1;
    const long h = bottom - top + 1;
    return h >= 16 && w >= 16 && pixels * 2 >= w * h;
  }
};

// The lowest filled patch (a connected group of pixels, see Box::filled) of
// exactly `rgb` at or below row `top`.
std::optional<Box> find_colour(Display* display, unsigned long rgb, long top) {
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  if (top >= attributes.height) return std::nullopt;
  XImage* image = XGetImage(display, root, 0, static_cast<int>(top), attributes.width,
                            attributes.height - static_cast<unsigned>(top), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  const long w = image->width;
  const long h = image->height;
  std::vector<char> seen(static_cast<size_t>(w * h), 0);
  auto match = [&](long x, long y) { return (XGetPixel(image, int(x), int(y)) & 0xFFFFFF) == rgb; };
  std::optional<Box> best;
  std::vector<std::pair<long, long>> stack;
  for (long y = 0; y < h; ++y) {
    for (long x = 0; x < w; ++x) {
      if (seen[size_t(y * w + x)] || !match(x, y)) continue;
      Box box{x, y, x, y};
      seen[size_t(y * w + x)] = 1;
      stack.assign(1, {x, y});
      while (!stack.empty()) {
        auto [cx, cy] = stack.back();
        stack.pop_back();
        ++box.pixels;
        box.left = std::min(box.left, cx);
        box.right = std::max(box.right, cx);
        box.top = std::min(box.top, cy);
        box.bottom = std::max(box.bottom, cy);
        const std::pair<long, long> next[] = {
            {cx + 1, cy}, {cx - 1, cy}, {cx, cy + 1}, {cx, cy - 1}};
        for (auto [nx, ny] : next) {
          if (nx < 0 || ny < 0 || nx >= w || ny >= h || seen[size_t(ny * w + nx)]) continue;
          if (!match(nx, ny)) continue;
          seen[size_t(ny * w + nx)] = 1;
          stack.emplace_back(nx, ny);
        }
      }
      if (box.filled() && (!best || box.bottom > best->bottom)) best = box;
    }
  }
  XDestroyImage(image);
  if (best) {
    best->top += top;
    best->bottom += top;
  }
  return best;
}

void move(Display* display, long x, long y) {
  XTestFakeMotionEvent(display, -1, static_cast<int>(x), static_cast<int>(y), CurrentTime);
  XSync(display, False);
  usleep(50'000);
}

void press(Display* display, unsigned button) {
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  XSync(display, False);
}

// The largest window shown on the screen: the program's own, on a screen with
// no window manager.
std::optional<Window> largest_window(Display* display) {
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> best;
  long best_area = 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display, children[i], &a) == 0 || a.map_state != IsViewable) continue;
    const long area = long(a.width) * a.height;
    if (area > best_area) {
      best = children[i];
      best_area = area;
    }
  }
  if (children != nullptr) XFree(children);
  return best;
}

int usage() {
  std::fputs(
      "usage: kestrune_window_input find R G B TOP SECONDS | click X Y | scroll X Y NOTCHES\n"
      "                             | wait SECONDS | resize WIDTH HEIGHT\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view what = argv[1];
  std::optional<long> v[5];
  for (int i = 2; i < argc && i < 7; ++i) {
    v[i - 2] = number(argv[i]);
    if (!v[i - 2]) return usage();
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("kestrune_window_input: no display\n", stderr);
    return 1;
  }
  int status = 0;
  if (what == "find" && argc == 7) {
    const unsigned long rgb = (*v[0] << 16) | (*v[1] << 8) | *v[2];
    std::optional<Box> box;
    for (long tenth = 0; tenth <= *v[4] * 10; ++tenth) {
      box = find_colour(display, rgb, *v[3]);
      if (box) break;
      usleep(100'000);
    }
    if (box) {
      std::printf("%ld %ld\n", (box->left + box->right) / 2, (box->top + box->bottom) / 2);
    } else {
      std::fprintf(stderr, "kestrune_window_input: no pixel of %06lx below row %ld\n", rgb, *v[3]);
      status = 1;
    }
  } else if (what == "click" && argc == 4) {
    move(display, *v[0], *v[1]);
    press(display, Button1);
  } else if (what == "scroll" && argc == 5) {
    move(display, *v[0], *v[1]);
    for (long i = 0; i < std::abs(*v[2]); ++i) {
      press(display, *v[2] < 0 ? Button4 : Button5);
      usleep(20'000);
    }
  } else if (what == "wait" && argc == 3) {
    long tenth = 0;
    for (; tenth <= *v[0] * 10 && !largest_window(display); ++tenth) usleep(100'000);
    if (tenth > *v[0] * 10) {
      std::fputs("kestrune_window_input: no window on the screen\n", stderr);
      status = 1;
    }
  } else if (what == "resize" && argc == 4) {
    // The toolkit may still be settling the size it asked for itself: ask
    // again until the window has the size and keeps it a moment.
    status = 1;
    for (int tries = 0; tries < 50 && status != 0; ++tries) {
      auto window = largest_window(display);
      if (!window) {
        usleep(100'000);
        continue;
      }
      XMoveResizeWindow(display, *window, 0, 0, static_cast<unsigned>(*v[0]),
                        static_cast<unsigned>(*v[1]));
      XSync(display, False);
      usleep(300'000);
      XWindowAttributes a;
      if (XGetWindowAttributes(display, *window, &a) != 0 && a.width == *v[0] && a.height == *v[1])
        status = 0;
    }
    if (status != 0) std::fputs("kestrune_window_input: the window kept another size\n", stderr);
  } else {
    status = usage();
  }
  XCloseDisplay(display);
  return status;
}
