// SPDX-License-Identifier: BSD-3-Clause
// The two arithmetic profiles of an encode, the one spelling of them inside
// the library (the application entry point's EKO_PROFILE_* codes map onto
// it once, when the encode is planned).
#pragma once

#include <cstdint>

namespace tekoj {

// exact: the library's long-standing integer arithmetic (the golden bytes).
// accurate: RGB converted with the JFIF (full-range BT.601) weights and
// rounded to nearest, chroma from averaged pixels, the accurate transform,
// and zig-zag position 63 coded. YUV inputs are the same in both: their
// samples are taken as they are.
// compact: the accurate arithmetic up to the transform, then the compact
// tables (three of them) and rate-distortion quantisation (core/rd_quantise.h).
enum class Profile : uint8_t { exact, accurate, compact };

// What the compact profile's tables and error weights serve (EKO_TUNE_*).
enum class Tune : uint8_t { perceptual, psnr, ssim };

}  // namespace tekoj
