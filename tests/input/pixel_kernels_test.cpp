// SPDX-License-Identifier: BSD-3-Clause
// Every SIMD level's input row kernels (RGB readers, packed 4:2:2 readers,
// down-scaler) against the portable ones, byte for byte: random rows
// (a quarter of the bytes 0 and a quarter 255, so that the extremes of every
// sum occur) of every width from 1 to 48 and a few large odd ones. Each
// kernel is called directly through each level's table, whatever level the
// process runs, so one run (and the sanitizer build) covers every level the
// processor has.
// Sources and outputs are buffers of exactly the described size: a vector
// loop that reads or writes one byte too far shows under the sanitizer.
#include "input/pixel_kernels.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace tekoj;
using tekoj_test::Bytes;

// One kernel call on `w` pixels of `src`; returns every output byte.
struct KernelCase {
    const char* name;
    uint32_t bytes_per_pixel;  // source bytes per pixel (4:2:2: per group of two)
    std::function<Bytes(const InputKernels&, const Bytes& src, uint32_t w)> run;
};

// Concatenation of outputs of the given sizes after `fill` wrote them; each
// output is its own exact-size buffer.
Bytes outputs(std::initializer_list<size_t> sizes, const std::function<void(std::vector<Bytes>&)>& fill) {
    std::vector<Bytes> out;
    for (size_t s : sizes) out.emplace_back(s, 0xEE);
    fill(out);
    Bytes all;
    for (const Bytes& o : out) all.insert(all.end(), o.begin(), o.end());
    return all;
}

