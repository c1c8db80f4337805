#pragma once
// Decoding a JPEG file to RGB in tests, with a look at the header before the pixels.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace lf::test {

struct DecodedJpeg {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 bytes, rows top-down
};

// `inspect` sees the decompressor after the header is read, before decoding starts.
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
