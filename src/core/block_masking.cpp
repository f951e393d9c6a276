// SPDX-License-Identifier: BSD-3-Clause
// Masking of a luma block (see block_masking.h).
#include "core/block_masking.h"

namespace tekoj {
namespace {

// How many of the 16 cells count as the block's quiet part.
constexpr uint32_t kQuietCells = 2;

inline uint32_t absdiff(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

}  // namespace

uint32_t masking_fraction(const uint8_t* const* rows, uint32_t col) {
    // Each sample's absolute differences to its neighbour right and below
    // (the last column and row take the one before them), summed per cell.
    uint32_t cell[16] = {};
    for (uint32_t y = 0; y < 8; ++y) {
        const uint8_t* row = rows[y] + col;
        const uint8_t* below = rows[y < 7 ? y + 1 : 6] + col;
        for (uint32_t x = 0; x < 8; ++x) {
            const uint32_t p = row[x];
            cell[(y >> 1) * 4 + (x >> 1)] += absdiff(p, row[x < 7 ? x + 1 : 6]) + absdiff(p, below[x]);
        }
    }
    uint32_t total = 0;
    for (uint32_t c : cell) total += c;
    if (total == 0) return kFullMasking;
    // The quietest cells, by partial selection.
    uint32_t quiet = 0;
    for (uint32_t k = 0; k < kQuietCells; ++k) {
        uint32_t m = k;
        for (uint32_t j = k + 1; j < 16; ++j)
            if (cell[j] < cell[m]) m = j;
        const uint32_t t = cell[k];
        cell[k] = cell[m];
        cell[m] = t;
        quiet += cell[k];
    }
    // Their share of the activity against an even spread: 1 for texture,
    // near 0 for an edge across a flat area.
    const uint64_t share = uint64_t{quiet} * 16 * kFullMasking / (uint64_t{kQuietCells} * total);
    return static_cast<uint32_t>(share < kFullMasking ? share : kFullMasking);
}

}  // namespace tekoj
