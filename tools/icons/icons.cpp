// Draws the application icons: a dark square, the initial "K" in white under a golden arc, as
// PNGs of fixed sizes and one scalable SVG; and the tray's symbolic SVG.
// Run by scripts/make-icons; its output in icons/ is committed.
//
//   kivo-icons OUT_DIR
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The mark: the initial "K" under a golden arc. The arc is built as the outline of its stroke (a
// band with round ends) so that every part is a filled shape: a symbolic icon is recoloured by
// setting the fill of its paths, which would turn a stroked line into a filled crescent.
void arc_path(cairo_t* cr, double s, double width) {
  const double cx = s / 2, cy = s * 0.56, r = s * 0.34, a1 = M_PI * 1.15, a2 = M_PI * 1.85, h = width / 2;
  cairo_new_sub_path(cr);
  cairo_arc(cr, cx, cy, r + h, a1, a2);
  cairo_arc(cr, cx + r * std::cos(a2), cy + r * std::sin(a2), h, a2, a2 + M_PI);
  cairo_arc_negative(cr, cx, cy, r - h, a2, a1);
  cairo_arc(cr, cx + r * std::cos(a1), cy + r * std::sin(a1), h, a1 + M_PI, a1 + 2 * M_PI);
  cairo_close_path(cr);
}

void letter_path(cairo_t* cr, double s) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, s * 0.5);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, "K", &ext);
  cairo_move_to(cr, s / 2 - ext.width / 2 - ext.x_bearing, s * 0.62 - ext.height / 2 - ext.y_bearing);
  cairo_text_path(cr, "K");
}

