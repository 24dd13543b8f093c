// Exit statuses that scripts can rely on.
#pragma once

enum ExitStatus {
    EXIT_OK = 0,     // converted with nothing left to edit; the help text
    EXIT_MISSED = 1, // converted, but values are left to edit or the units are inches
    EXIT_ERROR = 2,  // nothing converted: see the console
};
