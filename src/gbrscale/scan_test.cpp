#include "gbrscale/run_state.h"
#include "support/recording_console.h"
#include "support/string_out.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace std::string_literals;

TEST(Scan, RunsWithoutInchSuffixAreCopiedWhateverThePieceSize)
{
    RecordingConsole console;
    const std::string inputs[] = {
        "",
        "X012Y034D01*",
        "1234567890123456789012345",
        std::string("7\0008\377.9\r\n", 8),
        "1.234i5 1.234In 1.234iN 1.234 in 99i",
        "X7",
    };
    for (const std::string &in : inputs)
        for (size_t piece : {1, 2, 3, 7, 1 << 20})
            EXPECT_EQ(scan_all(in, piece), in) << in << " in pieces of " << piece;
    EXPECT_EQ(console.plain, "");
    EXPECT_EQ(num_conv + num_missed, 0);
}

namespace {

struct RewriteCase {
    const char *input;
    const char *output;
    const char *console; // report lines, "\n" for each line end
    long converted;
    long missed;
};

const RewriteCase rewrite_cases[] = {
    // Row boundaries of the millimetre text, and the ends of the range.
    {"0.393in", "9.982mm", "0.393in    ->    9.982mm \n", 1, 0},
    {"0.394in", "10.008mm", "0.394in    ->    10.008mm \n", 1, 0},
    {"3.936in", "99.974mm", "3.936in    ->    99.974mm \n", 1, 0},
    {"3.937in", "100.000mm", "3.937in    ->    100.000mm \n", 1, 0},
    {"0.000in", "0.000mm", "0.000in    ->    0.000mm \n", 1, 0},
    {"0.001in", "0.025mm", "0.001in    ->    0.025mm \n", 1, 0},
    {"0.002in", "0.051mm", "0.002in    ->    0.051mm \n", 1, 0},
    {"1.000in", "25.400mm", "1.000in    ->    25.400mm \n", 1, 0},
    {"1.234in", "31.344mm", "1.234in    ->    31.344mm \n", 1, 0},
    {"9.999in", "253.975mm", "9.999in    ->    253.975mm \n", 1, 0},
    {"X1.250inY0.500in*", "X31.750mmY12.700mm*",
     "1.250in    ->    31.750mm \n0.500in    ->    12.700mm \n", 2, 0},
    {"1.000in2.000in", "25.400mm50.800mm",
     "1.000in    ->    25.400mm \n2.000in    ->    50.800mm \n", 2, 0},
    // Inch values without the shape: noted and left.
    {"12.345in", "12.345in", "Note! 12.345in is not X.XXXin format, did not convert.\n", 0, 1},
    {"1.23in", "1.23in", "Note! 1.23in is not X.XXXin format, did not convert.\n", 0, 1},
    {".5in", ".5in", "Note! 5in is not X.XXXin format, did not convert.\n", 0, 1},
    {"12345in", "12345in", "Note! 12345in is not X.XXXin format, did not convert.\n", 0, 1},
    {"1..23in", "1..23in", "Note! 1..23in is not X.XXXin format, did not convert.\n", 0, 1},
    {"1.2.3in", "1.2.3in", "Note! 1.2.3in is not X.XXXin format, did not convert.\n", 0, 1},
    {"1.23.in", "1.23.in", "Note! 1.23.in is not X.XXXin format, did not convert.\n", 0, 1},
    // Not followed by "in" exactly: neither converted nor counted.
    {"1.234In", "1.234In", "", 0, 0},
    {"1.234iN", "1.234iN", "", 0, 0},
    {"1.234 in", "1.234 in", "", 0, 0},
    {"X1.234i", "X1.234i", "", 0, 0},
    // Documented oddities that stay.
    {"-1.234in", "-31.344mm", "1.234in    ->    31.344mm \n", 1, 0},
    {"1.234inch", "31.344mmch", "1.234in    ->    31.344mm \n", 1, 0},
    {"1.234i5.000in", "1.234i5.000in", "Note! 000in is not X.XXXin format, did not convert.\n", 0,
     1},
    // A run cut at 20 characters is followed by a fresh look.
    {"123456789012345678901.000in", "1234567890123456789025.400mm", "1.000in    ->    25.400mm \n",
     1, 0},
};

void PrintTo(const RewriteCase &c, std::ostream *os) { *os << c.input; }

class Rewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(Rewrite, OutputReportAndCounts)
{
    const RewriteCase &c = GetParam();
    RecordingConsole console;
    EXPECT_EQ(scan_all(c.input), c.output);
    EXPECT_EQ(console.plain, c.console);
    EXPECT_EQ(num_conv, c.converted);
    EXPECT_EQ(num_missed, c.missed);
    // Every report, converted or missed, is followed by a 10 ms pause.
    EXPECT_EQ(console.pauses, std::vector<unsigned>(c.converted + c.missed, 10));
}

INSTANTIATE_TEST_SUITE_P(Values, Rewrite, ::testing::ValuesIn(rewrite_cases));

} // namespace