// A square with slightly rounded corners; the corners stay transparent.
void square_path(cairo_t* cr, double s) {
  const double r = s * 0.18;
  cairo_new_sub_path(cr);
  cairo_arc(cr, s - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, s - r, s - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, s - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

struct Shape {
  void (*build)(cairo_t*, double s);
  double r, g, b;
};
void icon_arc(cairo_t* cr, double s) { arc_path(cr, s, std::max(1.5, s * 0.06)); }
// The application icon, back to front.
constexpr Shape kIcon[] = {{square_path, 0x0b / 255.0, 0x0f / 255.0, 0x14 / 255.0},
                           {icon_arc, 0xc9 / 255.0, 0xa4 / 255.0, 0x5c / 255.0},
                           {letter_path, 1, 1, 1}};

std::vector<unsigned char> png_of(cairo_surface_t* surface) {
  std::vector<unsigned char> png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* out, const unsigned char* data, unsigned int len) {
        auto* v = static_cast<std::vector<unsigned char>*>(out);
        v->insert(v->end(), data, data + len);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  return png;
}

std::vector<unsigned char> draw_png(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  for (const Shape& shape : kIcon) {
    shape.build(cr, size);
    cairo_set_source_rgb(cr, shape.r, shape.g, shape.b);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  auto png = png_of(surface);
  cairo_surface_destroy(surface);
  return png;
}

// The current path as SVG path data, in user units.
std::string svg_path_data(cairo_t* cr) {
  cairo_path_t* path = cairo_copy_path(cr);
  std::string d;
  char buf[64];
  auto point = [&](const cairo_path_data_t& p) {
    std::snprintf(buf, sizeof buf, "%.3f %.3f ", p.point.x, p.point.y);
    d += buf;
  };
  for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
    const cairo_path_data_t* data = &path->data[i];
    switch (data->header.type) {
      case CAIRO_PATH_MOVE_TO: d += "M", point(data[1]); break;
      case CAIRO_PATH_LINE_TO: d += "L", point(data[1]); break;
      case CAIRO_PATH_CURVE_TO: d += "C", point(data[1]), point(data[2]), point(data[3]); break;
      case CAIRO_PATH_CLOSE_PATH: d += "Z "; break;
    }
  }
  cairo_path_destroy(path);
  cairo_new_path(cr);
  if (!d.empty() && d.back() == ' ') d.pop_back();
  return d;
}

// A cairo context that only builds paths (a recording surface draws nothing out).
cairo_t* path_context() {
  cairo_surface_t* surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
  cairo_t* cr = cairo_create(surface);
  cairo_surface_destroy(surface);
  return cr;
}

std::string hex(double r, double g, double b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", int(std::lround(r * 255)), int(std::lround(g * 255)),
                int(std::lround(b * 255)));
  return buf;
}

// The scalable application icon: the same shapes as the PNGs, on a 256-unit canvas.
std::string draw_svg() {
  cairo_t* cr = path_context();
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n";
  for (const Shape& shape : kIcon) {
    shape.build(cr, 256);
    svg += "  <path fill=\"" + hex(shape.r, shape.g, shape.b) + "\" d=\"" + svg_path_data(cr) + "\"/>\n";
  }
  cairo_destroy(cr);
  return svg + "</svg>\n";
}

// The tray icon, symbolic: the mark alone in one colour, filling a 16-unit canvas with a thicker
// arc, which a 16-pixel panel needs. Panels recolour it with their text colour: GTK's by setting
// the fill of its paths, Plasma's through the "current-color-scheme" style sheet. A host that
// recolours nothing shows a mid grey, which stands out on light and dark panels alike.
std::string draw_symbolic_svg() {
  cairo_t* cr = path_context();
  // Built once at unit size to measure it, then fitted into the canvas.
  const double unit = 100;
  arc_path(cr, unit, unit * 0.1);
  letter_path(cr, unit);
  double x1, y1, x2, y2;
  cairo_fill_extents(cr, &x1, &y1, &x2, &y2);
  cairo_new_path(cr);
  const double fit = 15.0 / std::max(x2 - x1, y2 - y1);
  char transform[96];
  std::snprintf(transform, sizeof transform, "translate(%.3f %.3f) scale(%.5f)", 8 - fit * (x1 + x2) / 2,
                8 - fit * (y1 + y2) / 2, fit);
  arc_path(cr, unit, unit * 0.1);
  letter_path(cr, unit);
  const std::string d = svg_path_data(cr);
  cairo_destroy(cr);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">\n"
         "  <style type=\"text/css\" id=\"current-color-scheme\">.ColorScheme-Text { color:#808080; }</style>\n"
         "  <path class=\"ColorScheme-Text\" style=\"fill:currentColor\" transform=\"" +
         std::string(transform) + "\" d=\"" + d + "\"/>\n</svg>\n";
}

// Most significant byte first, as icns needs: 0x01020304 gives 01 02 03 04.
void put_be32(std::vector<unsigned char>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// Least significant byte first, as ico needs: 0x0102 gives 02 01.
void put_le16(std::vector<unsigned char>& out, uint16_t v) { out.push_back(v & 0xff), out.push_back(v >> 8); }
void put_le32(std::vector<unsigned char>& out, uint32_t v) { put_le16(out, v & 0xffff), put_le16(out, v >> 16); }

// Windows icon: a directory of PNG images.
std::vector<unsigned char> ico(const std::vector<std::pair<int, std::vector<unsigned char>>>& images) {
  std::vector<unsigned char> out;
  put_le16(out, 0), put_le16(out, 1), put_le16(out, static_cast<uint16_t>(images.size()));
  // Image data starts after the 6-byte header and one 16-byte entry per image, so five images put
  // the first PNG at 86.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (const auto& [size, png] : images) {
    // Width and height have one byte each, and the format reads 0 as 256.
    out.push_back(size >= 256 ? 0 : size), out.push_back(size >= 256 ? 0 : size);
    out.push_back(0), out.push_back(0);
    put_le16(out, 1), put_le16(out, 32);
    put_le32(out, static_cast<uint32_t>(png.size())), put_le32(out, offset);
    offset += static_cast<uint32_t>(png.size());
  }
  // Must follow the same order as the entries, since their offsets were summed in that order.
  for (const auto& [size, png] : images) out.insert(out.end(), png.begin(), png.end());
  return out;
}

// Apple icon: typed PNG chunks in an "icns" container.
std::vector<unsigned char> icns(const std::vector<std::pair<std::string, std::vector<unsigned char>>>& chunks) {
  std::vector<unsigned char> body;
  for (const auto& [type, png] : chunks) {
    // The type must be exactly four characters, or the length field after it is misplaced.
    body.insert(body.end(), type.begin(), type.end());
    // The length counts the 8 bytes of type and length too: a 100-byte PNG is recorded as 108.
    put_be32(body, static_cast<uint32_t>(png.size() + 8));
    body.insert(body.end(), png.begin(), png.end());
  }
  std::vector<unsigned char> out = {'i', 'c', 'n', 's'};
  put_be32(out, static_cast<uint32_t>(body.size() + 8));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

void write(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  // The temporary stream closes at the end of this statement, before the size is printed.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::cout << path.string() << " (" << bytes.size() << " bytes)\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kivo-icons OUT_DIR\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const auto p16 = draw_png(16), p32 = draw_png(32), p48 = draw_png(48), p64 = draw_png(64), p128 = draw_png(128),
             p256 = draw_png(256), p512 = draw_png(512), p1024 = draw_png(1024);
  write(dir / "32x32.png", p32);
  write(dir / "128x128.png", p128);
  write(dir / "128x128@2x.png", p256);
  const auto svg = draw_svg(), symbolic = draw_symbolic_svg();
  write(dir / "scalable.svg", {svg.begin(), svg.end()});
  write(dir / "tray-symbolic.svg", {symbolic.begin(), symbolic.end()});
  write(dir / "icon.ico", ico({{16, p16}, {32, p32}, {48, p48}, {64, p64}, {256, p256}}));
  write(dir / "icon.icns", icns({{"icp4", p16},
                                 {"icp5", p32},
                                 {"icp6", p64},
                                 {"ic07", p128},
                                 {"ic08", p256},
                                 {"ic09", p512},
                                 {"ic10", p1024}}));
  return 0;
}
