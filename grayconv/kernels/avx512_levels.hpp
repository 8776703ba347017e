// The AVX-512 kernel's second stage, levels and text 16 pixels at a time
// (avx512.cpp). No include guard: it is included once, inside that file's
// anonymous namespace, after what it uses.

// The levels of the 16 pixels whose 48 samples, all below 1000, are at s,
// as 32-bit lanes: the sum red × 299 + green × 587 + blue × 114 of each,
// times 0.001 in single precision and truncated, which is the integer
// division by 1000 for every sum up to 999 000 (level_test checks them
// all). The samples are narrowed to words, then each pixel's red and green
// are put side by side in its lane for one multiply-add, and its blue in
// the lane of another.
KERNEL_TARGET inline __m512i levels_of(const std::uint32_t* s)
{
    const __m512i narrow = row(indices.narrow);
    const __m512i first = _mm512_permutex2var_epi8(_mm512_loadu_si512(s), narrow,
                                                   _mm512_loadu_si512(s + 16));
    const __m512i last = _mm512_permutexvar_epi8(narrow, _mm512_loadu_si512(s + 32));
    const __m512i red_green = _mm512_permutex2var_epi8(first, row(indices.red_green), last);
    const __m512i blue = _mm512_permutex2var_epi8(first, row(indices.blue), last);
    const __m512i sums = _mm512_dpwssd_epi32(
        _mm512_madd_epi16(red_green, _mm512_set1_epi32(587 << 16 | 299)), blue,
        _mm512_set1_epi32(114));
    return _mm512_cvttps_epi32(
        _mm512_mul_ps(_mm512_cvtepi32_ps(sums), _mm512_set1_ps(0.001f)));
}

using kernel::packs;

KERNEL_TARGET inline __m128i pack(unsigned m)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(packs.shuffle[m]));
}

// Writes the text of 16 levels below 1000, none of which opens a row;
// returns the end. 16 bytes are written for each group of four, of which
// its length count.
KERNEL_TARGET inline char* put_levels(char* out, __m512i v)
{
    // Each level in both halves of its lane: v / 100 and v / 10 by 16-bit
    // multiplications, v × 656 / 65536 and v × 6554 / 65536, exact for all
    // v below 1000; then the tens and the units are what is left of v / 10
    // and of v.
    const __m512i upper = _mm512_slli_epi32(v, 16);
    const __m512i both = _mm512_or_si512(v, upper);
    const __m512i quotients = _mm512_mulhi_epu16(both, _mm512_set1_epi32(6554 << 16 | 656));
    const __m512i dividends = _mm512_or_si512(_mm512_srli_epi32(quotients, 16), upper);
    const __m512i rests =
        _mm512_sub_epi16(dividends, _mm512_mullo_epi16(quotients, _mm512_set1_epi16(10)));
    // (hundreds, tens, units, blank) as characters, as Packs lays them out.
    const __m512i placed = _mm512_sllv_epi16(rests, _mm512_set1_epi32(8));
    const __m512i text = _mm512_add_epi32(
        _mm512_ternarylogic_epi32(placed, quotients, _mm512_set1_epi32(0xffff), 0xf8),
        _mm512_set1_epi32(' ' << 24 | '0' << 16 | '0' << 8 | '0'));
    const auto index = static_cast<std::uint32_t>(
        _mm512_cmpgt_epi16_mask(both, _mm512_set1_epi32(99 << 16 | 9)));
    const unsigned m0 = index & 0xff, m1 = index >> 8 & 0xff, m2 = index >> 16 & 0xff,
                   m3 = index >> 24;
    __m512i shuffle = _mm512_castsi128_si512(pack(m0));
    shuffle = _mm512_inserti32x4(shuffle, pack(m1), 1);
    shuffle = _mm512_inserti32x4(shuffle, pack(m2), 2);
    shuffle = _mm512_inserti32x4(shuffle, pack(m3), 3);
    const __m512i packed = _mm512_shuffle_epi8(text, shuffle);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_castsi512_si128(packed));
    out += packs.length[m0];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_extracti32x4_epi32(packed, 1));
    out += packs.length[m1];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_extracti32x4_epi32(packed, 2));
    out += packs.length[m2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_extracti32x4_epi32(packed, 3));
    return out + packs.length[m3];
}

// Takes the 16 whole pixels whose samples are at s.
KERNEL_TARGET inline void take_16(const std::uint32_t* s, samples::Pixels& pixels)
{
    const __m512i v = levels_of(s);
    pixels.samples += 48;
    if (pixels.stay_in_row(16)) {
        pixels.passed(16);
        pixels.out = put_levels(pixels.out, v);
        return;
    }
    // A row opens among them: one level at a time.
    alignas(64) std::uint32_t level[16];
    _mm512_store_si512(level, v);
    pixels.put_each(level, 16);
}
