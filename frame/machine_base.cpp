#include "machine_base.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace yorl {

char valueText[ValueTextSize];

namespace {

constexpr int MaxDecimals = 8;

// An unsigned integer as 32-bit limbs, least significant first: room for the largest double times
// 10^MaxDecimals (1024 + 27 bits).
class WideInteger {
 public:
  explicit WideInteger(uint64_t value) : limbs_{static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)} {
    count_ = limbs_[1] != 0 ? 2 : limbs_[0] != 0 ? 1 : 0;
  }

  bool IsZero() const { return count_ == 0; }
  bool Bit(int index) const {
    const int limb = index / 32;
    return limb < count_ && ((limbs_[limb] >> (index % 32)) & 1u) != 0;
  }
  // Whether any bit below `index` is set.
  bool AnyBitBelow(int index) const {
    const int whole = std::min(index / 32, count_);
    for (int i = 0; i < whole; ++i) {
      if (limbs_[i] != 0) return true;
    }
    return whole < count_ && index % 32 != 0 && (limbs_[whole] & ((1u << (index % 32)) - 1u)) != 0;
  }

  void MultiplyAdd(uint32_t factor, uint32_t addend) {
    uint64_t carry = addend;
    for (int i = 0; i < count_; ++i) {
      const uint64_t product = static_cast<uint64_t>(limbs_[i]) * factor + carry;
      limbs_[i] = static_cast<uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limbs_[count_++] = static_cast<uint32_t>(carry);
    Trim();
  }
  // Divides in place and gives the remainder.
  uint32_t DivideBy(uint32_t divisor) {
    uint64_t remainder = 0;
    for (int i = count_ - 1; i >= 0; --i) {
      const uint64_t part = (remainder << 32) | limbs_[i];
      limbs_[i] = static_cast<uint32_t>(part / divisor);
      remainder = part % divisor;
    }
    Trim();
    return static_cast<uint32_t>(remainder);
  }
  void ShiftLeft(int bits) {
    if (count_ == 0) return;
    const int limbShift = bits / 32, bitShift = bits % 32;
    limbs_[count_] = 0;
    for (int i = count_; i >= 0; --i) {
      const uint32_t high = limbs_[i] << bitShift;
      const uint32_t low = (bitShift != 0 && i > 0) ? limbs_[i - 1] >> (32 - bitShift) : 0;
      limbs_[i + limbShift] = high | low;
    }
    std::fill(limbs_, limbs_ + limbShift, 0u);
    count_ += limbShift + 1;
    Trim();
  }
  void ShiftRight(int bits) {
    const int limbShift = bits / 32, bitShift = bits % 32;
    if (limbShift >= count_) {
      count_ = 0;
      return;
    }
    const int kept = count_ - limbShift;
    for (int i = 0; i < kept; ++i) {
      const uint32_t low = limbs_[i + limbShift] >> bitShift;
      const uint32_t high = (bitShift != 0 && i + 1 < kept) ? limbs_[i + limbShift + 1] << (32 - bitShift) : 0;
      limbs_[i] = low | high;
    }
    count_ = kept;
    Trim();
  }

 private:
  void Trim() {
    while (count_ > 0 && limbs_[count_ - 1] == 0) --count_;
  }

  uint32_t limbs_[36] = {};
  int count_ = 0;
};

// Any finite double in fixed notation: a sign, up to 309 digits before the point, the point and
// the decimals.
constexpr std::size_t FixedTextSize = 1 + 309 + 1 + MaxDecimals;

// `value` in fixed notation with `decimals` digits after the point: the exact binary value
// rounded to the nearest, ties to the even last digit, with a minus sign whenever the sign bit is
// set (so "-0.0000" as printf); infinities as "inf" and "-inf", and every NaN as "nan", as the
// DLLs' printf did. Returns the length; no terminating zero.
std::size_t WriteFixed(char* out, double value, int decimals) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const int exponentField = static_cast<int>((bits >> 52) & 0x7ff);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (exponentField == 0x7ff && fraction != 0) {
    std::memcpy(out, "nan", 3);
    return 3;
  }
  char* p = out;
  if (bits >> 63) *p++ = '-';
  if (exponentField == 0x7ff) {
    std::memcpy(p, "inf", 3);
    return static_cast<std::size_t>(p + 3 - out);
  }

  // |value| = significand * 2^exponent exactly; the text shows round(|value| * 10^decimals).
  const uint64_t significand = exponentField != 0 ? fraction | (uint64_t{1} << 52) : fraction;
  const int exponent = (exponentField != 0 ? exponentField : 1) - 1075;
  WideInteger scaled(significand);
  for (int i = 0; i < decimals; ++i) scaled.MultiplyAdd(10, 0);
  if (exponent >= 0) {
    scaled.ShiftLeft(exponent);
  } else if (const int shift = -exponent; shift > 81) {
    scaled = WideInteger(0);  // below 2^80 <= 2^(shift-1): less than a half
  } else {
    const bool half = scaled.Bit(shift - 1);
    const bool belowHalf = scaled.AnyBitBelow(shift - 1);
    scaled.ShiftRight(shift);
    if (half && (belowHalf || scaled.Bit(0))) scaled.MultiplyAdd(1, 1);
  }

  // Digits from the last, in groups of nine, then at least one digit before the point.
  char digits[FixedTextSize];
  int count = 0;
  while (!scaled.IsZero()) {
    uint32_t group = scaled.DivideBy(1000000000u);
    const bool leading = scaled.IsZero();
    for (int i = 0; i < 9 && (!leading || group != 0); ++i, group /= 10) {
      digits[count++] = static_cast<char>('0' + group % 10);
    }
  }
  while (count < decimals + 1) digits[count++] = '0';
  for (int i = count - 1; i >= 0; --i) {
    if (i == decimals - 1) *p++ = '.';
    *p++ = digits[i];
  }
  return static_cast<std::size_t>(p - out);
}

}  // namespace

// By hand, not with std::to_chars or snprintf: to_chars gives the same digits, but it was measured
// at 290 KB more in an i686 DLL and a KERNEL32 import, where the DLLs import four functions of
// msvcrt.dll and nothing else; snprintf would follow the process's locale.
const char* FormatValueText(double value, int decimals, const char* suffix) {
  char number[FixedTextSize];
  const std::size_t numberLength = WriteFixed(number, value, std::clamp(decimals, 0, MaxDecimals));
  const std::size_t room = sizeof valueText - 1;
  const std::size_t length = std::min(numberLength, room);
  std::memcpy(valueText, number, length);
  const std::size_t suffixLength = std::min(std::strlen(suffix), room - length);
  std::memcpy(valueText + length, suffix, suffixLength);
  valueText[length + suffixLength] = '\0';
  return valueText;
}

}  // namespace yorl
