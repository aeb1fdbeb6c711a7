#pragma once
// The game's map: four pages of 750 by 750 map units in two columns and two rows, drawn one
// unit to one pixel from the named point "ВерхЛево". The screen's top-left corner holds the
// game's own controls, so a resource drawn there is never clicked.

#include <cstdint>

#include "bot/ports.h"

namespace tarnwick {

constexpr int kMapPageSize = 750;

// The coordinate within its page: one subtraction only, so above 1500 stays above 750.
constexpr int PageLocal(int coordinate) {
    return coordinate > kMapPageSize ? coordinate - kMapPageSize : coordinate;
}

// 0 north-west, 1 north-east, 2 south-east, 3 south-west: the page whose compass control shows it.
constexpr uint8_t MapPage(int x, int y) {
    if (x > kMapPageSize) return y > kMapPageSize ? 2 : 1;
    return y > kMapPageSize ? 3 : 0;
}

// Screen point of a map point when its page is shown whole from the page's top-left corner.
// Points come from a hand-edited file and coordinates from the network: sums wrap, never overflow.
constexpr TPoint MapPointOnScreen(TPoint pageTopLeft, int x, int y) {
    auto add = [](int a, int b) { return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b)); };
    return {add(pageTopLeft.X, PageLocal(x)), add(pageTopLeft.Y, PageLocal(y))};
}

// The dead zone is in absolute screen pixels: it does not follow "ВерхЛево".
constexpr bool OutsideDeadZone(TPoint screen) { return screen.X > 560 || screen.Y > 290; }

}  // namespace tarnwick
