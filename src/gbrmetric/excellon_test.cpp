// The Excellon converter in process: one small drill file per feature with
// the exact bytes it must become, each fed whole and byte by byte, and the
// refusals with their line and reason.
#include "gbrmetric/converter.h"
#include "gbrmetric/excellon.h"
#include "gbrmetric/sniff.h"
#include "support/memory_out.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

struct Converted {
    bool ok;
    std::string out;
    Refusal refusal;
    Report report;
};

Converted convert(const std::string &in, size_t piece, const ConvertOptions &options = {})
{
    StringOut out;
    auto c = make_excellon_converter(out, options);
    bool ok = true;
    for (size_t at = 0; ok && at < in.size(); at += piece)
        ok = c->feed(in.data() + at, std::min(piece, in.size() - at));
    if (ok)
        ok = c->finish();
    out.flush();
    return {ok, out.bytes, c->refusal(), c->report()};
}

// The first SNIFF_SIZE bytes of a file, as main reads them.
std::string read_start(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::string s(SNIFF_SIZE, '\0');
    f.read(&s[0], static_cast<std::streamsize>(s.size()));
    s.resize(static_cast<size_t>(f.gcount()));
    return s;
}

struct Case {
    const char *name;
    const char *in;
    const char *out;
};

// Inch 2.4 with neither LZ nor TZ reads with leading zeros left off, as
// gerbv does; every converted number has one more decimal than it was read
// with and a decimal point.
const Case cases[] = {
    {"trailing_zeros_kept_TZ", //
     "M48\nINCH,TZ\nT1C0.028\n%\nT1\nX023268Y017868\nX3070Y-2010\nM30\n",
     "M48\nMETRIC,TZ\nT1C0.7112\n%\nT1\nX59.10072Y45.38472\nX7.79780Y-5.10540\nM30\n"},
    {"leading_zeros_kept_LZ", //
     "M48\nINCH,LZ\nT1C0.028\n%\nT1\nX0152Y00455\nX-01Y1\nM30\n",
     "M48\nMETRIC,LZ\nT1C0.7112\n%\nT1\nX38.60800Y11.55700\nX-25.40000Y254.00000\nM30\n"},
    // PADS writes no header and keeps leading zeros (X013, X002Y009), which a
    // writer that leaves them off never writes: trailing zeros are left off.
    {"pads_leading_zeros_kept_means_trailing_left_off", //
     "%\nT1C.018F095S3\nX013Y012\nX01375Y01405\nX002Y009\nM30\n",
     "%\nM71\nT1C0.4572F095S3\nX33.02000Y30.48000\nX34.92500Y35.68700\nX5.08000Y22.86000\nM30\n"},
    // Numbers that read differently either way are held, not guessed, until
    // one settles the reading.
    {"undecided_numbers_wait_for_a_leading_zero", //
     "%\nT1C.018\nX5Y12\nX13Y12\nX013Y012\nM30\n",
     "%\nM71\nT1C0.4572\nX1270.00000Y304.80000\nX330.20000Y304.80000\nX33.02000Y30.48000\nM30\n"},
    {"undecided_numbers_then_a_trailing_zero", //
     "M48\nINCH\n%\nX5Y12\nX130\nX000001Y1\nM30\n",
     "M48\nMETRIC\n%\nX0.01270Y0.03048\nX0.33020\nX0.00254Y0.00254\nM30\n"},
    // The number that settles it may follow the undecided one on its line.
    {"a_line_settles_its_own_undecided_number", //
     "M48\nINCH\n%\nX5Y013\n", "M48\nMETRIC\n%\nX1270.00000Y33.02000\n"},
    // Full-width numbers and zero read alike either way: no evidence needed.
    {"full_width_numbers_need_no_zeros", //
     "M48\nINCH\n%\nX002250Y000000\nX0Y00\nM30\n",
     "M48\nMETRIC\n%\nX5.71500Y0.00000\nX0.00000Y0.00000\nM30\n"},
    {"no_zeros_stated_reads_leading_left_off", //
     "M48\nINCH\nT1C.035\n%\nT1\nX5Y12345\nM30\n",
     "M48\nMETRIC\nT1C0.8890\n%\nT1\nX0.01270Y31.35630\nM30\n"},
    {"decimal_coordinates", //
     "M48\nINCH,TZ\nT1C0.0350\n%\nT1\nX1.5Y-.25\nX+2.Y0.0001\nM30\n",
     "M48\nMETRIC,TZ\nT1C0.88900\n%\nT1\nX38.10Y-6.350\nX50.8Y0.00254\nM30\n"},
    {"file_format_comment_read_and_made_true", //
     "M48\n;FILE_FORMAT=2:3\nINCH,LZ\nT1F00S00C0.012\n%\nT01\nX0152Y00455\nX03035Y0166\nM30\n",
     "M48\n;FILE_FORMAT=4:4\nMETRIC,LZ\nT1F00S00C0.3048\n%\nT01\nX38.6080Y11.5570\n"
     "X77.0890Y42.1640\nM30\n"},
    {"format_comment_with_more_digits_is_no_format", //
     "M48\n;FILE_FORMAT=2:45\nINCH,LZ\nT1C0.012\n%\nT01\nX0152Y00455\nM30\n",
     "M48\n;FILE_FORMAT=2:45\nMETRIC,LZ\nT1C0.3048\n%\nT01\nX38.60800Y11.55700\nM30\n"},
    {"format_comment_with_six_decimals", //
     "M48\n;FILE_FORMAT=2:6\nINCH,LZ\nT1C0.012\n%\nT01\nX01520000Y0045\nM30\n",
     "M48\n;FILE_FORMAT=4:7\nMETRIC,LZ\nT1C0.3048\n%\nT01\nX38.6080000Y11.4300000\nM30\n"},
    {"format_comment_says_the_format_read", //
     "M48\n;FILE_FORMAT=7:9\nINCH,TZ,00.000\n%\nX1\nM30\n",
     "M48\n;FILE_FORMAT=4:4\nMETRIC,TZ,0000.0000\n%\nX0.0254\nM30\n"},
    // Tool changes read no number: a format comment after them alone is
    // the format (long enough for the loop for common lines to take them).
    {"format_comment_after_tool_changes_alone", //
     "M48\nINCH,TZ\n%\nT1\nT2\nT3\n;FILE_FORMAT=3:3, said after the tool changes, before any "
     "number\nX5\nM30\n",
     "M48\nMETRIC,TZ\n%\nT1\nT2\nT3\n;FILE_FORMAT=5:4, said after the tool changes, before any "
     "number\nX0.1270\nM30\n"},
    {"header_format_becomes_the_millimetre_one", //
     "M48\nINCH,LZ,00.000\nT1C0.02\n%\nT1\nX01Y015\nM30\n",
     "M48\nMETRIC,LZ,0000.0000\nT1C0.508\n%\nT1\nX25.4000Y38.1000\nM30\n"},
    {"header_format_with_leading_zeros_left_off", //
     "M48\nINCH,TZ,000.000\nT1C0.02\n%\nT1\nX1500Y15\nM30\n",
     "M48\nMETRIC,TZ,00000.0000\nT1C0.508\n%\nT1\nX38.1000Y0.3810\nM30\n"},
    {"kicad_format_comment", //
     "M48\n; FORMAT={2:4/ absolute / inch / suppress leading zeros}\nINCH\nT1C0.0315\n%\n"
     "T1\nX12345Y-500\nM30\n",
     "M48\n; FORMAT={4:5/ absolute / metric / decimal}\nMETRIC\nT1C0.80010\n%\n"
     "T1\nX31.35630Y-1.27000\nM30\n"},
    {"kicad_trailing_zeros_suppressed", //
     "M48\n; FORMAT={2:4/ absolute / inch / suppress trailing zeros}\nINCH\nT1C0.0315\n%\n"
     "T1\nX12Y-5\nM30\n",
     "M48\n; FORMAT={4:5/ absolute / metric / decimal}\nMETRIC\nT1C0.80010\n%\n"
     "T1\nX304.80000Y-1270.00000\nM30\n"},
    {"kicad_zeros_kept", //
     "M48\n; FORMAT={2:4/ absolute / inch / keep zeros}\nINCH\nT1C0.0315\n%\n"
     "T1\nX012345Y-000500\nM30\n",
     "M48\n; FORMAT={4:5/ absolute / metric / decimal}\nMETRIC\nT1C0.80010\n%\n"
     "T1\nX31.35630Y-1.27000\nM30\n"},
    {"kicad_decimal_comment", //
     "M48\n; FORMAT={-:-/ absolute / inch / decimal}\nFMAT,2\nINCH\nT1C0.0394\n%\nG90\nG05\n"
     "T1\nX1.2345Y-0.5\nT0\nM30\n",
     "M48\n; FORMAT={-:-/ absolute / metric / decimal}\nFMAT,2\nMETRIC\nT1C1.00076\n%\nG90\nG05\n"
     "T1\nX31.35630Y-12.70\nT0\nM30\n"},
    {"omitted_x_or_y", //
     "M48\nINCH,TZ\nT1C0.02\n%\nT1\nX1000Y2000\nY3000\nX4000\nM30\n",
     "M48\nMETRIC,TZ\nT1C0.508\n%\nT1\nX2.54000Y5.08000\nY7.62000\nX10.16000\nM30\n"},
    {"slot_G85_both_ends", //
     "M48\nINCH,TZ\nT1C0.02\n%\nT1\nX1000Y2000G85X3000Y2500\nX1.Y1.G85X2.Y1.\nM30\n",
     "M48\nMETRIC,TZ\nT1C0.508\n%\nT1\nX2.54000Y5.08000G85X7.62000Y6.35000\n"
     "X25.4Y25.4G85X50.8Y25.4\nM30\n"},
    {"routing_with_radius_and_centre", //
     "M48\nINCH,TZ\nT1C0.0625\n%\nT1\nG00X1000Y1000\nM15\nG01X2000Y1000F10\n"
     "G02X3000Y2000A1000\nG03X2000Y3000I-1000J0\nM16\nG05\nM30\n",
     "M48\nMETRIC,TZ\nT1C1.58750\n%\nT1\nG00X2.54000Y2.54000\nM15\nG01X5.08000Y2.54000F10\n"
     "G02X7.62000Y5.08000A2.54000\nG03X5.08000Y7.62000I-2.54000J0.00000\nM16\nG05\nM30\n"},
    {"repeat_steps_but_not_count", //
     "M48\nINCH,TZ\nT1C0.02\n%\nT1\nX1000Y2000\nR3X0500Y-0100\nR12X.5\nM30\n",
     "M48\nMETRIC,TZ\nT1C0.508\n%\nT1\nX2.54000Y5.08000\nR3X1.27000Y-0.25400\nR12X12.70\nM30\n"},
    {"incremental_ICI_steps", //
     "M48\nINCH,TZ\nICI,ON\nT1C0.02\n%\nT1\nX1000Y1000\nX0001\nX0001\nY-0001\nM30\n",
     "M48\nMETRIC,TZ\nICI,ON\nT1C0.508\n%\nT1\nX2.54000Y2.54000\nX0.00254\nX0.00254\n"
     "Y-0.00254\nM30\n"},
    {"incremental_G91_then_absolute", //
     "M48\nINCH,TZ\nT1C0.02\n%\nT1\nG91\nX0.0001Y3\nX0003\nG90\nX1\nM30\n",
     "M48\nMETRIC,TZ\nT1C0.508\n%\nT1\nG91\nX0.00254Y0.00762\nX0.00762\nG90\nX0.00254\nM30\n"},
    {"tools_defined_in_the_body_keep_their_options", //
     "M48\nINCH,TZ\n%\nT1C0.02\nX1000Y2000\nT2C0.04F100S200B5H1000\nT02 C.1\nX1.5Y2.25\nM30\n",
     "M48\nMETRIC,TZ\n%\nT1C0.508\nX2.54000Y5.08000\nT2C1.016F100S200B5H1000\nT02 C2.54\n"
     "X38.10Y57.150\nM30\n"},
    {"tool_depth_Z_is_a_length", //
     "M48\nINCH,TZ\nT1C0.02Z-0.010\nT2C0.03Z+1\n%\nM30\n",
     "M48\nMETRIC,TZ\nT1C0.508Z-0.2540\nT2C0.762Z25.4\n%\nM30\n"},
    {"M72_before_the_header_and_again", //
     "G90\r\nM72\r\nM48\r\nT0C0.006\r\nT5C0.028\r\n%\r\nG90\r\nM72\r\nM48\r\n%\r\nT5\r\n"
     "X69724Y10689\r\nX43740\r\nM30\r\n",
     "G90\r\nM71\r\nM48\r\nT0C0.1524\r\nT5C0.7112\r\n%\r\nG90\r\nM71\r\nM48\r\n%\r\nT5\r\n"
     "X177.09896Y27.15006\r\nX111.09960\r\nM30\r\n"},
    {"M72_in_the_body_of_a_metric_file", //
     "M48\nMETRIC,TZ\nT1C0.8\n%\nT1\nX1000Y2000\nM72\nT2C0.02\nT2\nX1000Y2000\nM30\n",
     "M48\nMETRIC,TZ\nT1C0.8\n%\nT1\nX1000Y2000\nM71\nT2C0.508\nT2\nX2.54000Y5.08000\nM30\n"},
    {"switch_to_metric_with_decimal_points", //
     "M48\nINCH,TZ\nT1C0.02\n%\nT1\nX1000\nM71\nT2C0.8\nT2\nX1.5Y2.5\nM72\nX1000\nM30\n",
     "M48\nMETRIC,TZ\nT1C0.508\n%\nT1\nX2.54000\nM71\nT2C0.8\nT2\nX1.5Y2.5\nM71\nX2.54000\nM30\n"},
    {"zero_set_and_pattern_offsets", //
     "M48\nINCH,TZ\nT1C0.02\n%\nG93X1000Y1000\nT1\nM25\nX1000Y1000\nM01\nM02X2000Y0\nM08\n"
     "M02X0Y3000M70\nM30\n",
     "M48\nMETRIC,TZ\nT1C0.508\n%\nG93X2.54000Y2.54000\nT1\nM25\nX2.54000Y2.54000\nM01\n"
     "M02X5.08000Y0.00000\nM08\nM02X0.00000Y7.62000M70\nM30\n"},
    {"canned_text_stays", //
     "M48\nINCH,TZ\nT1C0.02\n%\nX1000Y1000\nM97,X1000 12.5\nM98,A1B2\nM47,CHANGE TOOL 2\nM30\n",
     "M48\nMETRIC,TZ\nT1C0.508\n%\nX2.54000Y2.54000\nM97,X1000 12.5\nM98,A1B2\nM47,CHANGE TOOL 2\n"
     "M30\n"},
    {"comments_blank_lines_and_keywords_stay", //
     ";PARTNO 1.5in board X1000\n\nM48\n;T1 0.028in\nVER,1\nFMAT,2\nDETECT,ON\nATC,ON\nR,T\n"
     "INCH,TZ\nT1C0.028\n%\n/X1000Y1000\nM30\n",
     ";PARTNO 1.5in board X1000\n\nM48\n;T1 0.028in\nVER,1\nFMAT,2\nDETECT,ON\nATC,ON\nR,T\n"
     "METRIC,TZ\nT1C0.7112\n%\n/X2.54000Y2.54000\nM30\n"},
    {"no_unit_stated_reads_inch_and_says_M71", //
     "%\r\nT1C0.028F200S100\r\nX002250Y002300\r\nM30\r\n",
     "%\r\nM71\r\nT1C0.7112F200S100\r\nX5.71500Y5.84200\r\nM30\r\n"},
    // The M71 put before the first coordinate ends as that line does, not as
    // the lines held before it (run first, each with its own end).
    {"an_assumed_unit_ends_as_the_line_it_precedes", //
     ";made by hand\r\n%\r\nX002250Y002300\n", ";made by hand\r\n%\r\nM71\nX5.71500Y5.84200\n"},
    // Readers apply a unit from where it stands: the output states it before
    // the first tool, METRIC in a header, M71 outside one.
    {"a_tool_before_canned_text_on_its_line_is_held_for_the_unit", //
     "M48\nT1C0.035M47,TOOL 1\n%\nM30\n", "M48\nMETRIC\nT1C0.8890M47,TOOL 1\n%\nM30\n"},
    {"a_tool_on_the_M48_line_gets_M71_before_it", //
     "M48T1C0.035\n%\nM30\n", "M71\nM48T1C0.8890\n%\nM30\n"},
    {"no_unit_and_no_coordinate_a_tool_reads_inch", //
     "M48\nT1C0.035\n%\nM30\n", "M48\nMETRIC\nT1C0.8890\n%\nM30\n"},
    {"unit_stated_after_the_tools_applies_to_them", //
     "M48\nT01C.035\n%\nG90\nM72\nT01\nX5000Y5000\nM30\n",
     "M48\nMETRIC\nT01C0.8890\n%\nG90\nM71\nT01\nX12.70000Y12.70000\nM30\n"},
    {"tools_before_the_unit_statement_in_the_header", //
     "M48\nT1C0.250\nINCH,TZ\n%\nT1\nX10000Y10000\nM30\n",
     "M48\nMETRIC\nT1C6.3500\nMETRIC,TZ\n%\nT1\nX25.40000Y25.40000\nM30\n"},
    {"no_unit_after_a_format_comment_says_METRIC_in_the_header", //
     "M48\n;FILE_FORMAT=2:4\nT1C0.02\n%\nT1\nX10000Y10000\nM30\n",
     "M48\n;FILE_FORMAT=4:5\nMETRIC\nT1C0.508\n%\nT1\nX25.40000Y25.40000\nM30\n"},
    {"M72_alone_in_a_header_becomes_METRIC", //
     "%\nM48\nM72\nT01C0.0236\n%\nT01\nX18302Y4691\nM30\n",
     "%\nM48\nMETRIC\nT01C0.59944\n%\nT01\nX46.48708Y11.91514\nM30\n"},
    // Upverter writes the unit code with the zeros.
    {"M71_TZ_is_the_metric_statement", //
     "M48\nM71,TZ\nT1C0.8\nT2C1.0\n%\nT1\nX10000Y10000\nM30\n",
     "M48\nM71,TZ\nT1C0.8\nT2C1.0\n%\nT1\nX10000Y10000\nM30\n"},
    // After a block delete the statement is still one, read where it
    // stands: the lines held before it stay before it, the code a code.
    {"a_block_deleted_M72_TZ_after_held_lines_keeps_its_place", //
     "M48\n;made by hand\n/M72,TZ\nT1C0.05\n%\nX1Y1\n/M72,TZ\nX2\nM30\n",
     "M48\n;made by hand\n/M71,TZ\nT1C1.270\n%\nX0.00254Y0.00254\n/M71,TZ\nX0.00508\nM30\n"},
    {"M72_LZ_is_the_inch_statement_with_its_zeros", //
     "M48\nM72,LZ\nT1C0.02\n%\nT1\nX01Y015\nM71\nX1.5\nM72,LZ\nX01\nM30\n",
     "M48\nMETRIC,LZ\nT1C0.508\n%\nT1\nX25.40000Y38.10000\nM71\nX1.5\nM71,LZ\nX25.40000\n"
     "M30\n"},
    {"metric_unit_after_the_tools_leaves_them", //
     ";LEADER\nM48\nT01C.864\nR,H\n/\n%\nG90\nM71\nG93X000000Y000000\nT01\nX40500Y6270\nM30\n",
     ";LEADER\nM48\nT01C.864\nR,H\n/\n%\nG90\nM71\nG93X000000Y000000\nT01\nX40500Y6270\nM30\n"},
    {"metric_header_format_not_for_a_later_inch_part", //
     "M48\nMETRIC,LZ,000.000\nT1C0.8\n%\nT1\nX0100Y-02\nM72\nX1\nM30\n",
     "M48\nMETRIC,LZ,000.000\nT1C0.8\n%\nT1\nX0100Y-02\nM71\nX254.00000\nM30\n"},
    {"metric_file_unchanged",                                       //
     "M48\nMETRIC,LZ,000.000\nT1C0.8\n%\nT1\nX0100Y-02\nX1.5\nM30", //
     "M48\nMETRIC,LZ,000.000\nT1C0.8\n%\nT1\nX0100Y-02\nX1.5\nM30"},
    {"metric_kicad_file_unchanged", //
     "M48\n; FORMAT={3:3/ absolute / metric / suppress leading zeros}\nMETRIC\nT1C0.8\n%\nT1\n"
     "X12345Y-500\nM30\n",
     "M48\n; FORMAT={3:3/ absolute / metric / suppress leading zeros}\nMETRIC\nT1C0.8\n%\nT1\n"
     "X12345Y-500\nM30\n"},
    {"last_line_without_end",        //
     "M48\nINCH,TZ\nT1C0.02\n%\nX1", //
     "M48\nMETRIC,TZ\nT1C0.508\n%\nX0.00254"},
    {"comment_after_the_words_stays", //
     "M48\nINCH,TZ\nT01C0.035 ;Holesize 1 = 35 mil X1000\n%\nT01\nX1000;X1000\nM30\n",
     "M48\nMETRIC,TZ\nT01C0.8890 ;Holesize 1 = 35 mil X1000\n%\nT01\nX2.54000;X1000\nM30\n"},
    {"bytes_above_127_in_a_comment_are_text", //
     "M48\n;DRILL file {KiCad 5.0.2} date \xd0\x9f\xd0\xbd 23 \xd0\xbc\xd0\xb0\xd1\x80 2020\n"
     "INCH,TZ\nT1C0.02\n%\nT1\nX1000\nM30\n",
     "M48\n;DRILL file {KiCad 5.0.2} date \xd0\x9f\xd0\xbd 23 \xd0\xbc\xd0\xb0\xd1\x80 2020\n"
     "METRIC,TZ\nT1C0.508\n%\nT1\nX2.54000\nM30\n"},
    {"blanks_between_words", //
     "M48\n  INCH,TZ  \nT1 C0.02\n%\nX1000 Y2000\t\nM30\n",
     "M48\n  METRIC,TZ  \nT1 C0.508\n%\nX2.54000 Y5.08000\t\nM30\n"},
};

