// Build-time generator of the application's icons, all drawn from the logo mark of
// app/src/ui/logo.json, the drawing from which the page's `LogoMark` and its favicon are made:
//
//   sorvane_icon_gen LOGO_JSON OUT_DIR
//
// writes OUT_DIR/window_icon.inc, the window icon (32 x 32 RGBA, rows from the top) as a C++
// array, and every file of the bundle's icon list (config.hpp `kBundleIcons`) under OUT_DIR:
// "NxN.png" is N pixels square, "NxN@2x.png" 2N, "icon.png" 512, "icon.icns" the macOS icon
// family (PNG entries from 16 to 1,024 pixels) and "icon.ico" the Windows icon (PNG entries of
// 16, 32, 48 and 256 pixels).
//
// The mark is drawn on its 512-unit grid: the rounded square, the inner outline from
// `outlineFrom` pixels up, and the monogram's glyph outlines (SVG path data in em units, filled
// by the non-zero rule). Each pixel is sampled n x n times; its alpha is the share of samples
// inside the square, its colour the mean colour of those samples.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Colour = std::array<double, 3>;

constexpr double kGrid = 512.0;
constexpr double kPi = 3.14159265358979323846;

struct Point {
    double x, y;
};
using Polygon = std::vector<Point>;

Colour parse_colour(const std::string& hex) {
    if (hex.size() != 7 || hex[0] != '#') throw std::runtime_error("bad colour " + hex);
    Colour c{};
    for (int i = 0; i < 3; ++i) c[i] = std::stoi(hex.substr(1 + 2 * i, 2), nullptr, 16);
    return c;
}

// Signed distance to a rounded rectangle given by its corner, size and corner radius.
double rounded_rect(Point p, double x0, double y0, double w, double h, double r) {
    const double cx = x0 + w / 2, cy = y0 + h / 2;
    const double qx = std::abs(p.x - cx) - (w / 2 - r);
    const double qy = std::abs(p.y - cy) - (h / 2 - r);
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - r;
}

// Appends the elliptical arc from `from` to `to` of SVG's "A" command (radii, x-axis rotation in
// degrees, the two flags), without its starting point, as a polyline.
void arc_to(Polygon& out, Point from, double rx, double ry, double rotation, bool large, bool sweep,
            Point to) {
    constexpr int kSteps = 96;
    rx = std::abs(rx);
    ry = std::abs(ry);
    if (rx == 0 || ry == 0) {
        out.push_back(to);
        return;
    }
    const double phi = rotation * kPi / 180, cp = std::cos(phi), sp = std::sin(phi);
    const double dx = (from.x - to.x) / 2, dy = (from.y - to.y) / 2;
    const double x1 = cp * dx + sp * dy, y1 = -sp * dx + cp * dy;
    const double grow = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
    if (grow > 1) {  // radii too small to reach: scaled up as SVG says
        rx *= std::sqrt(grow);
        ry *= std::sqrt(grow);
    }
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    double k = std::sqrt(std::max(0.0, num / den));
    if (large == sweep) k = -k;
    const double cx1 = k * rx * y1 / ry, cy1 = -k * ry * x1 / rx;
    const double cx = cp * cx1 - sp * cy1 + (from.x + to.x) / 2;
    const double cy = sp * cx1 + cp * cy1 + (from.y + to.y) / 2;
    const double start = std::atan2((y1 - cy1) / ry, (x1 - cx1) / rx);
    double delta = std::atan2((-y1 - cy1) / ry, (-x1 - cx1) / rx) - start;
    if (sweep && delta < 0) delta += 2 * kPi;
    if (!sweep && delta > 0) delta -= 2 * kPi;
    for (int i = 1; i <= kSteps; ++i) {
        const double t = start + delta * i / kSteps;
        const double ex = rx * std::cos(t), ey = ry * std::sin(t);
        out.push_back({cp * ex - sp * ey + cx, sp * ex + cp * ey + cy});
    }
}

