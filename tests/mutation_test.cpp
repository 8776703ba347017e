// Mutation test: small valid inputs are damaged at random (bits flipped, bytes
// replaced, inserted or cut, digits, signs, "#" and zero bytes inserted, very
// long numbers, the file cut short) and each program is run on every mutant.
// Whatever the bytes, a run must end as its model says (for grayconv, the
// model of the conversion in model.hpp: its message and status, and its
// graymap or the earlier output.ppm untouched), write nothing to standard
// error and leave no temporary file behind.
//
// MUTATION_COUNT (default 2000) sets the mutants per program, MUTATION_SEED
// (default 1) the seed; mutant i is the same whatever the count or sharding.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "harness.hpp"
#include "model.hpp"
#include "wave_fields.hpp"

namespace {

using harness::escaped;

constexpr unsigned shards = 8;

unsigned long setting(const char* name, unsigned long fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::strtoul(value, nullptr, 10) : fallback;
}

std::string mutate(std::string s, std::mt19937_64& rng)
{
    // Below n, so that it fits a size_t of any width.
    auto at = [&](std::size_t n) {
        return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n);
    };
    static const std::string inserts("0123456789-+# \n\r\t\0xP3", 21);
    const unsigned steps = 1 + static_cast<unsigned>(rng() % 3);
    for (unsigned step = 0; step < steps; ++step) {
        switch (rng() % 7) {
        case 0:
            if (!s.empty())
                s[at(s.size())] ^= static_cast<char>(1u << (rng() % 8));
            break;
        case 1:
            if (!s.empty())
                s[at(s.size())] = static_cast<char>(rng());
            break;
        case 2:
            s.insert(at(s.size() + 1), 1, inserts[at(inserts.size())]);
            break;
        case 3: {
            std::string digits(1 + at(40), '9');
            for (char& d : digits)
                d = static_cast<char>('0' + rng() % 10);
            s.insert(at(s.size() + 1), digits);
            break;
        }
        case 4:
            if (!s.empty())
                s.erase(at(s.size()), 1 + at(8));
            break;
        case 5:
            s.resize(at(s.size() + 1));
            break;
        case 6:
            if (!s.empty()) {
                std::size_t from = at(s.size());
                s.insert(at(s.size() + 1), s.substr(from, 1 + at(16)));
            }
            break;
        }
    }
    return s;
}

// The mutants of shard `shard`, each with its index.
template <typename Check>
void for_each_mutant(const std::vector<std::string>& seeds, unsigned shard, Check check)
{
    const unsigned long count = setting("MUTATION_COUNT", 2000);
    const unsigned long seed = setting("MUTATION_SEED", 1);
    unsigned failures = 0;
    for (unsigned long i = shard; i < count && failures < 3; i += shards) {
        std::mt19937_64 rng(seed * 1000003 + i);
        std::string mutant = mutate(seeds[i % seeds.size()], rng);
        if (!check(mutant)) {
            ++failures;
            ADD_FAILURE() << "mutant " << i << ":\n" << escaped(mutant);
        }
    }
}

const std::vector<std::string> images = {
    "P3\n2 2\n255\n255 0 0 0 255 0\n0 0 255 255 255 255\n",
    "P3\r\n# made by an image editor\r\n3 2\r\n15\r\n1 2 3\t4 5 6 7 8 9\r\n"
    "10 11 12 13 14 15 15 15 15\r\n",
    "P3 1 1 255 128 128 128",
    "P3\n0 5\n255\n",
    "P3\n4 1\n4294967295\n4294967295 1 2 3 4 5 6 7 8 9 10 11\n",
};

const std::string& earlier = harness::earlier_graymap;

// grayconv ends as the model of the conversion says, with its graymap or
// with the earlier output.ppm untouched.
bool grayconv_holds(const std::string& mutant)
{
    harness::Result r =
        harness::run(GRAYCONV, "in.ppm\n", {{"in.ppm", mutant}, {"output.ppm", earlier}});
    const model::Outcome want = model::convert(mutant);
    return r.err.empty() && r.files.size() == 2 && r.files["in.ppm"] == mutant &&
           r.out == harness::text::gray_prompt + want.message &&
           r.status == (want.image ? 0 : 1) && r.files["output.ppm"] == want.image.value_or(earlier);
}

const std::vector<std::string> headers = {
    wave::bytes_of(wave::Fields{}) + "\x01\x02\x03\x04",
    wave::bytes_of(wave::Fields{}),
    wave::bytes_of(wave::Fields{"RIFF", 100, "WAVE", "fmt ", 40, 0xfffe, 6, 48000,
                                864000, 18, 24, "LIST", 0xffffffff}),
};

// wavheader prints thirteen lines for any 44 bytes and refuses anything less.
bool wavheader_holds(const std::string& mutant)
{
    harness::Result r = harness::run(WAVHEADER, "in.wav\n", {{"in.wav", mutant}});
    const std::string& prompt = harness::text::wave_prompt;
    bool ok = r.err.empty() && r.files.size() == 1;
    if (mutant.size() < 44)
        return ok && r.status == 1 && r.out == prompt + harness::text::wave_refused + "\n";
    return ok && r.status == 0 && r.out == prompt + wave::text_of(wave::fields_of(mutant));
}

class Mutants : public testing::TestWithParam<unsigned> {};

TEST_P(Mutants, Grayconv) { for_each_mutant(images, GetParam(), grayconv_holds); }

TEST_P(Mutants, Wavheader) { for_each_mutant(headers, GetParam(), wavheader_holds); }

INSTANTIATE_TEST_SUITE_P(Shard, Mutants, testing::Range(0u, shards));

}  // namespace
