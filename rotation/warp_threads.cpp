// The warp's rows over several threads: the caller's and the helpers of a pool that lives for the process.
//
// Why threads of our own: where OpenCV would spread a warp over its threads, the kernel on the
// calling thread alone could take longer in wall time than OpenCV's call (a 1920x1080 image
// on many cores), and the kernel cannot run on OpenCV's pool. The helpers touch no host
// object, and the caller holds no host lock while it waits for them. A fork copies only the
// forking thread, so the child forgets the helpers it inherited the records of and starts
// its own when it needs them; a fork waits for a warp in progress to end first.
#include "rotation/warp_threads.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace rotation::warp {

namespace {

constexpr int band_rows = 16;
constexpr int most_helpers = 63;

struct job {
    const warp_source *source;
    const warp_plan *plan;
    const target_image *target;
    kernel_path path;
    int bands;
    std::atomic<int> next_band{0};
};

// One per process, never destroyed: helpers may still wait on it at exit.
struct pool {
    pthread_mutex_t turn;   // one job at a time
    pthread_mutex_t lock;   // everything below
    pthread_cond_t wake;    // a new job for the helpers
    pthread_cond_t done;    // a helper finished its part
    int helpers;            // started and waiting
    int wanted;             // helpers that take part in the current job
    int finished;           // of those, the ones done
    unsigned long generation;
    unsigned long spawned_at;  // the generation before the job whose call started the newest helpers
    job *current;
};

pool *the_pool = nullptr;

void reset(pool &p) {
    pthread_mutex_init(&p.turn, nullptr);
    pthread_mutex_init(&p.lock, nullptr);
    pthread_cond_init(&p.wake, nullptr);
    pthread_cond_init(&p.done, nullptr);
    p.helpers = 0;
    p.wanted = 0;
    p.finished = 0;
    p.generation = 0;
    p.spawned_at = 0;
    p.current = nullptr;
}

void take_bands(job &j) {
    for (;;) {
        const int band = j.next_band.fetch_add(1, std::memory_order_relaxed);
        if (band >= j.bands) {
            return;
        }
        const int first = band * band_rows;
        const int end = first + band_rows < j.target->height ? first + band_rows : j.target->height;
        warp_rows(*j.source, *j.plan, *j.target, first, end, j.path);
    }
}

void *helper_main(void *argument) {
    const int index = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
    pool &p = *the_pool;
    pthread_mutex_lock(&p.lock);
    // The job of the call that started this helper counts it among the wanted.
    unsigned long seen = p.spawned_at;
    for (;;) {
        while (p.generation == seen) {
            pthread_cond_wait(&p.wake, &p.lock);
        }
        seen = p.generation;
        if (index >= p.wanted) {
            continue;
        }
        job *j = p.current;
        pthread_mutex_unlock(&p.lock);
        take_bands(*j);
        pthread_mutex_lock(&p.lock);
        if (++p.finished == p.wanted) {
            pthread_cond_signal(&p.done);
        }
    }
    return nullptr;
}

void before_fork() {
    pthread_mutex_lock(&the_pool->turn);
    pthread_mutex_lock(&the_pool->lock);
}

void after_fork_in_parent() {
    pthread_mutex_unlock(&the_pool->lock);
    pthread_mutex_unlock(&the_pool->turn);
}

void after_fork_in_child() { reset(*the_pool); }

// Starts helpers until there are `count`, as far as the system lets; the lock is held.
void start_helpers(pool &p, int count) {
    p.spawned_at = p.generation;
    while (p.helpers < count) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        const int failed = pthread_create(&thread, &attributes, helper_main,
                                          reinterpret_cast<void *>(static_cast<std::intptr_t>(p.helpers)));
        pthread_attr_destroy(&attributes);
        if (failed) {
            return;
        }
        ++p.helpers;
    }
}

pool *make_pool() {
    the_pool = new pool();
    reset(*the_pool);
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
    return the_pool;
}

pool &process_pool() {
    // Made once, by the first of any callers at once.
    static pool *made = make_pool();
    return *made;
}

}  // namespace

void warp_rows_on_threads(const warp_source &source, const warp_plan &plan, const target_image &target,
                          kernel_path path, int threads) {
    const int bands = (target.height + band_rows - 1) / band_rows;
    int helpers = (threads < bands ? threads : bands) - 1;
    helpers = helpers > most_helpers ? most_helpers : helpers;
    if (helpers <= 0) {
        warp_rows(source, plan, target, 0, target.height, path);
        return;
    }
    pool &p = process_pool();
    job j{&source, &plan, &target, path, bands};
    pthread_mutex_lock(&p.turn);
    pthread_mutex_lock(&p.lock);
    start_helpers(p, helpers);
    p.wanted = helpers < p.helpers ? helpers : p.helpers;
    p.finished = 0;
    p.current = &j;
    ++p.generation;
    pthread_cond_broadcast(&p.wake);
    pthread_mutex_unlock(&p.lock);
    take_bands(j);
    pthread_mutex_lock(&p.lock);
    while (p.finished < p.wanted) {
        pthread_cond_wait(&p.done, &p.lock);
    }
    p.current = nullptr;
    p.wanted = 0;
    pthread_mutex_unlock(&p.lock);
    pthread_mutex_unlock(&p.turn);
}

}  // namespace rotation::warp
