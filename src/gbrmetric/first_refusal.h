// A converter's refusal: the first reason it stopped and the input line it
// is on, shared by the Gerber and Excellon converters.
#pragma once

#include "gbrmetric/converter.h"

#include <string>
#include <utility>

class FirstRefusal {
public:
    bool refused() const { return refused_; }
    const Refusal &refusal() const { return refusal_; }
    // Keeps the first reason only; false, for `return refuse(...)`.
    bool refuse(long line, std::string what)
    {
        if (!refused_) {
            refused_ = true;
            refusal_.line = line;
            refusal_.what = std::move(what);
        }
        return false;
    }

private:
    bool refused_ = false;
    Refusal refusal_;
};
