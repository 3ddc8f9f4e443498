#pragma once
// Lag Watch's lines in the host log: a line when a figure first settles
// (after the start or after the code was lost), when it moves by more than
// one camera interval from the figure last logged, and when a logged
// figure's code has been lost for WatchDecision::kLostMs (saying how it was
// seen, where it was seen in a way that gives no figure); never two lines
// within kMinGapMs (a due line waits and then tells the state of its own
// moment). A watch that never saw its code says nothing. A code found again
// after a loss writes one line for it, whether its figure is the one logged
// before the loss or another.
//
// Plain CPU code, no GL.

#include <string>

#include "lag/WatchDecision.h"

namespace tarvido {

class WatchLog {
public:
    static constexpr double kMinGapMs = 1000.0;
    // The line due on this host frame, without the product's prefix (for
    // example "Lag Watch: loop 117 ms"), or empty.
    std::string observe(double now, const WatchSummary& s);

private:
    bool logged_ = false;  // a figure was logged and its code not lost since
    double loggedLag_ = 0.0;
    bool anyLine_ = false;
    double lastLineAt_ = 0.0;
};

}  // namespace tarvido
