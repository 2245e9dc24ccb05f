// Getting work onto the GTK main loop from any thread.
#pragma once

#include <functional>

namespace korvane::gtk {

// Whether the calling thread runs the main loop (owns the default context).
bool on_main_loop();

// Runs `work` on the main loop: at once when called there, otherwise from an
// idle source of the default context. `work` must not throw; an exception
// that escapes is written to standard error and goes no further, so nothing
// unwinds into GLib.
void run_on_main_loop(std::function<void()> work);

}  // namespace korvane::gtk
