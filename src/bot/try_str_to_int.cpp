/*
 * Maps the priority integer test onto ParseInt32, with leading blanks, sign, decimal and lone-x
 * hexadecimal allowed.
 */
#include "bot/try_str_to_int.h"

#include "text/str_utils.h"

namespace tarnwick {

bool TryStrToInt(std::string_view S, int32_t& Value) {
    return ParseInt32(S, {.LeadingBlanks = true, .Sign = true, .Decimal = true, .LoneX = true}, Value);
}

}  // namespace tarnwick
