#pragma once
// Runs a function on a thread of its own and waits for it. Unlike std::thread
// it takes no heap memory on the calling thread and frees none on the new one,
// so tests can count exactly what each thread does with the heaps.

#include <pthread.h>
#include <type_traits>

template <typename F>
void RunOnRawThread(F&& function)
{
    using Fn = typename std::remove_reference<F>::type;
    pthread_t thread;
    pthread_create(
        &thread, nullptr,
        [](void* arg) -> void* {
            (*static_cast<Fn*>(arg))();
            return nullptr;
        },
        &function);
    pthread_join(thread, nullptr);
}
