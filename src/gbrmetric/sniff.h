// The kind of a file, told from its first bytes rather than its name: CAD
// tools name drill files .drl, .txt, .cnc, .exc and more.
#pragma once

#include <cstddef>

// How much of a file's start main reads before choosing a converter.
constexpr size_t SNIFF_SIZE = 4096;

enum class Sniffed { gerber, excellon, binary };

// From the first `n` bytes of a file (all of it when it is shorter than
// SNIFF_SIZE). Excellon: M48 first, perhaps after blank lines, `%` lines
// or `;` comments, or else the shape of one (tool selections or
// coordinates) without Gerber's `*`. Binary: a byte no text file has, on
// line `*binary_line` when that is given. Everything else is for the Gerber
// converter, which refuses what it cannot read.
Sniffed sniff(const char *p, size_t n, long *binary_line = nullptr);

// Whether a file sniffed as `kind` from its first `n` bytes is neither
// Gerber nor Excellon: binary, blank, or text whose first statement is no
// Gerber command (a README, a report, a PDF, a job file). A package's other
// files are told apart by this; a Gerber file starts with a command.
bool neither_kind(Sniffed kind, const char *p, size_t n);

// Where a text's first statement begins: past the blank lines and empty
// blocks some CAD tools write first; `p + n` when there is none.
const char *first_statement(const char *p, size_t n);

// Whether `c` can be in a text file of either kind. Bytes from 0x80 are:
// CAD tools write comments and attributes in UTF-8 or in their locale's
// code page (a KiCad date in Chinese or Russian).
inline bool is_text_byte(unsigned char c)
{
    return c >= 0x20 ? c != 0x7f : c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v';
}