// The closed outlines of SVG path data made of absolute M, L, A and Z commands, each point
// passed through `place`.
template <typename Place>
std::vector<Polygon> parse_path(std::string_view d, Place place) {
    std::vector<Polygon> shapes;
    std::size_t i = 0;
    auto skip = [&] {
        while (i < d.size() && (std::isspace(static_cast<unsigned char>(d[i])) || d[i] == ',')) ++i;
    };
    auto number = [&] {
        skip();
        std::size_t used = 0;
        const double v = std::stod(std::string(d.substr(i, 32)), &used);
        i += used;
        return v;
    };
    char command = 0;
    Point at{0, 0};
    for (skip(); i < d.size(); skip()) {
        if (std::isalpha(static_cast<unsigned char>(d[i]))) command = d[i++];
        switch (command) {
            case 'M':
                at = {number(), number()};
                shapes.push_back({place(at)});
                command = 'L';  // further pairs are lines, as SVG reads them
                break;
            case 'L':
                at = {number(), number()};
                shapes.back().push_back(place(at));
                break;
            case 'A': {
                const double rx = number(), ry = number(), rotation = number();
                const bool large = number() != 0, sweep = number() != 0;
                const Point to{number(), number()};
                Polygon arc;
                arc_to(arc, at, rx, ry, rotation, large, sweep, to);
                for (Point p : arc) shapes.back().push_back(place(p));
                at = to;
                break;
            }
            case 'Z':
                break;
            default:
                throw std::runtime_error(std::string("path command not drawn: ") + command);
        }
    }
    return shapes;
}

struct Mark {
    Colour background, ink;
    double radius;
    double outline_at, outline_size, outline_radius, outline_width;
    int outline_from;
    std::vector<Polygon> monogram;  // on the 512-unit grid, y down
};

Mark read_mark(const fs::path& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    const auto logo = nlohmann::json::parse(in);
    const auto& outline = logo.at("outline");
    Mark m{parse_colour(logo.at("background")),
           parse_colour(logo.at("ink")),
           logo.at("radius"),
           outline.at("at"),
           outline.at("size"),
           outline.at("radius"),
           outline.at("width"),
           logo.at("outlineFrom"),
           {}};
    const double scale = logo.at("emScale"), baseline = logo.at("baseline");
    for (const auto& glyph : logo.at("glyphs")) {
        const double x = glyph.at("x");
        auto place = [&](Point p) { return Point{x + p.x * scale, baseline - p.y * scale}; };
        for (auto& shape : parse_path(glyph.at("d").get<std::string>(), place))
            m.monogram.push_back(std::move(shape));
    }
    return m;
}

// The mark at `size` x `size` pixels, RGBA, rows from the top.
Bytes draw(const Mark& m, int size) {
    const int n = size <= 64 ? 16 : size <= 256 ? 8 : 4;  // samples per pixel side
    const double unit = kGrid / size;
    const bool outlined = size >= m.outline_from;
    Bytes rgba;
    rgba.reserve(static_cast<std::size_t>(size) * size * 4);
    struct Sum {
        Colour colour{};
        int hits = 0;
    };
    std::vector<Sum> row(size);
    struct Crossing {
        double x;
        int dir;
    };
    std::vector<Crossing> crossings;
    for (int py = 0; py < size; ++py) {
        std::fill(row.begin(), row.end(), Sum{});
        for (int sy = 0; sy < n; ++sy) {
            const double y = (py + (sy + 0.5) / n) * unit;
            // Where the monogram's edges cross this sample row, left to right.
            crossings.clear();
            for (const auto& shape : m.monogram)
                for (std::size_t k = 0; k < shape.size(); ++k) {
                    const Point a = shape[k], b = shape[(k + 1) % shape.size()];
                    if ((a.y <= y) == (b.y <= y)) continue;
                    crossings.push_back(
                        {a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x), b.y > a.y ? 1 : -1});
                }
            std::sort(crossings.begin(), crossings.end(),
                      [](const Crossing& l, const Crossing& r) { return l.x < r.x; });
            std::size_t next = 0;
            int winding = 0;
            for (int px = 0; px < size; ++px) {
                for (int sx = 0; sx < n; ++sx) {
                    const Point p{(px + (sx + 0.5) / n) * unit, y};
                    while (next < crossings.size() && crossings[next].x <= p.x)
                        winding += crossings[next++].dir;
                    if (rounded_rect(p, 0, 0, kGrid, kGrid, m.radius) > 0) continue;
                    const Colour* colour = &m.background;
                    if (outlined && std::abs(rounded_rect(p, m.outline_at, m.outline_at,
                                                          m.outline_size, m.outline_size,
                                                          m.outline_radius)) <= m.outline_width / 2)
                        colour = &m.ink;
                    if (winding != 0) colour = &m.ink;
                    for (int c = 0; c < 3; ++c) row[px].colour[c] += (*colour)[c];
                    ++row[px].hits;
                }
            }
        }
        for (const Sum& s : row) {
            for (int c = 0; c < 3; ++c)
                rgba.push_back(s.hits ? static_cast<std::uint8_t>(std::lround(s.colour[c] / s.hits))
                                      : 0);
            rgba.push_back(static_cast<std::uint8_t>(std::lround(255.0 * s.hits / (n * n))));
        }
    }
    return rgba;
}

