// SPDX-License-Identifier: BSD-3-Clause
// Helpers of the EXIF tests: the golden case's description, hex byte
// strings (bytes as digit pairs, spaces between any of them) and a minimal
// TIFF IFD reader.
#pragma once

#include "support/test_support.h"

#include <map>

namespace exif_test {

using tekoj_test::Bytes;

// The description of the golden case "exif-rgb888-48x32-q75". GpsInfo in
// order: reserved, latitude reference and value, the same for longitude,
// altitude reference, reserved, altitude, time, reserved, method.
inline void golden_description(ExifInfo& e, GpsInfo& g) {
    g = GpsInfo{0, "S", {{33, 1}, {52, 1}, {0, 1}}, "W", {{151, 1}, {12, 1}, {3000, 100}}, 1, {}, {12, 1},
                {{23, 1}, {59, 1}, {59, 1}}, 0, "GPS"};
    e = ExifInfo{};
    e.make = "Example Optics", e.model = "EX-1", e.orientation = 1, e.resolution_unit = 2;
    e.x_resolution = e.y_resolution = {300, 1}, e.ycbcr_positioning = 1, e.exposure_time = {1, 60};
    e.flash = 1, e.focal_length = {35, 1}, e.iso_speed = 100, e.f_number = {56, 10}, e.gps = &g;
}

inline uint32_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
inline uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

inline Bytes hex(const std::string& text) {  // "1201 AA" -> {0x12, 0x01, 0xAA}
    Bytes out;
    for (size_t i = text.find_first_not_of(' '); i < text.size(); i = text.find_first_not_of(' ', i + 2))
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

struct Entry { uint32_t type, count, value; };  // value: the 4-byte field read as a LONG
using Ifd = std::map<uint32_t, Entry>;

// The IFD at `offset` of a TIFF block of `size` bytes; empty when it or an
// out-of-line value reaches past the block. `next` gets its next-IFD offset.
inline Ifd read_ifd(const uint8_t* base, uint32_t size, uint32_t offset, uint32_t* next = nullptr) {
    static const uint32_t kTypeSize[8] = {0, 1, 1, 2, 4, 8, 0, 1};
    const uint32_t n = offset + 2 <= size ? le16(base + offset) : 0;
    Ifd out;
    for (uint32_t i = 0; i < n && offset + 6 + 12 * n <= size; ++i) {
        const uint8_t* e = base + offset + 2 + 12 * i;
        const Entry entry{le16(e + 2), le32(e + 4), le32(e + 8)};
        const uint32_t bytes = kTypeSize[entry.type & 7] * entry.count;
        if (bytes > 4 && entry.value + bytes > size) return {};
        out[le16(e)] = entry;
    }
    if (next != nullptr && offset + 6 + 12 * n <= size) *next = le32(base + offset + 2 + 12 * n);
    return out;
}

}  // namespace exif_test
