#pragma once

// Decimal numbers of the clock and orbit stream's lines: the epoch line
// ("*  2023  1  1  0  0  0.00000000") and the position lines
// ("PG01  13294.139157 -16851.109417  15098.239701    230.219391").

// Reads [first, last) as one decimal number, exactly as std::from_chars in
// its general format reads it (no leading '+', the whole text consumed):
// true and the same double, bit for bit, where from_chars succeeds and uses
// every character; false where it does not. Plain fixed-point text of at
// most 15 digits takes a short exact path, anything else from_chars itself.
bool parseDecimal(const char* first, const char* last, double& value);

// One field as a number: a leading '+' is accepted (not before a '-'); empty,
// longer than 63 characters or unreadable text gives 0.
double decimalField(const char* text, int length);

// Splits [begin, end) at white space (' ', '\t', '\n', '\v', '\f', '\r') into
// at most max fields; the count.
int splitFields(const char* begin, const char* end, const char** starts, int* lengths, int max);

// A position line after its 'P': splitFields into at most 5 fields (the
// satellite, x, y, z [km], clock [us]) and decimalField of fields 1 to 4 in
// values (0 for a missing one); the field count. Lines in the fixed columns
// of SP3 (the satellite in 3 characters, then four fields of 14 characters,
// each a blank and a right-aligned fixed-point number) are read in one pass
// with the same result.
int positionLineFields(const char* text, int length, const char* starts[5], int lengths[5],
                       double values[4]);
