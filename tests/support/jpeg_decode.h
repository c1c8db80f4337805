#pragma once
// Decodes a JPEG file to RGB with libjpeg, letting a test read the header's settings first.

#include <jpeglib.h>

#include <cstdint>
#include <cstdio>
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
  jpeg_read_header(&cinfo, TRUE);
  if (inspect) inspect(cinfo);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  DecodedJpeg d;
  d.width = cinfo.output_width;
  d.height = cinfo.output_height;
  d.rgb.resize(size_t{d.width} * d.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = d.rgb.data() + size_t{cinfo.output_scanline} * d.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return d;
}

}  // namespace lf::test
