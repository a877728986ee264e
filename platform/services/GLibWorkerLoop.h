#pragma once

#include <glib.h>

#include <functional>
#include <thread>
#include <utility>

namespace services {

// A GLib main loop of its own on a worker thread, for a client of a bus service. `Worker` derives from it and
// runs `loop` on `thread`; blocks posted to it run there in order. The owner joins the thread before the worker
// goes, and blocks never run go with the context.
template <class Worker>
struct GLibWorkerLoop {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;

    GLibWorkerLoop() = default;
    GLibWorkerLoop(const GLibWorkerLoop&) = delete;
    GLibWorkerLoop& operator=(const GLibWorkerLoop&) = delete;
    ~GLibWorkerLoop() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    void post(std::function<void(Worker&)> block) {
        using Block = std::pair<Worker*, std::function<void(Worker&)>>;
        auto* boxed = new Block(static_cast<Worker*>(this), std::move(block));
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                auto* item = static_cast<Block*>(data);
                item->second(*item->first);
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<Block*>(data); });
        g_source_attach(source, context);
        g_source_unref(source);
    }
};

}  // namespace services