class Converts : public testing::TestWithParam<Case> {};

TEST_P(Converts, ToTheExactBytesInAnyPieces)
{
    const Case &c = GetParam();
    for (size_t piece : {size_t(1), size_t(3), size_t(1) << 20}) {
        Converted r = convert(c.in, piece);
        ASSERT_TRUE(r.ok) << "piece " << piece << ": line " << r.refusal.line << ": "
                          << r.refusal.what;
        EXPECT_EQ(r.out, c.out) << "piece " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Drill, Converts, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case> &i) { return i.param.name; });

struct Refused {
    const char *name;
    const char *in;
    long line;
    const char *what; // part of the message
};

// A word of half a megabyte: the message quotes a line's worth of it.
const std::string long_word = "M48\nINCH,TZ\n%\nX1000Q" + std::string(1 << 19, '5') + "\n";

const Refused refusals[] = {
    {"two_points", "M48\nINCH,TZ\n%\nX1.2.3\n", 4, "cannot read the number \"X1.2.3\""},
    {"no_number", "M48\nINCH,TZ\n%\nX1000Y\n", 4, "Y without a number"},
    {"bad_tool_size", "M48\nINCH,TZ\nT1C0.0-2\n%\n", 3, "cannot read the number \"C0.0-2\""},
    {"bad_tool_size_held_until_the_unit", "M48\nT1C0.0-2\n%\nM72\n", 2,
     "cannot read the number \"C0.0-2\""},
    {"more_digits_than_LZ_holds", "M48\nINCH,LZ\n%\nX0123456\n", 4,
     "cannot read \"X0123456\" in the format 2.4 LZ"},
    {"binary", "M48\nINCH,TZ\n%\nX1\x01\x02\n", 4, "binary data"},
    // Allegro: 8 digits where the assumed 2.4 holds 6 (its companion file
    // has the format).
    {"allegro_digits_past_the_assumed_format",
     ";LEADER: 12\n%\nG90\nT01\nX00335059Y00204567\nM30\n", 5,
     "\"X00335059\" in the format 2.4 TZ: 8 digits, more than its 6 (format assumed: the file "
     "states none); give --format and --zeros"},
    {"digits_past_a_stated_format", "M48\nINCH,TZ,00.0000\n%\nX1234\nX1234567\n", 5,
     "7 digits, more than its 6 (format stated in the file)"},
    {"digits_past_a_stated_format_after_a_sign", "M48\nINCH,TZ,00.0000\n%\nX+1234567\n", 4,
     "\"X+1234567\" in the format 2.4 TZ: 7 digits, more than its 6"},
    {"leading_and_trailing_zero_in_one_number", "M48\nINCH\n%\nX5\nX0120\n", 5,
     "\"X0120\" keeps a leading and a trailing zero, which no reading in 2.4 writes: give "
     "--format and --zeros"},
    {"leading_zero_then_trailing_zero", "M48\nINCH\n%\nX013\nX5\nY130\n", 6,
     "\"Y130\" keeps a trailing zero, but \"X013\" on line 4 keeps a leading one"},
    {"trailing_zero_then_leading_zero_on_one_line", "M48\nINCH\n%\nX5\nX130Y013\n", 5,
     "\"Y013\" keeps a leading zero, but \"X130\" on line 5 keeps a trailing one"},
    // A unit statement ends the look-ahead: the default was taken, and a
    // later number contradicts it.
    {"leading_zero_after_the_default_was_taken", "M48\nINCH\n%\nX5\nM72\nX013\n", 6,
     "\"X013\" keeps a leading zero (so trailing zeros are left off), but \"X5\" on line 4 was "
     "read with leading zeros left off, the default: give --format and --zeros"},
    {"leading_zero_after_the_default_was_taken_names_the_first_number",
     "M48\nINCH\n%\nX5\nY7\nM72\nX013\n", 7,
     "but \"X5\" on line 4 was read with leading zeros left off, the default"},
    // So does a format comment, after which the format may differ.
    {"leading_zero_after_a_format_comment_took_the_default",
     "M48\nINCH\n%\nX5\n;FORMAT={2:4/ absolute / inch / decimal}\nX013\nM30\n", 6,
     "\"X013\" keeps a leading zero (so trailing zeros are left off), but \"X5\" on line 4 was "
     "read with leading zeros left off, the default"},
    // A comment that states the zeros after numbers were read on the default:
    // no later number need contradict it for the guess to be wrong.
    {"format_comment_after_numbers_read_otherwise",
     "M48\nINCH\nX5\n;FORMAT={2:4/ absolute / inch / suppress trailing zeros}\nX013\n", 4,
     "the format comment says 2.4 LZ, but coordinates before it were read as 2.4 TZ: give "
     "--zeros"},
    {"format_comment_of_other_digits_after_numbers",
     "M48\nINCH,TZ\n%\nX5\n;FILE_FORMAT=3:3\nX5\nM30\n", 5,
     "the format comment says 3.3 TZ, but coordinates before it were read as 2.4 TZ: give "
     "--format"},
    {"nul", "M48\nINCH\0\n", 2, "binary data"},
    {"unknown_word", "M48\nINCH,TZ\n%\nX1000Q5\n", 4, "cannot tell whether Q5"},
    {"unknown_word_of_half_a_megabyte", long_word.c_str(), 4,
     "cannot tell whether Q555555555555555555555555555555555555555... in "
     "\"X1000Q5555555555555555555555555555555555...\" is a length"},
    {"unknown_keyword_with_a_number", "M48\nINCH,TZ\nCP,1,0.02\n%\n", 3,
     "cannot tell whether \"CP,1,0.02\" holds a length"},
    // One letter is no less unknown: an X with its number after a comma.
    {"unknown_letter_with_a_number", "M48\nINCH,TZ\n%\nX,5\nM30\n", 4,
     "cannot tell whether \"X,5\" holds a length"},
    {"unreadable_unit_statement", "M48\nINCH,XZ\n%\n", 2, "cannot read the unit statement"},
    {"unreadable_block_deleted_unit_code", "M48\n;E64\nR,H\n/M71,\nG9\n", 4,
     "cannot read the unit statement \"/M71,\""},
    {"inch_format_past_6_6", "M48\nINCH,LZ,0000000.0000\n%\n", 2, "more than 6 integer"},
    {"inch_format_past_6_decimals", "M48\nINCH,LZ,00.0000000\n%\n", 2, "more than 6 integer"},
    {"undotted_metric_after_inches", "M48\nINCH,TZ\n%\nX1000\nM71\nX1000\n", 6,
     "the switch of unit leaves its format unknown"},
    {"undotted_metric_after_INCH_then_METRIC", "M48\nINCH,TZ\nT1C0.02\nMETRIC\n%\nX15\n", 6,
     "the switch of unit leaves its format unknown"},
    {"not_a_line_of_a_drill_file", "M48\nINCH,TZ\n%\n*X1000\n", 4, "cannot read \"*X1000\""},
};

