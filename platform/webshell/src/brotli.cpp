/*
 * Wraps the Brotli library for whole in-memory buffers: decompression streams through a fixed
 * buffer because the output size is not known beforehand, while compression makes a single call
 * into a buffer sized by the library's bound.
 */
#include "webshell/brotli.hpp"

#include <memory>

#include <brotli/decode.h>
#include <brotli/encode.h>

namespace webshell {

crv::Result<std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return crv::fail("brotli: out of memory");

  std::string out;
  const auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  size_t avail_in = compressed.size();
  uint8_t buffer[64 * 1024];
  for (;;) {
    uint8_t* next_out = buffer;
    size_t avail_out = sizeof buffer;
    BrotliDecoderResult rc =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Appended before the result is examined, because the final successful round can also deliver
    // output.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
    switch (rc) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return crv::fail("brotli: trailing bytes after the stream");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The whole input was offered from the start, so a request for more means the stream is
        // cut short. Empty input ends here too.
        return crv::fail("brotli: truncated stream");
      case BROTLI_DECODER_RESULT_ERROR:
        return crv::fail(std::string("brotli: ") +
                         BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

crv::Result<std::string> brotli_compress(std::string_view plain, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  // The library returns 0 when its bound does not fit in size_t; this gives the encoder some
  // buffer to try with.
  if (out.empty()) out.resize(plain.size() + 1024);
  // Carries the capacity into the call and the compressed length out of it, hence the resize
  // afterwards.
  size_t encoded = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &encoded,
                             reinterpret_cast<uint8_t*>(out.data())))
    return crv::fail("brotli: compression failed");
  out.resize(encoded);
  return out;
}

}  // namespace webshell
