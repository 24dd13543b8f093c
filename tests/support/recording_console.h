// A console for in-process tests: records text, colours and pauses instead
// of drawing and sleeping, so a table of many values runs in milliseconds.
#pragma once

#include "platform/console.h"

#include <string>
#include <vector>

class RecordingConsole : public ConsoleDevice {
public:
    RecordingConsole() { console_attach(this); }
    ~RecordingConsole() override { console_attach(nullptr); }

    void text(std::string_view s) override;
    void foreground(int colour) override;
    void background(int colour) override;
    void pause(unsigned milliseconds) override { pauses.push_back(milliseconds); }

    // The text as plain lines would show it: "\r \n" becomes "\n".
    std::string plain;
    // The same with colour changes marked in place, as <fg:N> and <bg:N>.
    std::string styled;
    std::vector<unsigned> pauses;
};