class Refuses : public testing::TestWithParam<Refused> {};

TEST_P(Refuses, NamingTheLineAndWritingNothingMore)
{
    const Refused &c = GetParam();
    std::string in = c.in;
    if (std::string(c.name) == "nul")
        in = std::string("M48\nINCH\0\n", 10);
    for (size_t piece : {size_t(1), size_t(1) << 20}) {
        Converted r = convert(in, piece);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.refusal.line, c.line);
        EXPECT_NE(r.refusal.what.find(c.what), std::string::npos) << r.refusal.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Drill, Refuses, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<Refused> &i) { return i.param.name; });

TEST(Excellon, ALineLongerThanTheBoundIsRefusedNotHeld)
{
    std::string in = "M48\nINCH,TZ\n%\n;" + std::string(EXCELLON_MAX_LINE, 'x') + "\n";
    Converted r = convert(in, 4096);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.refusal.line, 4);
    EXPECT_NE(r.refusal.what.find("longer than"), std::string::npos);
}

// The lines that grow most (up to twenty one-digit coordinates, each five
// times as long in 6.6), of lengths that meet the converter's output stage
// at every distance from its end.
TEST(Excellon, LinesThatGrowFiveTimesComeOutWhole)
{
    ConvertOptions o;
    o.integer_digits = 6;
    o.decimal_digits = 6;
    std::string in = "M48\nINCH,TZ\n%\n", out = "M48\nMETRIC,TZ\n%\n";
    for (int line = 0; line < 500; ++line) {
        for (int k = 0; k < 20 - line % 7; ++k) {
            in += k % 2 ? "Y1" : "X1";
            out += k % 2 ? "Y0.0000254" : "X0.0000254";
        }
        in += "\n";
        out += "\n";
    }
    Converted r = convert(in, 1 << 20, o);
    ASSERT_TRUE(r.ok) << r.refusal.what;
    EXPECT_EQ(r.out, out);
}

