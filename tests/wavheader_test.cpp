// wavheader, black-box: each case runs the built program in a fresh folder
// that holds "in.wav" (unless the case has none) and compares what it prints
// and its exit status. The program must leave the folder as it was.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "harness.hpp"
#include "wave_fields.hpp"

namespace {

using harness::escaped;
using namespace wave;

// The program writes no newline after its prompt, so a case's expected output is this text with
// the first report line or message joined straight to it.
const std::string& prompt = harness::text::wave_prompt;
// One message serves an unusable name, a failed open and a short read alike, so the cases that
// expect it differ only in their input, not in what they print.
const std::string refused = harness::text::wave_refused + "\n";
const std::string no_name = harness::text::no_name + "\n";

// Each call edits a fresh set of defaults, so a case names only the fields it changes and nothing
// carries over to the next. Dependent fields are not recomputed: a changed Subchunk1Size leaves
// ChunkSize at 2084. The plain function pointer admits only lambdas without captures.
Fields with(void (*change)(Fields&))
{
    Fields f;
    change(f);
    return f;
}

// 44 header bytes and 2048 of audio make 2092, and ChunkSize, which leaves out the first 8 bytes,
// is therefore 2084.
const std::string canonical = bytes_of(Fields{}) + std::string(2048, '\x01');

// A format chunk of 40 bytes (extensible format): offsets 36 to 43 hold its
// extension size 22, 16 valid bits and channel mask 3, not the data chunk.
const std::string extensible =
    bytes_of(with([](Fields& f) { f.Subchunk1Size = 40; f.AudioFormat = 0xfffe; })).substr(0, 36) +
    le16(22) + le16(16) + le32(3) + std::string(16, 'G') + "data" + le32(0);

// A LIST chunk of tags between the format and the data chunks.
const std::string tagged = bytes_of(with([](Fields& f) {
                               f.Subchunk2ID = "LIST";
                               // The chunk's body is INFO (4 bytes), ISFT (4), a length (4) and 14
                               // bytes of text, 26 in all. The header built here ends with this
                               // size, so the body can be appended directly.
                               f.Subchunk2Size = 26;
                           })) +
                           "INFOISFT" + le32(14) + std::string("a recorder 1\0\0", 14) + "data" + le32(0);

struct Case {
    const char* name;
    std::optional<std::string> file;  // bytes of in.wav; none: no such file
    std::string typed;
    std::string printed;  // after the prompt
    int status;
};

class Wavheader : public testing::TestWithParam<Case> {};

TEST_P(Wavheader, Run)
{
    const Case& c = GetParam();
    harness::Files files;
    // This asks whether there is a file, not whether it has bytes: an empty string still creates
    // an in.wav of zero length, while nullopt leaves the folder empty.
    if (c.file)
        files["in.wav"] = *c.file;
    harness::Result r = harness::run(WAVHEADER, c.typed, files);
    EXPECT_EQ(escaped(r.out), escaped(prompt + c.printed));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
    // The comparison covers names and contents, so a file created, removed or rewritten by the run
    // fails the case, also where the program refuses its input.
    EXPECT_EQ(r.files, files) << "the program changed its folder";
}

// GoogleTest needs these names unique within the suite and made of letters, digits and
// underscores, so a new row's name must keep to that.
std::string case_name(const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

const std::string in = "in.wav\n";

// Some rows spell out the whole report instead of calling text_of, so a mistake in that helper
// cannot pass unseen. In the row of plain prose, bytes 4 to 7 are "quic", 71 75 69 63 in hex,
// which read little-endian give 0x63697571, or 1667855729. In the longest accepted name, 1 dot,
// 4088 slashes and 6 letters make 4095 bytes; repeated slashes count as one, so it still reaches
// in.wav.
const Case cases[] = {
    {"canonical_16_bit_stereo_pcm", canonical, in,
     "ChunkID: RIFF\nChunkSize: 2084 bytes\nFormat: WAVE\nSubchunk1ID: fmt \n"
     "Subchunk1Size: 16 bytes\nAudioFormat: 1\nNumChannels: 2\n"
     "SampleRate: 44100 Hz\nByteRate: 176400 bytes/second\nBlockAlign: 4 bytes\n"
     "BitsPerSample: 16\nSubchunk2ID: data\nSubchunk2Size: 2048 bytes\n",
     0},
    {"exactly_44_bytes", canonical.substr(0, 44), in, text_of(Fields{}), 0},
    {"extensible_format_chunk_shows_bytes_36_to_43", extensible, in,
     text_of(with([](Fields& f) {
         f.Subchunk1Size = 40;
         f.AudioFormat = 0xfffe;
         // Bytes 36 to 39 are 16 00 10 00 in hex, so the ID stops after its first byte; bytes 40
         // to 43 hold the channel mask, 3.
         f.Subchunk2ID = "\x16";
         f.Subchunk2Size = 3;
     })),
     0},
    {"list_chunk_before_data", tagged, in,
     text_of(with([](Fields& f) {
         f.Subchunk2ID = "LIST";
         f.Subchunk2Size = 26;
     })),
     0},
    {"zero_byte_ends_an_id",
     bytes_of(with([](Fields& f) {
         // The explicit length keeps the zero byte and what follows it. Built from the bare
         // literal, the string would end at the zero, and every later field would move forward in
         // the file.
         f.ChunkID = std::string("\0IFF", 4);
         f.Subchunk1ID = std::string("fm\0 ", 4);
     })),
     in,
     text_of(with([](Fields& f) {
         f.ChunkID = "";
         f.Subchunk1ID = "fm";
     })),
     0},
    {"control_and_high_bytes_printed_unchanged",
     bytes_of(with([](Fields& f) {
         f.Format = "W\r\n\x1a";
         f.Subchunk2ID = "\xff\xfe\x80\x7f";
     })),
     in,
     text_of(with([](Fields& f) {
         f.Format = "W\r\n\x1a";
         f.Subchunk2ID = "\xff\xfe\x80\x7f";
     })),
     0},
    {"largest_values_unsigned",
     bytes_of(with([](Fields& f) {
         f.ChunkSize = f.Subchunk1Size = f.SampleRate = f.ByteRate =
             f.Subchunk2Size = 0xffffffff;
         // These fields are two bytes wide, and le16 keeps only the low 16 bits, so 0xffff is the
         // largest value they can carry.
         f.AudioFormat = f.NumChannels = f.BlockAlign = f.BitsPerSample = 0xffff;
     })),
     in,
     "ChunkID: RIFF\nChunkSize: 4294967295 bytes\nFormat: WAVE\nSubchunk1ID: fmt \n"
     "Subchunk1Size: 4294967295 bytes\nAudioFormat: 65535\nNumChannels: 65535\n"
     "SampleRate: 4294967295 Hz\nByteRate: 4294967295 bytes/second\n"
     "BlockAlign: 65535 bytes\nBitsPerSample: 65535\nSubchunk2ID: data\n"
     "Subchunk2Size: 4294967295 bytes\n",
     0},
    {"numbers_taken_little_endian",
     bytes_of(with([](Fields& f) {
         // Stored as 04 03 02 01, this must print as 16909060; read in the opposite order it would
         // be 67305985.
         f.ChunkSize = 0x01020304;
         f.AudioFormat = 0x0102;
         // The top bit is set, so a signed reading would print a negative number instead of
         // 2147483649.
         f.SampleRate = 0x80000001;
         f.BlockAlign = 0x8001;
     })),
     in,
     text_of(with([](Fields& f) {
         f.ChunkSize = 16909060;
         f.AudioFormat = 258;
         f.SampleRate = 2147483649;
         f.BlockAlign = 32769;
     })),
     0},
    {"any_file_of_44_bytes_is_printed",
     "The quick brown fox jumps over the lazy dog!", in,
     "ChunkID: The \nChunkSize: 1667855729 bytes\nFormat: k br\nSubchunk1ID: own \n"
     "Subchunk1Size: 544763750 bytes\nAudioFormat: 30058\nNumChannels: 28781\n"
     "SampleRate: 1986994291 Hz\nByteRate: 1948283493 bytes/second\n"
     "BlockAlign: 25960 bytes\nBitsPerSample: 27680\nSubchunk2ID: azy \n"
     "Subchunk2Size: 560426852 bytes\n",
     0},
    {"name_typed_as_two_words", canonical, "in.wav other.wav\n", text_of(Fields{}), 0},
    {"name_after_blank_lines", canonical, "\n\n\t in.wav", text_of(Fields{}), 0},
    {"name_of_4095_bytes_used_whole", canonical,
     "." + std::string(4088, '/') + "in.wav\n", text_of(Fields{}), 0},

    {"43_bytes_refused", canonical.substr(0, 43), in, refused, 1},
    {"empty_file_refused", "", in, refused, 1},
    {"missing_file", std::nullopt, "nothere.wav\n", refused, 1},
    {"name_is_a_folder", canonical, ".\n", refused, 1},
    {"name_of_4096_bytes_refused", canonical,
     "." + std::string(4089, '/') + "in.wav\n", refused, 1},
    {"name_with_a_zero_byte_not_cut_short", canonical,
     std::string("in.wav\0.txt\n", 12), refused, 1},
    {"empty_standard_input", canonical, "", no_name, 1},
    {"only_whitespace_on_standard_input", canonical, "\n \n", no_name, 1},
};
INSTANTIATE_TEST_SUITE_P(Cases, Wavheader, testing::ValuesIn(cases), case_name);

// On a terminal, an ID byte outside printable ASCII shows as \xHH; through a
// pipe the same file prints its bytes unchanged. Each case is a file's IDs
// and what a terminal shows of them.
struct TerminalCase {
    const char* name;
    void (*file)(Fields&);   // the IDs in the file, four bytes each
    // This edit feeds only text_of, never bytes_of, so an ID here may be longer than four
    // characters.
    void (*shown)(Fields&);  // the IDs as a terminal shows them
};

class WavheaderOnTerminal : public testing::TestWithParam<TerminalCase> {};

TEST_P(WavheaderOnTerminal, Run)
{
    if (!harness::terminals_available())
        GTEST_SKIP() << "no pseudo-terminal here";
    const TerminalCase& c = GetParam();
    const Fields file = with(c.file);
    const harness::Files files{{"in.wav", bytes_of(file)}};
    // An ID of another length would shift the fields after it, so the test stops before running
    // the program.
    ASSERT_EQ(files.at("in.wav").size(), 44u) << "an ID is not four bytes";

    harness::Result r = harness::run(WAVHEADER, in, files, harness::on_terminal());
    EXPECT_EQ(escaped(r.out), escaped(prompt + text_of(with(c.shown))));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    // With cat reading its output, the program's standard output is a pipe, so isatty fails and
    // the raw bytes are expected, not the escaped ones.
    harness::Result piped = harness::shell(harness::quoted(WAVHEADER) + " | cat", in, files);
    EXPECT_EQ(escaped(piped.out), escaped(prompt + text_of(file))) << "through a pipe";
    EXPECT_EQ(piped.status, 0);
}

std::string terminal_case_name(const testing::TestParamInfo<TerminalCase>& info)
{
    return info.param.name;
}

void unchanged(Fields&) {}

// A doubled backslash in a shown ID stands for the printed character: the single ESC byte becomes
// the four characters \x1b.
const TerminalCase terminal_cases[] = {
    {"canonical_ids_unchanged", unchanged, unchanged},
    {"escape_sequence_that_hides_what_follows",
     [](Fields& f) { f.Subchunk2ID = "\x1b[8m"; },
     [](Fields& f) { f.Subchunk2ID = "\\x1b[8m"; }},
    {"window_title_sequence_in_every_id",
     [](Fields& f) { f.ChunkID = f.Format = f.Subchunk1ID = f.Subchunk2ID = "\x1b]0;"; },
     [](Fields& f) {
         f.ChunkID = f.Format = f.Subchunk1ID = f.Subchunk2ID = "\\x1b]0;";
     }},
    {"delete_and_high_bytes", [](Fields& f) { f.Format = "\x7f\x80\xff\xfe"; },
     [](Fields& f) { f.Format = "\\x7f\\x80\\xff\\xfe"; }},
    {"bytes_either_side_of_printable_ascii",
     [](Fields& f) { f.ChunkID = "\x1f ~\x7f"; },
     [](Fields& f) { f.ChunkID = "\\x1f ~\\x7f"; }},
    {"carriage_return_and_line_feed", [](Fields& f) { f.Format = "W\r\n\x1a"; },
     [](Fields& f) { f.Format = "W\\x0d\\x0a\\x1a"; }},
    {"tab_bell_and_backspace", [](Fields& f) { f.Subchunk1ID = "\t\a\bx"; },
     [](Fields& f) { f.Subchunk1ID = "\\x09\\x07\\x08x"; }},
    {"zero_byte_still_ends_an_id",
     [](Fields& f) {
         // The zero test comes before escaping, so the ID ends there: no \x00 appears, and the two
         // ESC bytes behind it are not printed.
         f.ChunkID = std::string("\x1b\0\x1b\x1b", 4);
         f.Subchunk2ID = std::string("\0\x07\x07\x07", 4);
     },
     [](Fields& f) {
         f.ChunkID = "\\x1b";
         f.Subchunk2ID = "";
     }},
    // A backslash is printable and cannot drive a terminal: it shows as it
    // is, so these four bytes look like an escaped ESC byte.
    {"backslash_shown_as_it_is", [](Fields& f) { f.Subchunk1ID = "\\x1b"; },
     [](Fields& f) { f.Subchunk1ID = "\\x1b"; }},
};
INSTANTIATE_TEST_SUITE_P(Cases, WavheaderOnTerminal, testing::ValuesIn(terminal_cases),
                         terminal_case_name);

}  // namespace