std::vector<KernelCase> kernel_cases() {
    std::vector<KernelCase> cases;
    const char* names[] = {"RGB888", "RGBA8888", "BGRA8888"};
    for (int layout = 0; layout < kPickLayouts; ++layout) {
        const uint32_t bpp = layout == kRgb888 ? 3 : 4;
        // The upper row of a pair (luma and chroma), then the lower (luma).
        cases.push_back({names[layout], bpp, [layout](const InputKernels& k, const Bytes& src, uint32_t w) {
                             return outputs({w, (w + 1) / 2, (w + 1) / 2, w}, [&](std::vector<Bytes>& o) {
                                 k.pick_upper[layout](src.data(), w, o[0].data(), o[1].data(), o[2].data());
                                 k.pick_lower[layout](src.data(), w, o[3].data());
                             });
                         }});
    }
    // RGB565 and packed 4:2:2 take the source as an upper and a lower row
    // (or as one row of groups) of the even part of the width.
    cases.push_back({"RGB565", 4, [](const InputKernels& k, const Bytes& src, uint32_t w) {
                         const uint32_t blocks = w / 2;
                         const Bytes upper(src.begin(), src.begin() + 4 * blocks);
                         const Bytes lower(src.end() - 4 * blocks, src.end());
                         return outputs({2 * blocks, 2 * blocks, blocks, blocks}, [&](std::vector<Bytes>& o) {
                             k.rgb565_blocks(upper.data(), lower.data(), blocks, o[0].data(), o[1].data(), o[2].data(),
                                             o[3].data());
                         });
                     }});
    // Packed 4:2:2 in the YUYV and the UYVY byte order.
    for (const bool uyvy : {false, true})
        cases.push_back({uyvy ? "UYVY" : "4:2:2", 2, [uyvy](const InputKernels& k, const Bytes& src, uint32_t w) {
                             const uint32_t groups = w / 2;
                             const Bytes row(src.begin(), src.begin() + 4 * groups);
                             return outputs({2 * groups, groups, groups, 2 * groups}, [&](std::vector<Bytes>& o) {
                                 (uyvy ? k.split_uyvy : k.split422)(row.data(), groups, o[0].data(), o[1].data(),
                                                                     o[2].data());
                                 (uyvy ? k.luma_uyvy : k.luma422)(row.data(), groups, o[3].data());
                             });
                         }});
    // The converting RGB rows of every layout: 4:4:4, 4:2:2 and luma rows of
    // both profiles, and accurate 4:2:0 row pairs (two rows, and one row
    // standing for both).
    const char* rgb_names[] = {"RGB888", "RGBA8888", "BGRA8888", "RGB565"};
    for (int layout = 0; layout < kRgbLayouts; ++layout) {
        const uint32_t bpp = layout == kRgb888 ? 3 : layout == kRgb565 ? 2 : 4;
        cases.push_back({rgb_names[layout], 2 * bpp, [layout, bpp](const InputKernels& k, const Bytes& src, uint32_t w) {
                             const Bytes upper(src.begin(), src.begin() + bpp * w), lower(src.begin() + bpp * w, src.end());
                             const size_t h = (w + 1) / 2;
                             return outputs({w, w, w, w, h, h, w, w, w, w, w, h, h, w, w, h, h, w, w, h, h, w},
                                            [&](std::vector<Bytes>& o) {
                                 k.exact444[layout](upper.data(), w, o[0].data(), o[1].data(), o[2].data());
                                 k.exact422[layout](upper.data(), w, o[3].data(), o[4].data(), o[5].data());
                                 k.exact_luma[layout](upper.data(), w, o[6].data());
                                 k.accurate444[layout](upper.data(), w, o[7].data(), o[8].data(), o[9].data());
                                 k.accurate422[layout](upper.data(), w, o[10].data(), o[11].data(), o[12].data());
                                 k.accurate420[layout](upper.data(), lower.data(), w, o[13].data(), o[14].data(),
                                                       o[15].data(), o[16].data());
                                 k.accurate420[layout](lower.data(), lower.data(), w, o[17].data(), o[18].data(),
                                                       o[19].data(), o[20].data());
                                 k.accurate_luma[layout](lower.data(), w, o[21].data());
                             });
                         }});
    }
    // Down-scaler: halving `w` groups into accumulator rows (start only,
    // finish only, both apart, both the same row), and the row writer with and
    // without chroma, on the source read as 32-bit words.
    cases.push_back({"halve 4:2:2", 4, [](const InputKernels& k, const Bytes& src, uint32_t w) {
                         std::vector<uint32_t> a(w), b(w);
                         for (uint32_t i = 0; i < w; ++i) a[i] = b[i] = 0x01002003u * i;
                         k.halve422(src.data(), w, a.data(), nullptr);
                         k.halve422(src.data(), w, nullptr, b.data());
                         k.halve422(src.data(), w, a.data(), b.data());
                         k.halve422(src.data(), w, b.data(), b.data());
                         a.insert(a.end(), b.begin(), b.end());
                         return Bytes(reinterpret_cast<const uint8_t*>(a.data()), reinterpret_cast<const uint8_t*>(a.data() + a.size()));
                     }});
    cases.push_back({"down-scale rows", 4, [](const InputKernels& k, const Bytes& src, uint32_t w) {
                         std::vector<uint32_t> words(w);
                         std::memcpy(words.data(), src.data(), 4 * static_cast<size_t>(w));
                         return outputs({w, w, (w + 1) / 2, (w + 1) / 2}, [&](std::vector<Bytes>& o) {
                             k.yuv_row(words.data(), w, o[0].data(), nullptr, nullptr);
                             k.yuv_row(words.data(), w, o[1].data(), o[2].data(), o[3].data());
                         });
                     }});
    // The compact profile's chroma sharpening, in place on a row of w samples.
    cases.push_back({"sharpen chroma", 1, [](const InputKernels& k, const Bytes& src, uint32_t w) {
                         Bytes row(src.begin(), src.begin() + w);
                         k.sharpen_chroma(row.data(), w);
                         return row;
                     }});
    // Then across a band's rows: eight rows of w, and bands of one and three.
    cases.push_back({"sharpen chroma across", 8, [](const InputKernels& k, const Bytes& src, uint32_t w) {
                         Bytes band(src.begin(), src.begin() + 8 * w);
                         uint8_t* rows[8];
                         for (uint32_t r = 0; r < 8; ++r) rows[r] = band.data() + r * w;
                         k.sharpen_chroma_across(rows, 8, w);
                         k.sharpen_chroma_across(rows, 1, w);
                         k.sharpen_chroma_across(rows + 5, 3, w);
                         return band;
                     }});
    return cases;
}

void expect_levels_match(const Bytes& src, uint32_t w, const std::string& what) {
    for (const KernelCase& c : kernel_cases()) {
        const Bytes sized(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(c.bytes_per_pixel) * w);
        const Bytes expected = c.run(kPortableInputKernels, sized, w);
        for (const SimdLevel level : tekoj_test::simd_levels()) {
            const Bytes got = c.run(kernel_table_for(level).input, sized, w);
            const auto diff = std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin();
            ASSERT_EQ(diff, static_cast<std::ptrdiff_t>(expected.size()))
                << c.name << " " << simd_level_name(level) << " " << what << ": first differing output byte";
        }
    }
}

TEST(PixelKernels, EveryLevelMatchesPortableOnRandomRows) {
    if (tekoj_test::simd_levels().empty()) GTEST_SKIP() << "no SIMD level on this processor";
    std::vector<uint32_t> widths;
    for (uint32_t w = 1; w <= 48; ++w) widths.push_back(w);
    for (uint32_t w : {63u, 64u, 65u, 97u, 1001u, 3841u}) widths.push_back(w);
    for (uint32_t w : widths)
        for (uint32_t seed = 1; seed <= 4; ++seed)
            expect_levels_match(tekoj_test::noise_with_extremes(8 * w, seed * 7919 + w), w, "width " + std::to_string(w));
}

}  // namespace
