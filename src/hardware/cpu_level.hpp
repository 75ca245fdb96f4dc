// The instruction-set answers of the snapshot, from the processor's CPUID registers.
#pragma once

#include "platform/hardware/cpu_flags.hpp"

namespace quillmere::hardware {

// AVX2 as usable code sees it: the processor has it and the operating system saves the AVX state.
[[nodiscard]] bool has_avx2(const platform::hardware::CpuidAnswers& cpu);
// The x86-64-v3 level: LAHF/SAHF in 64-bit mode and POPCNT, SSSE3, SSE4.1, SSE4.2, AVX, AVX2, BMI1, BMI2,
// F16C, FMA, LZCNT and MOVBE. SSE3 and CMPXCHG16B belong to the minimum processor this program is built for.
[[nodiscard]] bool meets_x86_64_v3(const platform::hardware::CpuidAnswers& cpu);

}  // namespace quillmere::hardware
