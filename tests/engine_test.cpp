// grayconv's engine against the model of the conversion (model.hpp), through
// the program and its test build: the program converts small images on one
// thread and large ones as a stream of windows of 64 KiB, each a chunk, on
// every core; the test build's windows are 64 bytes, converted by four
// threads. Inputs are made so that numbers, comments, whitespace runs and
// pixels straddle window edges, and so that errors fall on either side of
// them. Every run must give the same message,
// status and output.ppm as the model. The test build is run with each
// kernel of the table the processor runs, named in its environment, so that
// each goes through the whole engine; kernel_test holds the kernels
// themselves against the model on chunks of every kind.

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "harness.hpp"
#include "kernels/table.hpp"
#include "model.hpp"

namespace {

using harness::escaped;

const std::string& prompt = harness::text::gray_prompt;
const std::string& earlier = harness::earlier_graymap;

void expect_as_model(const std::vector<std::string>& program, const std::string& input,
                     const std::string& what)
{
    const model::Outcome want = model::convert(input);
    harness::Result r =
        harness::run_argv(program, "in.ppm\n", {{"in.ppm", input}, {"output.ppm", earlier}});
    EXPECT_EQ(r.out, prompt + want.message) << what << "\n" << escaped(input.substr(0, 400));
    EXPECT_EQ(r.status, want.image ? 0 : 1) << what;
    EXPECT_EQ(r.files.size(), 2u) << what << ": stray or missing files";
    // Compared whole, reported briefly: some images are large.
    EXPECT_TRUE(r.files["output.ppm"] == want.image.value_or(earlier))
        << what << ": output.ppm differs from the model";
}

// Images large enough for the program's own windows and threads: many
// windows of 64 KiB, with numbers, comments and rows across their edges.
TEST(Engine, LargeImagesOnEveryCore)
{
    struct {
        const char* what;
        std::string input;
    } const cases[] = {
        {"1500 x 1000", harness::image(1500, 1000, harness::rough(1))},
        {"a row of 1000000 pixels", harness::image(1000000, 1, harness::rough(2))},
        {"a column of 1000000 pixels", harness::image(1, 1000000, harness::rough(3))},
        {"a number with 5000000 leading zeros",
         "P3 2 1 255\n" + std::string(5000000, '0') + "255 0 0 1 1 1"},
        {"a comment of 9000000 bytes", "P3 1 1 255 1#" + std::string(9000000, '#') + "\n2 3"},
    };
    for (const auto& c : cases)
        expect_as_model({GRAYCONV}, c.input, c.what);
    std::string cut = harness::image(1200, 1000, harness::rough(4));
    cut.resize(cut.size() - 7);
    expect_as_model({GRAYCONV}, cut, "a large image cut short");
    std::string bad = harness::image(1200, 1000, harness::rough(5));
    bad[bad.size() / 2 + 3] = 'x';
    expect_as_model({GRAYCONV}, bad, "a large image with a bad byte halfway");
}

// A build to run, and what it is called in a failure.
struct Build {
    std::string name;
    std::vector<std::string> command;
    std::string why_not;  // where the processor cannot run it
};

void PrintTo(const Build& b, std::ostream* out) { *out << b.name; }

// The program and its test build as built, with the kernel the processor
// chooses; then the test build once with each kernel of the table.
std::vector<Build> builds()
{
    std::vector<Build> all = {{"program", {GRAYCONV}, ""}, {"tiny", {GRAYCONV_TINY}, ""}};
    for (const kernel::Kernel& k : kernel::table) {
        Build b{std::string("tiny_") + k.name,
                {"/usr/bin/env", std::string("GRAYCONV_TEST_KERNEL=") + k.name, GRAYCONV_TINY},
                ""};
        if (!k.runs())
            b.why_not = std::string("this processor lacks ") + k.needs + ", which the " +
                        k.name + " kernel needs";
        all.push_back(b);
    }
    return all;
}

class Builds : public ::testing::TestWithParam<Build> {
protected:
    void SetUp() override
    {
        if (!GetParam().why_not.empty())
            GTEST_SKIP() << GetParam().why_not;
    }

    void expect_as_model(const std::string& input, const std::string& what)
    {
        ::expect_as_model(GetParam().command, input, GetParam().name + ": " + what);
    }
};

TEST_P(Builds, AgreeWithTheModelOnMadeImages)
{
    model::Maker mixed(20261223), plain(20261224, true);
    for (int i = 0; i < 150 && !HasFailure(); ++i) {
        expect_as_model(mixed.image(), "image " + std::to_string(i));
        expect_as_model(plain.image(), "plain image " + std::to_string(i));
    }
}

TEST_P(Builds, LongRuns)
{
    for (const auto& c : model::long_runs())
        expect_as_model(c.input, c.what);
}

std::string build_name(const ::testing::TestParamInfo<Build>& build) { return build.param.name; }

INSTANTIATE_TEST_SUITE_P(Each, Builds, ::testing::ValuesIn(builds()), build_name);

}  // namespace
