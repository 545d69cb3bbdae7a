// The manager's main flow: creates every piece in a fixed order, runs the window until it is
// closed (with the tray: until its "Close"; browser mode: until Ctrl+C or SIGTERM), and releases
// everything in the reverse order.
//
// Threads: runs on the process's main thread, which is the UI thread for its whole run.
#pragma once

#include <string>

#include "vdm/app/options.h"
#include "vdm/app/product_info.h"

namespace vdm::app {

// What the main flow needs from the entry besides the product record.
struct MainSettings {
    Options options;
    bool trayDisabled = false;
    // Browser mode: the lock's name, for the token file beside it.
    std::string lockName;
    // Why a start without --browser runs in browser mode all the same (no display, say); logged.
    std::string browserReason;
    // Browser mode in place of the desktop window on a desktop (Windows without the browser
    // control): the pages open in the user's browser at start and on a second start, and the
    // tray's "Open" opens them again.
    bool browserOnDesktop = false;
};

// Returns the exit code of a normal end (0); start-up failures end the process with 1.
int Vdmmain(ProductInfo product, const MainSettings& settings);

// A second start's request: the desktop window is shown, restored and given the focus; browser
// mode prints its address again (and opens it in place of the desktop window). Any thread (the
// lock's).
void ComeForward();

}  // namespace vdm::app