// The look-ahead for the zeros holds at most EXCELLON_MAX_LINE bytes: past
// it the default is taken, and a number that contradicts it is refused.
TEST(Excellon, TheZerosLookAheadIsBounded)
{
    std::string in = "M48\nINCH\n%\n";
    while (in.size() < EXCELLON_MAX_LINE + 64)
        in += "X5Y12\n";
    Converted r = convert(in + "X130\n", 1 << 16);
    ASSERT_TRUE(r.ok) << r.refusal.what;
    EXPECT_NE(r.out.find("\nX0.01270Y0.03048\n"), std::string::npos);
    r = convert(in + "X013\n", 1 << 16);
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.refusal.what.find("was read with leading zeros left off"), std::string::npos)
        << r.refusal.what;
    // Within the bound the same file is read the way its numbers say.
    r = convert("M48\nINCH\n%\nX5Y12\nX013\n", 1 << 16);
    ASSERT_TRUE(r.ok) << r.refusal.what;
    EXPECT_EQ(r.out, "M48\nMETRIC\n%\nX1270.00000Y304.80000\nX33.02000\n");
}

// A format from a file beside the drill file (Allegro's nc_param.txt),
// used where the drill file is silent and checked against its numbers.
TEST(Excellon, ReadsAsACompanionSaysWhereTheFileIsSilent)
{
    using Z = CompanionFormat::Zeros;
    auto companion = [](Unit unit, int integer, int decimal, Z zeros) {
        CompanionFormat c;
        c.name = "nc_param.txt";
        c.unit = unit;
        c.integer_digits = integer;
        c.decimal_digits = decimal;
        c.zeros = zeros;
        return c;
    };
    const char *const allegro = ";LEADER: 12\n%\nG90\nT01\nX00335059Y00204567\nM30\n";
    struct Row {
        const char *name;
        CompanionFormat companion;
        const char *in;
        const char *out;  // nullptr: refused
        const char *what; // the report's details, or the refusal
    } rows[] = {
        {"allegro_inch_3.5", companion(Unit::inch, 3, 5, Z::none_omitted), allegro,
         ";LEADER: 12\n%\nG90\nT01\nM71\nX85.104986Y51.960018\nM30\n",
         "inch 3.5 with every digit -> mm"},
        // Allegro's metric files state no unit: the companion's is taken,
        // and nothing is converted.
        {"allegro_metric", companion(Unit::mm, 2, 5, Z::none_omitted),
         ";LEADER: 12\n%\nG90\nT01\nX4890000Y3835000\nX0475000Y4218900\nM30\n",
         ";LEADER: 12\n%\nG90\nT01\nX4890000Y3835000\nX0475000Y4218900\nM30\n",
         "no unit stated, mm from nc_param.txt"},
        {"leading_zeros_left_off", companion(Unit::inch, 2, 4, Z::leading_omitted),
         "%\nX5Y12345\nM30\n", "%\nM71\nX0.01270Y31.35630\nM30\n", "inch 2.4 TZ -> mm"},
        {"trailing_zeros_left_off", companion(Unit::inch, 2, 4, Z::trailing_omitted),
         "%\nX5Y12345\nM30\n", "%\nM71\nX1270.00000Y313.56300\nM30\n", "inch 2.4 LZ -> mm"},
        // The file's own statements win; a companion for millimetres says
        // nothing of an inch part.
        {"the_file_states_its_format", companion(Unit::inch, 3, 5, Z::none_omitted),
         "M48\nINCH,TZ,00.0000\n%\nX12345\nM30\n", "M48\nMETRIC,TZ,0000.00000\n%\nX31.35630\nM30\n",
         "inch 2.4 TZ -> mm"},
        {"a_metric_companion_and_an_inch_file", companion(Unit::mm, 3, 3, Z::leading_omitted),
         "M48\nINCH\n%\nX013\nM30\n", "M48\nMETRIC\n%\nX33.02000\nM30\n", "zeros from the numbers"},
        // Its numbers contradict it: refused, naming it.
        {"more_digits_than_it_says", companion(Unit::inch, 2, 5, Z::none_omitted), allegro, nullptr,
         "cannot read \"X00335059\" in the format 2.5 with every digit: 8 digits, more than its 7 "
         "(format from nc_param.txt); give --format and --zeros"},
        {"a_short_number_where_it_says_every_digit", companion(Unit::inch, 3, 5, Z::none_omitted),
         "%\nX00335059\nX335059\nM30\n", nullptr,
         "\"X335059\" is shorter than the 8 digits nc_param.txt says every coordinate has"},
        {"a_kept_zero_it_says_is_left_off", companion(Unit::inch, 2, 4, Z::leading_omitted),
         "%\nX013\nM30\n", nullptr,
         "\"X013\" keeps a leading zero, which nc_param.txt says are left off: give --format and "
         "--zeros"},
    };
    for (const Row &row : rows) {
        ConvertOptions o;
        o.companion = row.companion;
        for (size_t piece : {size_t(1), size_t(1) << 20}) {
            Converted r = convert(row.in, piece, o);
            if (!row.out) {
                ASSERT_FALSE(r.ok) << row.name;
                EXPECT_NE(r.refusal.what.find(row.what), std::string::npos)
                    << row.name << ": " << r.refusal.what;
                continue;
            }
            ASSERT_TRUE(r.ok) << row.name << ": " << r.refusal.what;
            EXPECT_EQ(r.out, row.out) << row.name;
            EXPECT_NE(r.report.details.find(row.what), std::string::npos)
                << row.name << ": " << r.report.details;
        }
    }
    // Used: the report names it; not used (the file says all): it does not.
    ConvertOptions o;
    o.companion = companion(Unit::inch, 3, 5, Z::none_omitted);
    EXPECT_EQ(convert(allegro, 1 << 20, o).report.format_from, "nc_param.txt");
    EXPECT_FALSE(convert(allegro, 1 << 20, o).report.format_assumed);
    EXPECT_EQ(convert("M48\nINCH,TZ,00.0000\n%\nX1\n", 1 << 20, o).report.format_from, "");
    // Two that disagree: a file that needs either is refused.
    CompanionFormat both;
    both.name = "nc_param.txt and ncdrill.log";
    both.conflict = "nc_param.txt says 3.5, ncdrill.log says 2.5";
    o.companion = both;
    Converted r = convert(allegro, 1 << 20, o);
    ASSERT_FALSE(r.ok);
    EXPECT_NE(
        r.refusal.what.find("no unit stated, and nc_param.txt says 3.5, ncdrill.log says 2.5"),
        std::string::npos)
        << r.refusal.what;
    r = convert("M48\nINCH,TZ\n%\nX1\n", 1 << 20, o);
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.refusal.what.find("the file states no format, and nc_param.txt says 3.5"),
              std::string::npos)
        << r.refusal.what;
    r = convert("M48\nINCH,TZ,00.0000\n%\nX1\n", 1 << 20, o);
    EXPECT_TRUE(r.ok) << r.refusal.what;
}

