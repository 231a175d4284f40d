// kestrune_window_input: the pointer of a user on an X screen, for the window
// tests under Xvfb. The events go through XTest, so the window gets them as it
// would get a real mouse's, and the screen is read back to find what to press.
//
//   kestrune_window_input find R G B TOP SECONDS   the centre of the lowest
//                                                  patch of that colour below
//                                                  row TOP, as "X Y", once it shows
//   kestrune_window_input click X Y
//   kestrune_window_input scroll X Y NOTCHES       wheel down, one notch at a time

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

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
};

// A patch: the pixels of one colour within this many rows of its lowest.
constexpr long kPatchRows = 40;

// The bounding box of the lowest patch of exactly `rgb` at or below row `top`.
std::optional<Box> find_colour(Display* display, unsigned long rgb, long top) {
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  if (top >= attributes.height) return std::nullopt;
  XImage* image = XGetImage(display, root, 0, static_cast<int>(top), attributes.width,
                            attributes.height - static_cast<unsigned>(top), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  std::optional<Box> box;
  for (int y = image->height - 1; y >= 0 && (!box || box->bottom - (y + top) <= kPatchRows); --y) {
    for (int x = 0; x < image->width; ++x) {
      if ((XGetPixel(image, x, y) & 0xFFFFFF) != rgb) continue;
      const long ay = y + top;
      if (!box) box = Box{x, ay, x, ay};
      box->left = std::min<long>(box->left, x);
      box->right = std::max<long>(box->right, x);
      box->top = ay;
    }
  }
  XDestroyImage(image);
  return box;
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

int usage() {
  std::fputs(
      "usage: kestrune_window_input find R G B TOP SECONDS | click X Y | scroll X Y NOTCHES\n",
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
    for (long tenth = 0; tenth <= *v[4] * 10 && !(box = find_colour(display, rgb, *v[3]));
         ++tenth)
      usleep(100'000);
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
    for (long i = 0; i < *v[2]; ++i) {
      press(display, Button5);
      usleep(20'000);
    }
  } else {
    status = usage();
  }
  XCloseDisplay(display);
  return status;
}
