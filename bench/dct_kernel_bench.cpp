// SPDX-License-Identifier: BSD-3-Clause
// Cost per block of the two transform kernel families, at the process's SIMD
// level (TEKOJ_SIMD forces one): runs of 60 blocks (the band driver's run)
// over a 480 x 8 strip of photo-like samples, quality 75 tables.
//
//   tekoj_dct_bench exact|accurate BLOCKS
//       transforms BLOCKS blocks (a multiple of 60) and prints a checksum;
//       under arm-icount, the difference between two block counts divided by
//       their difference is the instructions per block.
//   tekoj_dct_bench time
//       nanoseconds per block of both families, best of 15 rounds.
#include "core/accurate_dct.h"
#include "core/forward_dct.h"
#include "core/quant_tables.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kRun = 60, kWidth = 8 * kRun;

struct Setup {
    std::vector<uint8_t> samples = std::vector<uint8_t>(8 * kWidth);
    const uint8_t* rows[8];
    uint8_t luma[64], chroma[64];
    uint32_t steps[64], divisors[64];
    tekoj::QuantTable exact;
    tekoj::AccurateQuant accurate;
    Setup() {
        uint32_t s = 1;
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                s = s * 1664525u + 1013904223u;
                const double v = 128 + 90 * std::sin(x * 0.05) * std::cos(y * 0.3 + x * 0.01) + ((s >> 24) % 24) - 12.0;
                samples[y * kWidth + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        for (int y = 0; y < 8; ++y) rows[y] = samples.data() + y * kWidth;
        tekoj::build_accurate_quant_tables(75, luma, chroma);
        for (int i = 0; i < 64; ++i) steps[i] = luma[i], divisors[i] = tekoj::divisor_for(luma[i], i);
        tekoj::prepare_quant_table(divisors, exact);
        tekoj::prepare_accurate_quant(steps, accurate);
    }
};

alignas(32) int16_t g_out[64 * kRun];

void run(const Setup& s, bool accurate, uint32_t runs) {
    const tekoj::FdctBlocksFn exact_fn = tekoj::fdct_blocks();
    const tekoj::AccurateFdctFn accurate_fn = tekoj::accurate_fdct_blocks();
    for (uint32_t r = 0; r < runs; ++r) {
        if (accurate)
            accurate_fn(s.rows, 0, kRun, s.accurate, g_out);
        else
            exact_fn(s.rows, 0, kRun, s.exact, g_out);
        __asm__ volatile("" ::: "memory");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Setup setup;
    std::printf("SIMD level: %s\n", tekoj::simd_level_name(tekoj::simd_level()));
    if (argc == 3) {
        const bool accurate = std::strcmp(argv[1], "accurate") == 0;
        run(setup, accurate, static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) / kRun);
        uint32_t sum = 0;
        for (int16_t v : g_out) sum = sum * 31 + static_cast<uint16_t>(v);
        std::printf("checksum %08x\n", sum);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "time") == 0) {
        for (const bool accurate : {false, true}) {
            double best = 1e30;
            for (int round = 0; round < 15; ++round) {
                const auto t0 = std::chrono::steady_clock::now();
                run(setup, accurate, 2000);
                const auto t1 = std::chrono::steady_clock::now();
                best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / (2000.0 * kRun));
            }
            std::printf("%-8s %.2f ns per block\n", accurate ? "accurate" : "exact", best);
        }
        return 0;
    }
    std::fprintf(stderr, "usage: tekoj_dct_bench exact|accurate BLOCKS | time\n");
    return 2;
}
