// The async run time: a multi-threaded scheduler for command tasks and timers, created on first use, and a
// separate pool for blocking work (files, processes, lock waits, network transfers).
//
// The blocking pool grows on demand: a command such as the exit may hold one of its threads for as long as
// transfers run, and those transfers need threads of their own, so a fixed small pool could deadlock.
#pragma once

#include <asio/io_context.hpp>

#include <functional>

namespace quillmere::bridge {

// The scheduler, started with one thread per core on first call; it lives until the process ends.
asio::io_context& scheduler();

// Runs `work` on a blocking-pool thread. An idle thread is reused; otherwise a new one is started.
void spawn_blocking(std::move_only_function<void()> work);

}  // namespace quillmere::bridge
