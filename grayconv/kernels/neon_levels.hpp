// The NEON kernel's second and third stages, levels and text 16 pixels at a
// time (neon.cpp). No include guard: it is included once, inside that file's
// anonymous namespace, after what it uses.

// The levels of the 8 pixels whose 24 samples, all below 1000, are at s:
// red × 299 + green × 587 + blue × 114, then divided by 1000 as a
// multiply-high, sum × 2147484 / 2^31 truncated. 2147484 / 2^31 exceeds
// 1 / 1000 by less than 1.7 × 10^-10, so for sums up to 999 000 the quotient
// is above the exact one by less than 1.7 × 10^-4; and the exact one, a
// whole number of thousandths, is at least a thousandth below the next whole
// number.
inline uint16x8_t levels_of(const std::uint16_t* s)
{
    const uint16x8x3_t rgb = vld3q_u16(s);
    uint32x4_t low = vmull_n_u16(vget_low_u16(rgb.val[0]), 299);
    low = vmlal_n_u16(low, vget_low_u16(rgb.val[1]), 587);
    low = vmlal_n_u16(low, vget_low_u16(rgb.val[2]), 114);
    uint32x4_t high = vmull_high_n_u16(rgb.val[0], 299);
    high = vmlal_high_n_u16(high, rgb.val[1], 587);
    high = vmlal_high_n_u16(high, rgb.val[2], 114);
    const int32x4_t low_level = vqdmulhq_n_s32(vreinterpretq_s32_u32(low), 2147484);
    const int32x4_t high_level = vqdmulhq_n_s32(vreinterpretq_s32_u32(high), 2147484);
    return vuzp1q_u16(vreinterpretq_u16_s32(low_level), vreinterpretq_u16_s32(high_level));
}

// v × 2 half / 65536 for v and half below 32768, as a doubling
// multiply-high.
inline uint16x8_t times_over_65536(uint16x8_t v, std::int16_t half)
{
    return vreinterpretq_u16_s16(vqdmulhq_n_s16(vreinterpretq_s16_u16(v), half));
}

// Eight levels below 1000 as text: the bytes (hundreds, tens, units, blank)
// of levels 0-3 in first and of 4-7 in second, digits as characters; and for
// each level its part of its four's index in Packs (packs.hpp).
inline void digits_of(uint16x8_t v, uint8x16_t& first, uint8x16_t& second, uint16x8_t& index)
{
    // v × 656 / 65536 is v / 100 and r × 6554 / 65536 is r / 10 for all v
    // below 1000 and r below 100.
    const uint16x8_t hundreds = times_over_65536(v, 656 / 2);
    const uint16x8_t rest = vmlsq_n_u16(v, hundreds, 100);
    const uint16x8_t tens = times_over_65536(rest, 6554 / 2);
    const uint16x8_t units = vmlsq_n_u16(rest, tens, 10);
    const uint16x8_t high = vaddq_u16(vsliq_n_u16(hundreds, tens, 8), vdupq_n_u16('0' << 8 | '0'));
    const uint16x8_t low = vaddq_u16(units, vdupq_n_u16(' ' << 8 | '0'));
    first = vreinterpretq_u8_u16(vzip1q_u16(high, low));
    second = vreinterpretq_u8_u16(vzip2q_u16(high, low));
    // Bit 2k where level k of its four has two digits or more, bit 2k + 1
    // where it has three.
    const uint16x8_t two = {1, 4, 16, 64, 1, 4, 16, 64};
    const uint16x8_t three = {2, 8, 32, 128, 2, 8, 32, 128};
    index = vorrq_u16(vandq_u16(vcgtq_u16(v, vdupq_n_u16(9)), two),
                      vandq_u16(vcgtq_u16(v, vdupq_n_u16(99)), three));
}

// Writes the text of a group of four levels laid out as Packs has them, m
// its index there; returns the end. All 16 bytes are written.
inline char* put_group(char* out, uint8x16_t group, unsigned m)
{
    vst1q_u8(reinterpret_cast<std::uint8_t*>(out), vqtbl1q_u8(group, vld1q_u8(packs.shuffle[m])));
    return out + packs.length[m];
}

// Writes the text of 16 levels below 1000, none of which opens a row;
// returns the end. 16 bytes are written for each group of four, of which
// its length count.
inline char* put_levels(char* out, uint16x8_t low, uint16x8_t high)
{
    uint8x16_t group[4];
    uint16x8_t low_index, high_index;
    digits_of(low, group[0], group[1], low_index);
    digits_of(high, group[2], group[3], high_index);
    // The sums of each four levels' indices.
    uint16x8_t index = vpaddq_u16(low_index, high_index);
    index = vpaddq_u16(index, index);
    out = put_group(out, group[0], vgetq_lane_u16(index, 0));
    out = put_group(out, group[1], vgetq_lane_u16(index, 1));
    out = put_group(out, group[2], vgetq_lane_u16(index, 2));
    return put_group(out, group[3], vgetq_lane_u16(index, 3));
}

// Takes the 16 whole pixels whose samples are at s.
inline void take_16(const std::uint16_t* s, samples::Pixels& pixels)
{
    const uint16x8_t low = levels_of(s), high = levels_of(s + 24);
    pixels.samples += 48;
    if (pixels.stay_in_row(16)) {
        pixels.passed(16);
        pixels.out = put_levels(pixels.out, low, high);
        return;
    }
    // A row opens among them: one level at a time.
    alignas(16) std::uint16_t level[16];
    vst1q_u16(level, low);
    vst1q_u16(level + 8, high);
    pixels.put_each(level, 16);
}