TEST(Excellon, CommandLineFormatAndZerosOverrideTheFile)
{
    ConvertOptions o;
    o.integer_digits = 3;
    o.decimal_digits = 3;
    o.zeros = ConvertOptions::Zeros::leading_kept;
    Converted r = convert("M48\nINCH,TZ\n%\nX0015\n", 1 << 20, o);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out, "M48\nMETRIC,TZ\n%\nX38.1000\n"); // 001.500 in
    EXPECT_FALSE(r.report.format_assumed);

    ConvertOptions tz;
    tz.zeros = ConvertOptions::Zeros::trailing_kept;
    r = convert("M48\nINCH,LZ\n%\nX15\n", 1 << 20, tz);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out, "M48\nMETRIC,LZ\n%\nX0.03810\n"); // 0.0015 in
    EXPECT_TRUE(r.report.format_assumed);              // 2.4 was still only the default
}

TEST(Excellon, ReportsTheUnitAndWhetherTheFormatWasADefault)
{
    struct Row {
        const char *in;
        Unit unit;
        bool assumed;
    } rows[] = {
        {"M48\nINCH,TZ\n%\nX1000\n", Unit::inch, true},          // 2.4 is Excellon's default
        {"M48\nINCH,TZ,00.0000\n%\nX1000\n", Unit::inch, false}, // stated in the header
        {"M48\n;FILE_FORMAT=2:4\nINCH,LZ\n%\nX1\n", Unit::inch, false},
        {"M48\n;FILE_FORMAT=7:9\nINCH,LZ\n%\nX1\n", Unit::inch, true}, // not a format read
        {"M48\nINCH\n%\nX1.0\n", Unit::inch, false},                   // points need no format
        {"M48\nMETRIC\n%\nX1000\n", Unit::mm, false},
        {"M48\nMETRIC\nT1C1.0\n%\nX1.0\nM72\nX1.0\n", Unit::mixed, false},
        {"T1C0.02\nX1000\n", Unit::inch, true},
        {"M48\n%\nM30\n", Unit::unknown, false},
        {"M8\nF;ORMAT={9R2\n", Unit::unknown, false}, // a comment's A is no coordinate
    };
    for (const Row &row : rows) {
        Converted r = convert(row.in, 1 << 20);
        ASSERT_TRUE(r.ok) << row.in;
        EXPECT_EQ(r.report.unit, row.unit) << row.in;
        EXPECT_EQ(r.report.format_assumed, row.assumed) << row.in;
    }
    // A tool's depth (Z) is a length, not another tool size.
    Converted r = convert("M48\nINCH,TZ\nT1C0.02Z-0.01\n%\nX1000Y1000\nX2000\n", 1 << 20);
    EXPECT_NE(r.report.details.find("coordinates 3, tool sizes 1,"), std::string::npos)
        << r.report.details;
    EXPECT_NE(r.report.details.find("inch 2.4 TZ -> mm"), std::string::npos) << r.report.details;
}

