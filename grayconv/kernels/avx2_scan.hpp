// The AVX2 scan of a 64-byte block that the AVX2 and chain-free kernels
// share: what walk.hpp asks of its including file (KERNEL_TARGET, Block,
// scan, ones) and the check that a block holds only digits and whitespace
// (classify), for AVX2, BMI1, BMI2 and POPCNT. No include guard: like
// walk.hpp it is included once per kernel file, inside that file's
// anonymous namespace, so each copy keeps internal linkage.

#define KERNEL_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt")))

struct Block {
    std::uint64_t digit, other;
    alignas(32) std::uint16_t value[64];
};

// The byte before each of x's, the first taken from the last of before:
// the lanes are joined as [before's high half, x's low half] first, since
// alignr shifts within 128-bit lanes.
KERNEL_TARGET inline __m256i bytes_before(__m256i x, __m256i before)
{
    return _mm256_alignr_epi8(x, _mm256_permute2x128_si256(before, x, 0x21), 15);
}

// The mask of the bytes of m that are set, moved up to byte i of a block.
KERNEL_TARGET inline std::uint64_t bits(__m256i m, unsigned i)
{
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(m))) << i;
}

// Thirty-two bytes at a time, as the SSE2 kernel does sixteen.
KERNEL_TARGET inline void scan(const unsigned char* p, Block& b)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ten = _mm256_set1_epi16(10);
    __m256i digit_before = zero, pair_before = zero;
    std::uint64_t digit = 0, known = 0;
    for (unsigned i = 0; i < 64; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i d = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
        const __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d);
        const __m256i s = _mm256_sub_epi8(v, _mm256_set1_epi8('\t'));
        const __m256i is_space =
            _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(s, _mm256_set1_epi8(4)), s),
                            _mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')));
        digit |= bits(is_digit, i);
        known |= bits(_mm256_or_si256(is_digit, is_space), i);

        const __m256i one = _mm256_and_si256(d, is_digit);
        const __m256i two = _mm256_and_si256(
            _mm256_add_epi8(one, _mm256_mullo_epi16(bytes_before(one, digit_before), ten)),
            is_digit);
        // The three-digit value 10 x two_before + one as 16 bits, from byte
        // pairs (one, two_before) interleaved within each 128-bit lane, then
        // the lanes put back in the order of the bytes.
        const __m256i two_before = bytes_before(two, pair_before);
        const __m256i weights = _mm256_set1_epi16(10 << 8 | 1);
        const __m256i low = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(one, two_before), weights);
        const __m256i high = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(one, two_before), weights);
        _mm256_store_si256(reinterpret_cast<__m256i*>(b.value + i),
                           _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_store_si256(reinterpret_cast<__m256i*>(b.value + i + 16),
                           _mm256_permute2x128_si256(low, high, 0x31));
        digit_before = one;
        pair_before = two;
    }
    b.digit = digit;
    b.other = ~known;
}

KERNEL_TARGET inline unsigned ones(std::uint64_t x)
{
    return static_cast<unsigned>(__builtin_popcountll(x));
}

// The digits among the 32 bytes at p, and the bytes that are digits or
// whitespace. A byte is whitespace where it equals the entry its low four
// bits pick in a table of the whitespace bytes (zero where none has them;
// a byte with its top bit set picks zero too).
KERNEL_TARGET inline __m256i known(const unsigned char* p, __m256i& is_digit)
{
    const __m256i spaces = _mm256_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f',
                                            '\r', 0, 0, ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n',
                                            '\v', '\f', '\r', 0, 0);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i d = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
    is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d);
    return _mm256_or_si256(is_digit, _mm256_cmpeq_epi8(_mm256_shuffle_epi8(spaces, v), v));
}

// The mask of the digits of the 64 bytes at p; false where one of them is
// neither a digit nor whitespace.
KERNEL_TARGET inline bool classify(const unsigned char* p, std::uint64_t& digit)
{
    __m256i low, high;
    const __m256i all = _mm256_and_si256(known(p, low), known(p + 32, high));
    digit = bits(low, 0) | bits(high, 32);
    return _mm256_movemask_epi8(all) == -1;
}
