// SPDX-License-Identifier: BSD-3-Clause
#include "input/formats.h"

namespace tekoj {

// Maps a 1.0 code to its layout; `format` is written only when the function returns true, so an
// unaccepted code leaves the caller's value as it was.
bool legacy_format(uint32_t code, InputFormat& format) {
    switch (code) {
        case EKO_FORMAT_RGB565: format = InputFormat::rgb565; return true;
        case EKO_FORMAT_RGB888: format = InputFormat::rgb888; return true;
        case EKO_FORMAT_YUV420: format = InputFormat::i420; return true;
        case EKO_FORMAT_GREY: format = InputFormat::grey; return true;
        case EKO_FORMAT_RGBA8888: format = InputFormat::rgba8888; return true;
        case EKO_FORMAT_BGRA8888: format = InputFormat::bgra8888; return true;
        default: return false;
    }
}

// The reverse of legacy_format for the six layouts that have a code. Every other layout falls to
// the default: nv12 with three components gives EKO_FORMAT_YUV420, and with one component gives
// EKO_FORMAT_GREY.
uint8_t legacy_code(InputFormat format, bool one_component) {
    switch (format) {
        case InputFormat::rgb565: return EKO_FORMAT_RGB565;
        case InputFormat::rgb888: return EKO_FORMAT_RGB888;
        case InputFormat::rgba8888: return EKO_FORMAT_RGBA8888;
        case InputFormat::bgra8888: return EKO_FORMAT_BGRA8888;
        case InputFormat::grey: return EKO_FORMAT_GREY;
        default: return one_component ? EKO_FORMAT_GREY : EKO_FORMAT_YUV420;
    }
}

// Grey counts as planar, so its single plane is read through plane_y. YUYV and UYVY are neither
// planar nor RGB.
bool is_planar(InputFormat format) {
    return format == InputFormat::i420 || format == InputFormat::yv12 || format == InputFormat::nv12 ||
           format == InputFormat::nv21 || format == InputFormat::grey;
}

bool is_rgb(InputFormat format) {
    return format == InputFormat::rgb565 || format == InputFormat::rgb888 || format == InputFormat::rgba8888 ||
           format == InputFormat::bgra8888;
}

}  // namespace tekoj