// The kind of a file from its start, as CAD tools write drill files.
TEST(Sniff, TellsDrillFilesFromGerberFiles)
{
    struct Row {
        const char *start;
        Sniffed kind;
    } rows[] = {
        {"M48\nINCH,TZ\nT1C0.02\n%\n", Sniffed::excellon},
        {";PARTNO board\n;LEADER 240\nM48\nT01C.864\n", Sniffed::excellon},
        {"%\nM48\nM72\nT01C0.0236\n%\n", Sniffed::excellon},                // Eagle
        {"G90\r\nM72\r\nM48\r\nT0C0.006\r\n", Sniffed::excellon},           // unit before M48
        {"%\r\nT1C0.028F200S100\r\nX002250Y002300\r\n", Sniffed::excellon}, // no header
        {";\nM71\nM48\nT1C0.508\n%\n", Sniffed::excellon}, // the M71 a conversion adds
        {"M72\nG90\n", Sniffed::excellon},
        {"METRIC,TZ\n", Sniffed::excellon},
        {"M481C.864\nR,H\n", Sniffed::gerber},          // M481 is no M48
        {"M71\nM48X2.54000\nT1*\n", Sniffed::excellon}, // M71 first, a '*' further on
        {"M71*\nX1000Y1000D01*\n", Sniffed::gerber},
        // A ';' line tells a drill file only where no '*' block follows.
        {";not a Gerber comment\n%FSLAX24Y24*%\n%MOIN*%\n", Sniffed::gerber},
        {";a header of comments only\n;FORMAT={2:4/ absolute / inch / decimal}\n",
         Sniffed::excellon},
        {"G90\nG00X1000Y1000\nM15\n", Sniffed::excellon}, // routing before any tool line
        {"G93X0Y0\n", Sniffed::excellon},
        {"/X1000Y1000\n", Sniffed::excellon},
        {"%\nY002300\n", Sniffed::excellon}, // a first move along Y alone
        {"G04 a comment without its star yet", Sniffed::gerber},
        {"", Sniffed::gerber},
        {"M48\n;*** tools ***\nT1C0.02\n%\n", Sniffed::excellon},
        // A '*' in a comment is not a Gerber block.
        {"G90\nM72\n;**** drill file ****\nM48\nT1C0.02\n%\nX1Y1\n", Sniffed::excellon},
        {"G04 X1000Y1000 in a comment*\n%FSLAX24Y24*%\nX1000Y1000D01*\n", Sniffed::gerber},
        {"%FSLAX24Y24*%\n%MOIN*%\nX1000Y1000D02*\n", Sniffed::gerber},
        {"X1000Y1000D01*\nX2000Y1000D01*\n", Sniffed::gerber}, // RS-274D body
        {"M48\nINCH\0\n", Sniffed::binary},
        // Not binary: a locale's text in a comment.
        {"M48\n;DRILL file {KiCad 5.0.2} date \xd0\x9f\xd0\xbd 23\nINCH\n", Sniffed::excellon},
        {"G04 date 2014/8/22 \xe4\xb8\x8b\xe5\x8d\x88*\n%FSLAX24Y24*%\n", Sniffed::gerber},
    };
    for (const Row &row : rows) {
        size_t n = strlen(row.start);
        if (row.kind == Sniffed::binary)
            n += 2; // the NUL and its line end
        EXPECT_EQ(sniff(row.start, n), row.kind) << row.start;
    }
}

