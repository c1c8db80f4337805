#include "ui/qr_image.h"

#include <qrencode.h>

#include <algorithm>

namespace lf::ui {

std::optional<QrImage> qr_image(const std::string& text) {
  // Text with a NUL cannot pass through the C-string entry point; it goes in as plain bytes.
  QRcode* code =
      text.find('\0') == std::string::npos
          ? QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1)
          : QRcode_encodeData(static_cast<int>(text.size()),
                              reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M);
  if (!code) return std::nullopt;
  QrImage image;
  const int n = code->width;
  image.side = n + 2 * kQuietZone;
  image.rgba.assign(static_cast<size_t>(image.side) * image.side * 4, 0xFF);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      if ((code->data[y * n + x] & 1) == 0) continue;
      uint8_t* px = &image.rgba[(static_cast<size_t>(y + kQuietZone) * image.side + x + kQuietZone) * 4];
      px[0] = px[1] = px[2] = 0;
    }
  }
  QRcode_free(code);
  return image;
}

}  // namespace lf::ui
