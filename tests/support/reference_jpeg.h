// SPDX-License-Identifier: BSD-3-Clause
// The reference encoder of the tests and the benchmarks: libjpeg-turbo
// through its libjpeg API, 4:2:0 (or 4:4:4) from colour input and one
// component from grey, cjpeg's defaults otherwise.
#ifndef TEKOJ_REFERENCE_JPEG_H
#define TEKOJ_REFERENCE_JPEG_H

#include <cstdint>
#include <vector>

namespace tekoj_reference {

// Pixels in rows without padding; i420: the Y, U and V planes one after
// another, chroma halved both ways (rounded up).
enum class Layout { rgb, rgba, bgra, grey, i420 };

struct Settings {
    int quality = 75;
    bool accurate = true;   // the accurate integer DCT (JDCT_ISLOW); false: the fast one
    bool optimise = false;  // Huffman tables built for the image
    bool full_chroma = false;  // 4:4:4 from RGB input
    bool progressive = false;  // cjpeg's progressive scans
};

// Codes `width` x `height` pixels into `out` (whose memory is kept from call
// to call, so a benchmark times the coding alone); false, and `out` empty,
// when libjpeg fails.
bool encode(const uint8_t* pixels, int width, int height, Layout layout, const Settings& settings,
            std::vector<uint8_t>& out);
std::vector<uint8_t> encode(const uint8_t* pixels, int width, int height, Layout layout, const Settings& settings);

}  // namespace tekoj_reference

#endif  // TEKOJ_REFERENCE_JPEG_H
