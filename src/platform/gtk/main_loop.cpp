/*
 * Runs work directly on the thread that owns GLib's default context, and otherwise queues a heap
 * copy that GLib hands to run_queued and then to free_queued.
 */
#include "platform/gtk/main_loop.h"

#include <glib.h>

#include <cstdio>
#include <exception>
#include <utility>

namespace korvane::gtk {
namespace {

void run_guarded(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "main loop task failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "main loop task failed\n");
  }
}

gboolean run_queued(gpointer data) {
  run_guarded(*static_cast<std::function<void()>*>(data));
  // Makes the source one-shot; its removal triggers free_queued.
  return G_SOURCE_REMOVE;
}

void free_queued(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

// False even on the main thread while no loop is running, so early work is queued.
bool on_main_loop() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

void run_on_main_loop(std::function<void()> work) {
  if (on_main_loop()) {
    // Runs ahead of work already queued by other threads.
    run_guarded(work);
    return;
  }
  // g_idle_add_full is safe from any thread; the loop owns the function from here.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_queued, new std::function<void()>(std::move(work)), free_queued);
}

}  // namespace korvane::gtk
