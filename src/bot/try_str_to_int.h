#pragma once
// The integer test that admits a priority text: the run-time library's TryStrToInt.

#include <cstdint>
#include <string_view>

namespace tarnwick {

// Leading blanks, an optional sign, then decimal digits within the signed 32-bit range or a
// hexadecimal number after "$", "x" or "0x" (either case) that fits in 32 bits; nothing may
// follow. A hexadecimal value is taken as the 32-bit pattern it spells ("$FFFFFFFF" is -1).
// On failure Value is left as it was.
bool TryStrToInt(std::string_view S, int32_t& Value);

}  // namespace tarnwick