TEST(Rewrite, OwnOutputConvertsNothing)
{
    RecordingConsole console;
    std::string all;
    for (const RewriteCase &c : rewrite_cases)
        all += std::string(c.input) + "\n";
    std::string once = scan_all(all);
    long missed = num_missed;
    EXPECT_EQ(scan_all(once), once);
    EXPECT_EQ(num_conv, 0);
    EXPECT_EQ(num_missed, missed);
}

namespace {

// The note for one declaration, as the console shows it.
std::string declares(const std::string &text)
{
    return "Note! " + text + " declares inch units, its coordinates were not converted.\n";
}

struct DeclarationCase {
    const char *name;
    std::string input;
    std::string console;
    const char *output = nullptr; // null: the input, unchanged
};

void PrintTo(const DeclarationCase &c, std::ostream *os) { *os << c.name; }

class Declarations : public ::testing::TestWithParam<DeclarationCase> {};

TEST_P(Declarations, NotedInFileOrderOutputUnchanged)
{
    const DeclarationCase &c = GetParam();
    long expected_declared = 0;
    for (size_t at = 0; (at = c.console.find(" declares inch units", at)) != std::string::npos;
         ++at)
        ++expected_declared;
    // Every piece size puts a declaration across a read boundary somewhere.
    for (size_t piece : {1, 2, 3, 5, 1 << 20}) {
        RecordingConsole console;
        EXPECT_EQ(scan_all(c.input, piece), c.output ? c.output : c.input) << "pieces of " << piece;
        EXPECT_EQ(console.plain, c.console) << "pieces of " << piece;
        EXPECT_EQ(num_declared, expected_declared);
        EXPECT_EQ(console.pauses.size(), static_cast<size_t>(num_declared + num_missed + num_conv));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Declarations,
    ::testing::Values(
        DeclarationCase{"MoinLf", "%FSLAX24Y24*%\n%MOIN*%\nX1Y1D01*\n", declares("%MOIN*%")},
        DeclarationCase{"MoinCrLfAtEnd", "G04 x*\r\n%MOIN*%", declares("%MOIN*%")},
        DeclarationCase{"MoinAnywhere", "X1%MOIN*%Y2", declares("%MOIN*%")},
        DeclarationCase{"MoinTwiceSharingAPercent", "%MOIN*%MOIN*%",
                        declares("%MOIN*%") + declares("%MOIN*%")},
        DeclarationCase{"MoinAfterAStrayPercent", "%%MOIN*%", declares("%MOIN*%")},
        DeclarationCase{"G70AtFileStart", "G70*\nX1Y1D01*\n", declares("G70*")},
        DeclarationCase{"G70AfterCrLf", "G04 old*\r\nG70*\r\n", declares("G70*")},
        DeclarationCase{"G70AfterBlockEnd", "G90*G70*G01*", declares("G70*")},
        DeclarationCase{"G70Twice", "G70*G70*", declares("G70*") + declares("G70*")},
        DeclarationCase{"G70AfterGCodesOfItsBlock",
                        "G90G70*\nG01G70*\r\nX1*G54G1G70*\nG70G70*\nG01G01G01G01G01G01G70*\n",
                        declares("G70*") + declares("G70*") + declares("G70*") + declares("G70*") +
                            declares("G70*")},
        DeclarationCase{"InchHeaderLf", "M48\nINCH\nT1C0.035\n", declares("INCH")},
        DeclarationCase{"InchLzCrLf", "M48\r\nINCH,LZ\r\n", declares("INCH")},
        DeclarationCase{"InchTzAtFileStart", "INCH,TZ\n", declares("INCH")},
        DeclarationCase{"InchAtEndOfFile", "M48\nINCH", declares("INCH")},
        DeclarationCase{"M72Lf", "M48\nM72\nM95\n", declares("M72")},
        DeclarationCase{"M72CrLf", "M48\r\nM72\r\n", declares("M72")},
        DeclarationCase{"M72AtEndOfFile", "M30\nM72", declares("M72")},
        DeclarationCase{"LookAlikesStayQuiet",
                        "%MOMM*%\n%moin*%\n%MOIN*\nINCHES\nG70D02*\nX12G70*\nM720\n"
                        "; INCH\nG04 INCH,LZ*\n INCH\nM72 \nM72*\nINCH;\nG70\nXG70*\nminch\n"
                        "G90*INCH\nG90*M72\nG90G70D02*\nG90XG70*\nG90 G70*\nXG90G70*\nGG70*\n"
                        "G90G7*\nG90XG01G70*\n"
                        // NUL is no line end
                        "M72\0\nINCH\0\n"s,
                        ""},
        DeclarationCase{"BrokenCandidateGivesTheNextByteAFreshLook",
                        "%MOIN*G70*\nINCH%MOIN*%\nM7\nM72\n",
                        declares("G70*") + declares("%MOIN*%") + declares("M72")},
        DeclarationCase{"AmongValuesInFileOrder",
                        "X1.000in*\n%MOIN*%\nX12.000in*G70*\nINCH,LZ\n0.500in\n",
                        "1.000in    ->    25.400mm \n" + declares("%MOIN*%") +
                            "Note! 12.000in is not X.XXXin format, did not convert.\n" +
                            declares("G70*") + declares("INCH") + "0.500in    ->    12.700mm \n",
                        "X25.400mm*\n%MOIN*%\nX12.000in*G70*\nINCH,LZ\n12.700mm\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// Inputs made to stress the bulk copy: dense in digits, points and "in",
// in declarations and their first pairs, with long stretches that cross the
// 20-character cut and piece edges.
std::string generated_input(std::mt19937 &rng, size_t size)
{
    static const std::string pieces[] = {
        "0",    "7",        "9",       ".",       "i",      "n",       "in",      "X",
        "\n",   "*",        "1.234in", "0.394in", "12.5in", "1..2in",  "\0"s,     "%MOIN*%",
        "G70*", "\r\nINCH", "\nM72",   "%",       "G",      "M",       "\r",      "G90",
        "G7",   "M7",       "IN",      "I",       "%M",     "G01G70*", "G90G70*", "G04"};
    constexpr unsigned kinds = sizeof pieces / sizeof pieces[0];
    std::string s;
    while (s.size() < size) {
        unsigned pick = rng() % (kinds + 5);
        if (pick < kinds)
            s += pieces[pick];
        else if (pick < kinds + 3)
            s += std::string(rng() % 45, static_cast<char>('0' + rng() % 10)); // long digit runs
        else
            s += std::string(rng() % 30, rng() % 2 ? '.' : '5');
    }
    return s;
}

// The searches this processor has.
std::vector<Search> searches()
{
    std::vector<Search> found;
    for (Search search : {Search::portable, Search::sse2, Search::avx2})
        if (search_available(search))
            found.push_back(search);
    return found;
}

const char *name(Search search)
{
    return search == Search::portable ? "portable" : search == Search::sse2 ? "sse2" : "avx2";
}

// The bulk scan of `in` in pieces of `piece` gives the output, the report
// and the counts of the plain rules taken one byte at a time.
::testing::AssertionResult agrees_with_plain(const std::string &in, size_t piece, Search search)
{
    RecordingConsole plain_console;
    std::string plain = scan_all(in, 1, Scanner::Copying::byte_by_byte);
    long conv = num_conv, missed = num_missed, declared = num_declared;
    std::string plain_text = plain_console.plain;

    RecordingConsole bulk_console;
    std::string bulk = scan_all(in, piece, Scanner::Copying::bulk, search);
    if (bulk != plain || bulk_console.plain != plain_text || num_conv != conv ||
        num_missed != missed || num_declared != declared)
        return ::testing::AssertionFailure()
               << "pieces of " << piece << ", " << name(search) << " search:\n  plain: " << plain
               << "\n  bulk:  " << bulk << "\n  plain report: " << plain_text
               << "\n  bulk report:  " << bulk_console.plain;
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(Scan, BulkCopyAgreesWithPlainRules)
{
    for (Search search : searches()) {
        std::mt19937 rng(20041);
        for (int round = 0; round < 400; ++round) {
            std::string in =
                generated_input(rng, round < 350 ? rng() % 300 : 200000 + rng() % 100000);
            size_t piece = round % 4 == 0 ? 1 + rng() % 8 : 1 + rng() % 70000;
            ASSERT_TRUE(agrees_with_plain(in, piece, search)) << "round " << round;
        }
    }
}

// What the filter flags, placed across a piece edge at every offset among
// digits: a flagged pair split in two, a declaration starting in the last
// byte of a piece, a run of digits going on in the next piece.
TEST(Scan, FlaggedBytesAcrossPieceEdgesAgreeWithPlainRules)
{
    const std::string patterns[] = {"%MOIN*%",
                                    "G70*",
                                    "G90G70*",
                                    "G01G01G70*",
                                    "\nINCH\n",
                                    "\nINCH,",
                                    "\nM72\r\n",
                                    "1.234in",
                                    "1.234iX",
                                    ".5in",
                                    "1234.5i",
                                    "G7",
                                    "%M",
                                    "IN",
                                    "M7",
                                    "0.500in*",
                                    "12345678901234567890123.456in"};
    const std::string filler = "X012345Y067890D01*\n";
    std::string before;
    while (before.size() < 200)
        before += filler;
    for (Search search : searches())
        for (const std::string &pattern : patterns)
            for (size_t piece : {37, 64, 100})
                for (size_t at = piece - pattern.size() - 2; at <= piece + 2; ++at) {
                    std::string in = before.substr(0, at) + pattern + "123" + before;
                    EXPECT_TRUE(agrees_with_plain(in, piece, search)) << pattern << " at " << at;
                }
}

// Every search finds the same bytes as the portable one, from every start.
TEST(ScanFilter, EverySearchFlagsTheSameBytes)
{
    std::mt19937 rng(18);
    FlagSearch portable = flag_search(Search::portable);
    for (Search search : searches()) {
        FlagSearch next = flag_search(search);
        for (int round = 0; round < 300; ++round) {
            std::string in = generated_input(rng, rng() % 400);
            const char *begin = in.data(), *end = begin + in.size();
            for (const char *from = begin; from <= end; ++from)
                ASSERT_EQ(next(begin, from, end) - begin, portable(begin, from, end) - begin)
                    << name(search) << " from " << from - begin << " in " << in;
        }
    }
}
