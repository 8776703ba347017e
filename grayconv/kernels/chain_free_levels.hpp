// The chain-free kernel's second and third stages, levels and text 16 pixels
// at a time (chain_free.cpp). No include guard: it is included once, inside
// that file's anonymous namespace, after what it uses.

// The weighted samples of four pixels, two in each 128-bit lane: red ×
// 299 + green × 587 and blue × 114 for each, as 32 bits. The pixels are
// those at a and a + 1, and at c and c + 1, of the samples at s; the two
// samples after each pair are read and not used.
KERNEL_TARGET inline __m256i weighted(const std::uint16_t* s, unsigned a, unsigned c)
{
    const __m256i weights = _mm256_setr_epi16(299, 587, 114, 0, 299, 587, 114, 0, 299, 587, 114,
                                              0, 299, 587, 114, 0);
    // Samples 0-2 and 3-5 of each lane to words 0-2 and 4-6, zero between.
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1,
                                            0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1);
    const __m256i x = _mm256_shuffle_epi8(lanes(s + 3 * a, s + 3 * c), spread);
    return _mm256_madd_epi16(x, weights);
}

// The levels of the sums: sum × 0.001 in single precision, truncated, is
// the integer division by 1000 for every sum up to 999 000 (level_test checks
// them all).
KERNEL_TARGET inline __m256i thousandths(__m256i sums)
{
    return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(sums), _mm256_set1_ps(0.001f)));
}

// The levels of the 16 pixels whose 48 samples, all below 1000, are at s;
// s[48] and s[49] are read and not used.
KERNEL_TARGET inline __m256i levels_of(const std::uint16_t* s)
{
    // The pixels are placed so that the adds and the pack put the levels in
    // order: lane 0 of the first sums holds pixels 0 to 3, lane 1 8 to 11.
    const __m256i first = _mm256_hadd_epi32(weighted(s, 0, 8), weighted(s, 2, 10));
    const __m256i second = _mm256_hadd_epi32(weighted(s, 4, 12), weighted(s, 6, 14));
    return _mm256_packus_epi32(thousandths(first), thousandths(second));
}

// Writes the text of a group of four levels laid out as Packs has them, m
// its index there; returns the end. All 16 bytes are written.
KERNEL_TARGET inline char* put_group(char* out, __m128i group, unsigned m)
{
    const auto* const shuffle = reinterpret_cast<const __m128i*>(packs.shuffle[m]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(group, _mm_load_si128(shuffle)));
    return out + packs.length[m];
}

// Writes the text of 16 levels below 1000, none of which opens a row;
// returns the end. 16 bytes are written for each group of four, of which
// its length count.
KERNEL_TARGET inline char* put_levels(char* out, __m256i v)
{
    // Hundreds, tens and units by multiplication: v × 656 / 65536 is v / 100
    // and r × 6554 / 65536 is r / 10 for all v below 1000 and r below 100.
    const __m256i hundreds = _mm256_mulhi_epu16(v, _mm256_set1_epi16(656));
    const __m256i rest = _mm256_sub_epi16(v, _mm256_mullo_epi16(hundreds, _mm256_set1_epi16(100)));
    const __m256i tens = _mm256_mulhi_epu16(rest, _mm256_set1_epi16(6554));
    const __m256i units = _mm256_sub_epi16(rest, _mm256_mullo_epi16(tens, _mm256_set1_epi16(10)));
    const __m256i high = _mm256_add_epi16(_mm256_or_si256(hundreds, _mm256_slli_epi16(tens, 8)),
                                          _mm256_set1_epi16('0' << 8 | '0'));
    const __m256i low = _mm256_add_epi16(units, _mm256_set1_epi16(' ' << 8 | '0'));
    // Four bytes a level: levels 0-3 and 8-11 in the first, 4-7 and 12-15
    // in the second.
    const __m256i first = _mm256_unpacklo_epi16(high, low);
    const __m256i second = _mm256_unpackhi_epi16(high, low);
    const auto two = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpgt_epi16(v, _mm256_set1_epi16(9))));
    const auto three = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpgt_epi16(v, _mm256_set1_epi16(99))));
    const unsigned index = (two & 0x55555555u) | (three & 0xaaaaaaaau);
    out = put_group(out, _mm256_castsi256_si128(first), index & 0xff);
    out = put_group(out, _mm256_castsi256_si128(second), index >> 8 & 0xff);
    out = put_group(out, _mm256_extracti128_si256(first, 1), index >> 16 & 0xff);
    return put_group(out, _mm256_extracti128_si256(second, 1), index >> 24);
}

// Takes the 16 whole pixels whose samples are at s.
KERNEL_TARGET inline void take_16(const std::uint16_t* s, samples::Pixels& pixels)
{
    const __m256i v = levels_of(s);
    pixels.samples += 48;
    if (pixels.stay_in_row(16)) {
        pixels.passed(16);
        pixels.out = put_levels(pixels.out, v);
        return;
    }
    // A row opens among them: one level at a time.
    alignas(32) std::uint16_t level[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(level), v);
    pixels.put_each(level, 16);
}
