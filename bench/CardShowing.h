#pragma once
// The about card's first showing: a program started in the bench's X session, its icon's menu
// opened (a right click on the icon docked in the tray, or the StatusNotifier host's ContextMenu
// call when the icon is an item on the session bus), "O programu" chosen with the keys, and the
// clock run from the Return that chooses it to the first damage to the card's window.

#include <random>
#include <vector>

#include "XMeasure.h"

namespace bench {

// Milliseconds from the request to the card's first pixels; the program is stopped and its
// windows gone when this returns. `statusNotifier`: open the menu through the item on the bus
// (the program must have registered one), else through the icon docked in the tray.
double MeasureCardShowing(e2e::XSession& s, const Program& prog, bool statusNotifier);

struct CardCase {
    const Program* prog;
    bool statusNotifier;
    Samples* into;
};
// One unmeasured round, then `rounds` rounds, each taking every case once in a new shuffled order.
void MeasureCardRounds(e2e::XSession& s, std::vector<CardCase>& cases, int rounds, std::mt19937& rng);

}  // namespace bench