void put_be32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_le(Bytes& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void png_chunk(Bytes& out, const char (&type)[5], const Bytes& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, static_cast<std::uint32_t>(
                      crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// A PNG of RGBA pixels (8 bits a channel, no filtering).
Bytes png(const Bytes& rgba, int size) {
    Bytes raw;
    const std::size_t stride = static_cast<std::size_t>(size) * 4;
    for (int y = 0; y < size; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + static_cast<std::ptrdiff_t>(y * stride),
                   rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * stride));
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib failed");
    packed.resize(packed_size);

    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    put_be32(header, static_cast<std::uint32_t>(size));
    put_be32(header, static_cast<std::uint32_t>(size));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
    png_chunk(out, "IHDR", header);
    png_chunk(out, "IDAT", packed);
    png_chunk(out, "IEND", {});
    return out;
}

// The macOS icon family: a header, then one PNG per entry type, each type standing for its
// size in pixels.
Bytes icns(const Mark& m) {
    static constexpr std::pair<const char*, int> kEntries[] = {
        {"icp4", 16},  {"icp5", 32},  {"ic11", 32},  {"ic12", 64},  {"ic07", 128},
        {"ic13", 256}, {"ic08", 256}, {"ic14", 512}, {"ic09", 512}, {"ic10", 1024},
    };
    Bytes body;
    for (const auto& [type, size] : kEntries) {
        const Bytes image = png(draw(m, size), size);
        body.insert(body.end(), type, type + 4);
        put_be32(body, static_cast<std::uint32_t>(image.size() + 8));
        body.insert(body.end(), image.begin(), image.end());
    }
    Bytes out = {'i', 'c', 'n', 's'};
    put_be32(out, static_cast<std::uint32_t>(body.size() + 8));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The Windows icon: a directory of PNG entries (a width or height of 256 is written as 0).
Bytes ico(const Mark& m) {
    static constexpr int kSizes[] = {16, 32, 48, 256};
    std::vector<Bytes> images;
    for (int size : kSizes) images.push_back(png(draw(m, size), size));
    Bytes out;
    put_le(out, 0, 2);
    put_le(out, 1, 2);  // an icon
    put_le(out, static_cast<std::uint32_t>(images.size()), 2);
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const std::uint32_t side = kSizes[i] == 256 ? 0 : static_cast<std::uint32_t>(kSizes[i]);
        put_le(out, side, 1);
        put_le(out, side, 1);
        put_le(out, 0, 2);  // no palette, reserved
        put_le(out, 1, 2);  // planes
        put_le(out, 32, 2);
        put_le(out, static_cast<std::uint32_t>(images[i].size()), 4);
        put_le(out, offset, 4);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const Bytes& image : images) out.insert(out.end(), image.begin(), image.end());
    return out;
}

// The file named `name` in the bundle's icon list.
Bytes icon_file(const Mark& m, std::string_view name) {
    if (name == "icon.icns") return icns(m);
    if (name == "icon.ico") return ico(m);
    if (name == "icon.png") return png(draw(m, 512), 512);
    // "NxN.png" or "NxN@2x.png"
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])) ||
        !name.ends_with(".png"))
        throw std::runtime_error("no drawing for the icon file " + std::string(name));
    const int side = std::stoi(std::string(name));
    const int size = name.ends_with("@2x.png") ? 2 * side : side;
    return png(draw(m, size), size);
}

void write(const fs::path& file, const Bytes& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

Bytes window_icon_source(const Mark& m) {
    using sorvane_app::config::kIconSize;
    const Bytes rgba = draw(m, kIconSize);
    std::string text =
        "// Generated by app/shell/config/icon_gen.cpp from app/src/ui/logo.json; "
        "do not edit.\nconstexpr std::uint8_t kWindowIcon[" +
        std::to_string(rgba.size()) + "] = {\n";
    for (std::size_t i = 0; i < rgba.size(); ++i)
        text += std::to_string(rgba[i]) + (i % 16 == 15 ? ",\n" : ",");
    text += "};\n";
    return Bytes(text.begin(), text.end());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::printf("usage: sorvane_icon_gen LOGO_JSON OUT_DIR\n");
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: sorvane_icon_gen LOGO_JSON OUT_DIR\n");
        return 2;
    }
    try {
        const Mark mark = read_mark(argv[1]);
        const fs::path out = argv[2];
        write(out / "window_icon.inc", window_icon_source(mark));
        for (std::string_view name : sorvane_app::config::kBundleIcons)
            write(out / name, icon_file(mark, name.substr(name.rfind('/') + 1)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sorvane_icon_gen: %s\n", e.what());
        return 1;
    }
    return 0;
}
