// What a converter counts of what it changed, in the words -v shows
// ("coordinates 2, apertures 1"): shared by the Gerber and Excellon reports.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

inline std::string tally_text(std::initializer_list<std::pair<const char *, long>> counts)
{
    std::string text;
    for (const auto &c : counts) {
        if (!text.empty())
            text += ", ";
        text += c.first;
        text += ' ';
        text += std::to_string(c.second);
    }
    return text;
}