// Every file gerbv ships: the drill files, whatever their name (.drl,
// .exc, .cnc, .tap, .ncd, .TXT, even .grb), are Excellon; the EIA tape is
// binary; the rest are Gerber.
TEST(Sniff, KnowsEveryDrillFileAmongGerbvsExamples)
{
    const std::string dir = "/usr/share/doc/gerbv/examples/";
    if (access(dir.c_str(), R_OK) != 0)
        GTEST_SKIP() << "gerbv's examples are not installed (Debian package gerbv)";
    const char *const drill[] = {
        "amacro-ref/jj1.drl",
        "ekf2/drill0.exc",
        "ekf2/drill1.exc",
        "ekf2/drill20.exc",
        "ekf2/drill30.exc",
        "hellboard/hellboard.plated-drill.cnc",
        "nollezappare/ThruHolePlated.ncd",
        "numpres/numpres.pcb.output_plated-drill.grb",
        "numpres/numpres.pcb.output_unplated-drill.grb",
        "orcad/thruhole.tap",
        "protel-pnp/SE_SG_IF_V2.TXT",
    };
    const char *const gerber[] = {
        "amacro-ref/jj1.grb",
        "ekf2/l0.grb",
        "hellboard/hellboard.front.gbr",
        "numpres/numpres.pcb.output_group1.grb",
        "orcad/rs232_cm.drd", // a Gerber drill drawing
        "protel-pnp/SE_SG_IF_V2.GTL",
        "trailing/cd1r2.1_sieb0.off",
    };
    auto kind = [&](const char *name) {
        std::string bytes = read_start(dir + name);
        return sniff(bytes.data(), bytes.size());
    };
    for (const char *name : drill)
        EXPECT_EQ(kind(name), Sniffed::excellon) << name;
    for (const char *name : gerber)
        EXPECT_EQ(kind(name), Sniffed::gerber) << name;
    EXPECT_EQ(kind("protel-pnp/SE_SG_IF_V2.DRL"), Sniffed::binary);
}

} // namespace
