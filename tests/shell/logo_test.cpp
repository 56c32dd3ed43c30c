// One drawing for the program's every picture of itself: icons/logo.svg. The icon sizes, the
// window's own icon and the page's logo must all be that drawing, compared pixel by pixel at a
// small size (the mean difference of the alpha-weighted channels, out of 255).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "config/window_icon.hpp"

namespace {

const std::string kRepo = QLM_REPO_DIR;
const std::string kDrawing = kRepo + "/icons/logo.svg";
// The same drawing rendered twice stays well below this; the page's old logo (another folder,
// another badge) was at 21.
constexpr double kSameDrawingMaxDifference = 4.0;

struct Picture {
  GdkPixbuf* pixbuf = nullptr;
  std::string error;
  ~Picture() {
    if (pixbuf)
      g_object_unref(pixbuf);
  }
};

// The picture scaled to size by size, with an alpha channel.
void load(Picture& p, GdkPixbuf* loaded, GError* e) {
  if (!loaded) {
    p.error = e ? e->message : "cannot be read";
    g_clear_error(&e);
    return;
  }
  p.pixbuf =
      gdk_pixbuf_get_has_alpha(loaded) ? loaded : gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  if (p.pixbuf != loaded)
    g_object_unref(loaded);
}

void from_file(Picture& p, const std::string& file, int size) {
  GError* e = nullptr;
  load(p, gdk_pixbuf_new_from_file_at_scale(file.c_str(), size, size, FALSE, &e), e);
}

void from_png(Picture& p, std::string_view png, int size) {
  GError* e = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &e);
  ASSERT_NE(loader, nullptr);
  gdk_pixbuf_loader_set_size(loader, size, size);
  GdkPixbuf* loaded = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                              &e) &&
      gdk_pixbuf_loader_close(loader, &e))
    loaded = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
  else
    gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  load(p, loaded, e);
}

double difference(const Picture& a, const Picture& b) {
  const int w = gdk_pixbuf_get_width(a.pixbuf), h = gdk_pixbuf_get_height(a.pixbuf);
  const int sa = gdk_pixbuf_get_rowstride(a.pixbuf), sb = gdk_pixbuf_get_rowstride(b.pixbuf);
  const guchar* pa = gdk_pixbuf_read_pixels(a.pixbuf);
  const guchar* pb = gdk_pixbuf_read_pixels(b.pixbuf);
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const guchar* ca = pa + y * sa + x * 4;
      const guchar* cb = pb + y * sb + x * 4;
      for (int k = 0; k < 3; ++k)
        sum += std::abs(ca[k] * ca[3] / 255 - cb[k] * cb[3] / 255);
      sum += std::abs(ca[3] - cb[3]);
    }
  return sum / (w * h * 4.0);
}

// How far `picture` is from the drawing at `size`; negative when either cannot be read.
double from_drawing(const Picture& picture, int size, std::string& why) {
  Picture drawing;
  from_file(drawing, kDrawing, size);
  if (!drawing.pixbuf || !picture.pixbuf) {
    why = drawing.pixbuf ? picture.error : "logo.svg: " + drawing.error;
    return -1;
  }
  if (gdk_pixbuf_get_width(picture.pixbuf) != size ||
      gdk_pixbuf_get_height(picture.pixbuf) != size) {
    why = "not " + std::to_string(size) + " by " + std::to_string(size);
    return -1;
  }
  return difference(picture, drawing);
}

TEST(Logo, EveryIconSizeIsTheDrawingAtThatSize) {
  struct Case {
    const char* file;
    int size;
  } cases[] = {{"16x16.png", 16},    {"24x24.png", 24},    {"32x32.png", 32},
               {"48x48.png", 48},    {"64x64.png", 64},    {"128x128.png", 128},
               {"256x256.png", 256}, {"512x512.png", 512}, {"128x128@2x.png", 256}};
  for (const auto& c : cases) {
    // Read at its own size: a file of another size would be scaled and seem right.
    Picture icon;
    GError* e = nullptr;
    load(icon, gdk_pixbuf_new_from_file((kRepo + "/icons/" + c.file).c_str(), &e), e);
    std::string why;
    double d = from_drawing(icon, c.size, why);
    EXPECT_GE(d, 0) << c.file << ": " << why;
    EXPECT_LT(d, 1.0) << c.file << ": regenerate the icons with icons/make-icons";
  }
}

TEST(Logo, TheWindowIconIsTheDrawing) {
  Picture icon;
  from_png(icon, qlm::config::default_window_icon_png(), 32);
  std::string why;
  double d = from_drawing(icon, 32, why);
  EXPECT_GE(d, 0) << why;
  EXPECT_LT(d, 1.0);
}

TEST(Logo, ThePagesLogoIsTheDrawing) {
  Picture logo;
  from_file(logo, kRepo + "/ui/src/assets/logo.png", 64);
  std::string why;
  double d = from_drawing(logo, 64, why);
  EXPECT_GE(d, 0) << why;
  EXPECT_LT(d, kSameDrawingMaxDifference)
      << "ui/src/assets/logo.png is another drawing than icons/logo.svg";
}

} // namespace
