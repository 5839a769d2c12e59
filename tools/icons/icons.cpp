// Draws the application icons: a dark square, the initial "K" in white under a golden arc.
// Run by scripts/make-icons; its output in icons/ is committed.
//
//   kivo-icons OUT_DIR
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Returns the PNG bytes for a square of size pixels. Nearly all geometry is a fraction of s, so
// the design scales with the size.
std::vector<unsigned char> draw_png(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  const double s = size;

  // A square with slightly rounded corners; the corners stay transparent.
  const double r = s * 0.18;
  cairo_new_sub_path(cr);
  // Cairo's y axis points down, so -pi/2 is up and the arcs run clockwise from the top right
  // corner. Each arc is joined to the previous end by a straight line, which makes the sides;
  // closing the path adds the top edge.
  cairo_arc(cr, s - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, s - r, s - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, s - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0x0b / 255.0, 0x0f / 255.0, 0x14 / 255.0);
  cairo_fill(cr);

  // The golden arc over the letter.
  cairo_set_source_rgb(cr, 0xc9 / 255.0, 0xa4 / 255.0, 0x5c / 255.0);
  // The floor of 1.5 applies below 25 pixels: at 16 the 6% width would be only 0.96.
  cairo_set_line_width(cr, std::max(1.5, s * 0.06));
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // The angles lie evenly around 1.5 pi, straight up, and span 0.7 pi, or 126 degrees.
  cairo_arc(cr, s / 2, s * 0.56, s * 0.34, M_PI * 1.15, M_PI * 1.85);
  cairo_stroke(cr);

  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, s * 0.5);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, "K", &ext);
  // Centres the inked box, not the text origin, at 62% of the height to leave room for the arc.
  // With s = 32, width 10 and x_bearing 1, the origin is x = 10 and the ink runs from 11 to 21.
  cairo_move_to(cr, s / 2 - ext.width / 2 - ext.x_bearing, s * 0.62 - ext.height / 2 - ext.y_bearing);
  cairo_show_text(cr, "K");

  cairo_destroy(cr);
  std::vector<unsigned char> png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* out, const unsigned char* data, unsigned int len) {
        // Cairo may deliver the PNG in several pieces, so each is appended to the vector passed as
        // the closure pointer.
        auto* v = static_cast<std::vector<unsigned char>*>(out);
        v->insert(v->end(), data, data + len);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  return png;
}

// The tray icon: a ring. Panels may be light or dark and nothing recolours it here, so the dark
// ring carries a light rim that keeps it visible on both.
std::vector<unsigned char> draw_tray_png(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  const double s = size, r = s * 0.32;
  cairo_arc(cr, s / 2, s / 2, r, 0, 2 * M_PI);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.92);
  cairo_set_line_width(cr, s * 0.2);
  // Keeps the circle as the current path for the narrower dark stroke. At size 44 the widths are
  // 8.8 and 5.28, leaving a light rim of 1.76 pixels on either side.
  cairo_stroke_preserve(cr);
  cairo_set_source_rgb(cr, 0.08, 0.09, 0.11);
  cairo_set_line_width(cr, s * 0.12);
  cairo_stroke(cr);
  cairo_destroy(cr);
  std::vector<unsigned char> png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* out, const unsigned char* data, unsigned int len) {
        auto* v = static_cast<std::vector<unsigned char>*>(out);
        v->insert(v->end(), data, data + len);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  return png;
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
  // Each size is drawn once and shared by the loose PNGs and both containers.
  const auto p16 = draw_png(16), p32 = draw_png(32), p48 = draw_png(48), p64 = draw_png(64), p128 = draw_png(128),
             p256 = draw_png(256), p512 = draw_png(512), p1024 = draw_png(1024);
  write(dir / "32x32.png", p32);
  write(dir / "128x128.png", p128);
  write(dir / "128x128@2x.png", p256);
  write(dir / "tray.png", draw_tray_png(44));
  write(dir / "icon.ico", ico({{16, p16}, {32, p32}, {48, p48}, {64, p64}, {256, p256}}));
  // Each type code implies a pixel size, from 16 for icp4 to 1024 for ic10, so codes and images
  // must stay matched.
  write(dir / "icon.icns", icns({{"icp4", p16},
                                 {"icp5", p32},
                                 {"icp6", p64},
                                 {"ic07", p128},
                                 {"ic08", p256},
                                 {"ic09", p512},
                                 {"ic10", p1024}}));
  return 0;
}
