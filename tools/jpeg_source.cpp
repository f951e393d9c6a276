// SPDX-License-Identifier: BSD-3-Clause
// JPEG input, decoded whole by libjpeg-turbo (to RGB, or grey for a grey
// stream): re-coding at another quality or sampling, or with other segments.
#include "tool.h"

#include <turbojpeg.h>

namespace tool {

std::unique_ptr<Source> open_jpeg(Input& in, const ReadOptions& options) {
    // The stream itself: no larger than the file, or --max-memory from a pipe.
    const uint64_t limit = in.regular() ? in.bytes_left() : options.max_memory;
    std::vector<uint8_t> stream;
    uint8_t chunk[1 << 16];
    for (size_t n; (n = in.read(chunk, sizeof chunk)) > 0;) {
        if (stream.size() + n > limit) fail("JPEG input larger than --max-memory " + std::to_string(limit) + " bytes");
        stream.insert(stream.end(), chunk, chunk + n);
    }
    struct Handle {
        tjhandle tj = tjInitDecompress();
        ~Handle() {
            if (tj != nullptr) tjDestroy(tj);
        }
    } h;
    if (h.tj == nullptr) fail("cannot start the JPEG decoder");
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(h.tj, stream.data(), static_cast<unsigned long>(stream.size()), &width, &height,
                            &subsampling, &colourspace) != 0)
        fail(std::string("not a valid JPEG: ") + tjGetErrorStr2(h.tj));
    check_dimensions(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
    auto s = std::make_unique<Source>();
    s->width = static_cast<uint32_t>(width);
    s->height = static_cast<uint32_t>(height);
    s->layout = colourspace == TJCS_GRAY ? Layout::Grey : Layout::Rgb;
    s->description = "JPEG";
    // A progressive stream can describe a large image in a few bytes, so
    // the decoded image is held to --max-memory whatever the input.
    const uint64_t bytes = image_bytes(s->layout, s->width, s->height);
    if (bytes > options.max_memory)
        fail("decoded JPEG of " + std::to_string(bytes) + " bytes is too large: --max-memory is " +
             std::to_string(options.max_memory) + " bytes");
    allocate_image(s->frame, bytes, in, options);
    if (tjDecompress2(h.tj, stream.data(), static_cast<unsigned long>(stream.size()), s->frame.data(), width, 0, height,
                      s->layout == Layout::Grey ? TJPF_GRAY : TJPF_RGB, TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING) != 0)
        fail(std::string("not a valid JPEG: ") + tjGetErrorStr2(h.tj));
    return s;
}

}  // namespace tool
