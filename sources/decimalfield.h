#pragma once

// Decimal numbers of the clock and orbit stream's fixed-format lines
// ("PG01  13294.139157 -16851.109417  15098.239701    230.219391").

// Reads [first, last) as one decimal number, exactly as std::from_chars in
// its general format reads it (no leading '+', the whole text consumed):
// true and the same double, bit for bit, where from_chars succeeds and uses
// every character; false where it does not. Plain fixed-point text of at
// most 15 digits takes a short exact path, anything else from_chars itself.
bool parseDecimal(const char* first, const char* last, double& value);
