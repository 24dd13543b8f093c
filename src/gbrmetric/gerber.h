// The Gerber (RS-274X) converter's limits and its general-path maker. The
// converter (gerber_converter.h) cuts the stream into data blocks (`...*`)
// and extended statements (`%...%`), keeping every byte between them, and
// turns each inch length into millimetres; made by make_gerber_converter
// (converter.h).
#pragma once

#include <cstddef>
#include <memory>

// A statement longer than this is refused with its line, not buffered.
constexpr size_t GERBER_STATEMENT_LIMIT = 1 << 20;

// Before the unit is known, statements that do not depend on it are held
// (to be written once it is); at most this much.
constexpr size_t GERBER_HELD_LIMIT = 1 << 20;
// Why a file is refused once the held bytes would pass GERBER_HELD_LIMIT.
inline constexpr char NO_UNIT_HELD[] =
    "no unit (%MO, G70, G71) and no coordinate in the first megabyte";

class Converter;
class OutBuffer;

// The converter without its fast path for common data blocks: the general
// path alone, for tests and the fuzzer to compare the two.
std::unique_ptr<Converter> make_gerber_converter_general(OutBuffer &out);
