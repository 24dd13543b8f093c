#include "support/recording_console.h"

namespace {

std::string plain_lines(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 3, LINE_END) == 0) {
            out += '\n';
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

void RecordingConsole::text(std::string_view s)
{
    std::string lines = plain_lines(s);
    plain += lines;
    styled += lines;
}

void RecordingConsole::foreground(int colour) { styled += "<fg:" + std::to_string(colour) + ">"; }

void RecordingConsole::background(int colour) { styled += "<bg:" + std::to_string(colour) + ">"; }
