// SPDX-License-Identifier: BSD-3-Clause
// The 4:2:2 down-scaler's output by its closed form, for the unit test and
// the fuzz harness: output column i averages source columns
// (sw/4 + i*sw)/dw and (3sw/4 + i*sw)/dw over the two rows chosen the same
// way; chroma comes from even rows and even columns. Planar 4:2:0: Y, U, V.
#pragma once

#include <cstdint>
#include <vector>

inline std::vector<uint8_t> down_scale_reference(const std::vector<uint8_t>& src, int sw, int sh, int stride, int dw,
                                                 int dh) {
    const auto tap = [](int n, int i, int d, bool first) { return ((first ? n >> 2 : (3 * n) >> 2) + i * n) / d; };
    const auto mean = [&](int i, int k, int byte) {
        int sum = 0;
        for (bool r : {true, false})
            for (bool c : {true, false}) {
                const int x = tap(sw, i, dw, c), y = tap(sh, k, dh, r);
                sum += src[size_t(y) * 2 * stride + (byte ? (2 * x & ~3) + byte : 2 * x)];
            }
        return uint8_t(sum / 4);
    };
    std::vector<uint8_t> y, u, v;
    for (int k = 0; k < dh; ++k)
        for (int i = 0; i < dw; ++i) {
            y.push_back(mean(i, k, 0));
            if (k % 2 == 0 && i % 2 == 0) u.push_back(mean(i, k, 1)), v.push_back(mean(i, k, 3));
        }
    y.insert(y.end(), u.begin(), u.end());
    y.insert(y.end(), v.begin(), v.end());
    return y;
}
