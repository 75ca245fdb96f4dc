/*
 * Collects the CPUID registers into one struct, asking for a leaf only once the highest supported
 * leaf covers it, so an absent leaf leaves its field zero.
 */
#include "platform/hardware/cpu_flags.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace quillmere::platform::hardware {
namespace {

CpuidAnswers read_cpuid() {
  CpuidAnswers a;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  const unsigned highest = __get_cpuid_max(0, nullptr);
  if (highest >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx)) a.leaf1_ecx = ecx;
  if (highest >= 7 && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) a.leaf7_ebx = ebx;
  a.highest_extended_leaf = __get_cpuid_max(0x80000000u, nullptr);
  if (a.highest_extended_leaf >= 0x80000001u && __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx)) {
    a.extended1_ecx = ecx;
  }
  constexpr unsigned osxsave = 1u << 27;
  // XGETBV is an invalid instruction unless the system has set OSXSAVE, so that bit is tested
  // first. Mask 0x6 needs both state bits: a low word of 0x3 gives false, 0x7 gives true.
  if (a.leaf1_ecx & osxsave) {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    a.os_saves_avx_state = (lo & 0x6u) == 0x6u;
  }
#endif
  return a;
}

}  // namespace

const CpuidAnswers& cpuid_answers() {
  static const CpuidAnswers answers = read_cpuid();
  return answers;
}

}  // namespace quillmere::platform::hardware
