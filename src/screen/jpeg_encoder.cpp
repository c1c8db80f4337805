/*
 * Encodes BGRA pixels to JPEG with libjpeg and writes the file into a caller's vector through a
 * destination manager whose three callbacks size, grow and finally trim that vector. Library
 * errors do not return: on_error_exit formats the message and longjmps back to the setjmp in
 * compress, which destroys the compressor and reports the text as a failed Result. encode_jpeg
 * checks the byte count against the size and clamps the quality before compressing.
 */
#include "screen/jpeg_encoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace lf {
namespace {

// pub must stay the first member: libjpeg only holds a pointer to it, and on_error_exit casts that
// pointer back to the whole struct.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's fatal-error handler; the message is formatted into the struct before the jump
// so that compress can copy it out afterwards.
void on_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr) {}  // warnings are not printed

// Writes straight into a vector that starts at a tenth of the pixel data and doubles when full.
struct VectorDestination {
  // First member, for the same cast back from cinfo->dest as in ErrorManager.
  jpeg_destination_mgr pub;
  std::vector<uint8_t>* out;
  size_t initial;
};

// Called by jpeg_start_compress; the whole initial size is offered to libjpeg as free space.
void init_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
  dest->out->resize(dest->initial);
  dest->pub.next_output_byte = dest->out->data();
  dest->pub.free_in_buffer = dest->out->size();
}

// libjpeg calls this only when free_in_buffer is zero, so the vector's whole size is written;
// doubling keeps those bytes and offers the new half (1024 used becomes 2048 with 1024 free). TRUE
// tells libjpeg the space is ready.
boolean empty_output_buffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
  const size_t used = dest->out->size();
  dest->out->resize(used * 2);
  dest->pub.next_output_byte = dest->out->data() + used;
  dest->pub.free_in_buffer = dest->out->size() - used;
  return TRUE;
}

// Called by jpeg_finish_compress; cuts the unwritten tail so the vector holds exactly the file.
void term_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
  dest->out->resize(dest->out->size() - dest->pub.free_in_buffer);
}

// Only plain C objects live in this frame, so a longjmp out of the library skips no destructor.
bool compress(const uint8_t* pixels, uint32_t width, uint32_t height, int quality, std::vector<uint8_t>* out,
              char* message) {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error_exit;
  err.pub.output_message = on_message;
  // setjmp returns 0 on the first pass and 1 when on_error_exit jumps back here; then the message
  // is copied out, cut to JMSG_LENGTH_MAX, and the compressor freed.
  if (setjmp(err.jump) != 0) {
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  VectorDestination dest{};
  dest.pub.init_destination = init_destination;
  dest.pub.empty_output_buffer = empty_output_buffer;
  dest.pub.term_destination = term_destination;
  dest.out = out;
  // A tenth of the BGRA bytes, at least 1024: 1920 x 1080 starts at 829440 bytes.
  dest.initial = std::max<size_t>(size_t{width} * height * 4 / 10, 1024);
  cinfo.dest = &dest.pub;

  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&cinfo);  // YCbCr, the standard Huffman tables, no restart interval
  jpeg_set_quality(&cinfo, quality, TRUE);
  // Below quality 90 luma is sampled twice per chroma sample each way (chroma 2 x 2); from 90 all
  // three components have the same resolution.
  const int luma_factor = quality < 90 ? 2 : 1;
  cinfo.comp_info[0].h_samp_factor = luma_factor;
  cinfo.comp_info[0].v_samp_factor = luma_factor;
  for (int c = 1; c < 3; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  cinfo.optimize_coding = FALSE;
  cinfo.restart_interval = 0;
  cinfo.write_JFIF_header = TRUE;
  cinfo.JFIF_major_version = 1;
  cinfo.JFIF_minor_version = 2;
  cinfo.density_unit = 0;
  cinfo.X_density = 1;
  cinfo.Y_density = 1;

  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = size_t{width} * 4;
  // Hands libjpeg up to 16 row pointers per call, stopping at the last row.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[16];
    JDIMENSION n = 0;
    for (; n < 16 && cinfo.next_scanline + n < cinfo.image_height; ++n) {
      rows[n] = const_cast<JSAMPROW>(pixels + (cinfo.next_scanline + n) * stride);
    }
    jpeg_write_scanlines(&cinfo, rows, n);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

int screenshot_quality(uint8_t requested) {
  return std::clamp<int>(requested, 20, 95);
}

Result<std::vector<uint8_t>> encode_jpeg(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                                         int quality) {
  // Dividing instead of multiplying avoids overflow: 100 bytes at width 5 hold 5 rows, so height 6
  // fails.
  if (width == 0 || height == 0 || bgra.size() / 4 / width < height) {
    return fail(ErrorKind::InvalidInput, "picture smaller than its size");
  }
  std::vector<uint8_t> out;
  char message[JMSG_LENGTH_MAX] = {};
  // Quality outside 1..100 is clamped before it reaches libjpeg.
  if (!compress(bgra.data(), width, height, std::clamp(quality, 1, 100), &out, message)) {
    return fail(ErrorKind::Other, message);
  }
  return out;
}

}  // namespace lf
