/*
 * Decodes a whole in-memory JPEG with libjpeg into tightly packed 8-bit RGB rows. The header is
 * read first, the optional callback runs, then RGB output is forced and every scanline is read.
 * Errors go to libjpeg's standard error manager, whose default handler ends the process.
 */
#pragma once
// Decodes a JPEG file to RGB for tests; `inspect` sees the decoder right after the header.

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstdint>
#include <functional>
#include <vector>

namespace lf::test {

struct DecodedJpeg {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<uint8_t> rgb;
};

inline DecodedJpeg decode_jpeg(const std::vector<uint8_t>& file,
                               const std::function<void(const jpeg_decompress_struct&)>& inspect = {}) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), file.size());
  // TRUE makes libjpeg require an image, not just tables.
  jpeg_read_header(&cinfo, TRUE);
  // Runs before out_color_space is changed, so the callback sees the file's own header values.
  if (inspect) inspect(cinfo);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  DecodedJpeg out;
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  // Three bytes per pixel, since output is forced to RGB.
  out.rgb.resize(size_t{out.width} * out.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Each scanline is written straight into its place in the output buffer.
    JSAMPROW row = out.rgb.data() + size_t{cinfo.output_scanline} * out.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

}  // namespace lf::test
