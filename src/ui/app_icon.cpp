/*
 * Draws the icon in software. Each pixel gets a coverage for a rounded square tile and one for a
 * mark, the mark being a disc plus 48 capsule segments that follow a quadratic Bézier and widen
 * and brighten along it. Each coverage turns a distance into about one pixel of antialiasing, and
 * the mark is blended over the tile colour and written as straight RGBA.
 */
#include "ui/app_icon.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace lf {

namespace {

struct TrailPoint {
  float x, y, radius, intensity;
};

// Channel values from 0 to 255 for the tile and the mark.
constexpr float kTile[3] = {14.0f, 16.0f, 19.0f};
constexpr float kMark[3] = {61.0f, 214.0f, 184.0f};
// The disc's centre and radius are in units of the icon's side, with the origin at the top left.
constexpr float kDiscX = 0.70f, kDiscY = 0.36f, kDiscRadius = 0.115f;

std::array<TrailPoint, 49> trail_points() {
  std::array<TrailPoint, 49> points{};
  // c runs from 0 to 47/48 and never reaches 1, so the last point is set separately below.
  for (int k = 0; k < 48; ++k) {
    const float c = static_cast<float>(k) / 48.0f;
    // These are the quadratic Bernstein weights, so each point lies on the Bézier through (0.22,
    // 0.79), (0.25, 0.37) and (0.66, 0.36).
    const float a = (1.0f - c) * (1.0f - c), b = 2.0f * (1.0f - c) * c, d = c * c;
    points[k] = {a * 0.22f + b * 0.25f + d * 0.66f, a * 0.79f + b * 0.37f + d * 0.36f, 0.03f + 0.045f * c,
                 0.35f + 0.65f * c};
  }
  // Equals the curve's value at c = 1: position (0.66, 0.36), radius 0.03 + 0.045 = 0.075 and full
  // intensity.
  points[48] = {0.66f, 0.36f, 0.075f, 1.0f};
  return points;
}

float clampf(float v, float lo, float hi) {
  return std::min(std::max(v, lo), hi);
}

}  // namespace

std::vector<uint8_t> render_app_icon(uint32_t size) {
  std::vector<uint8_t> out;
  if (size == 0) return out;
  out.reserve(static_cast<size_t>(size) * size * 4);
  const auto points = trail_points();
  const float side = static_cast<float>(size);
  // The corner radius is 22% of the side; for size 64 that is 14.08 pixels, and pixel is the width
  // of one pixel in unit coordinates.
  const float corner = 0.22f * side, far_edge = side - corner, pixel = 1.0f / side;

  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
      // The distance from the pixel centre to the inner rectangle [corner, far_edge] is zero
      // everywhere except the corner regions, so only corners round off.
      const float dx = px - clampf(px, corner, far_edge), dy = py - clampf(py, corner, far_edge);
      const float tile = clampf(corner - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);

      const float u = (px / side - 0.5f) + 0.5f, v = (py / side - 0.5f) + 0.5f;
      const float disc_d = std::sqrt((u - kDiscX) * (u - kDiscX) + (v - kDiscY) * (v - kDiscY));
      // 1 inside the disc and 0 outside, fading linearly across one pixel at the edge.
      float mark = clampf(0.5f - (disc_d - kDiscRadius) / pixel, 0.0f, 1.0f);
      for (int k = 0; k < 48; ++k) {
        const TrailPoint& a = points[k];
        const TrailPoint& b = points[k + 1];
        const float ex = b.x - a.x, ey = b.y - a.y;
        // Projects the pixel onto segment a–b and clamps the position to the segment, giving the
        // nearest point on it.
        const float t = clampf(((u - a.x) * ex + (v - a.y) * ey) / (ex * ex + ey * ey), 0.0f, 1.0f);
        const float qx = a.x + t * ex - u, qy = a.y + t * ey - v;
        const float d = std::sqrt(qx * qx + qy * qy);
        const float r = a.radius + (b.radius - a.radius) * t;
        const float i = a.intensity + (b.intensity - a.intensity) * t;
        // Taking the maximum over all segments and the disc joins them into one shape without
        // darkening where they overlap.
        mark = std::max(mark, i * clampf(0.5f - (d - r) / pixel, 0.0f, 1.0f));
      }

      const float alpha = mark * tile;
      // Composites the mark over the tile; outside the tile both coverages are zero.
      const float total = tile + alpha * (1.0f - tile);
      // Only pixels outside the tile reach this branch, so they come out fully transparent.
      if (total <= 0.0f) {
        out.insert(out.end(), {0, 0, 0, 0});
        continue;
      }
      for (int ch = 0; ch < 3; ++ch) {
        const float value = (kTile[ch] * tile * (1.0f - alpha) + kMark[ch] * alpha) / total;
        out.push_back(static_cast<uint8_t>(clampf(value, 0.0f, 255.0f)));
      }
      // The colours above are divided by total, which keeps them straight rather than
      // premultiplied by alpha.
      out.push_back(static_cast<uint8_t>(clampf(std::round(total * 255.0f), 0.0f, 255.0f)));
    }
  }
  return out;
}

}  // namespace lf
