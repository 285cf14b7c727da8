// The platform's helper thread and handover lock (launcher/common/platform.h)
// over POSIX threads.
#include <pthread.h>

#include "launcher/common/platform.h"

namespace {

pthread_mutex_t handover_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t handover_conditions[2] = {PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER};
pthread_t helper;
void (*helper_run)() = nullptr;

void* run_helper(void*) {
  helper_run();
  return nullptr;
}

pthread_cond_t& condition(handover_signal signal) { return handover_conditions[signal == handover_signal::freed_one]; }

}  // namespace

bool rt_start_helper_thread(void (*run)()) {
  helper_run = run;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  bool started = pthread_create(&helper, &attributes, run_helper, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  return started;
}

void rt_join_helper_thread() { pthread_join(helper, nullptr); }
void rt_handover_lock() { pthread_mutex_lock(&handover_lock); }
void rt_handover_unlock() { pthread_mutex_unlock(&handover_lock); }
void rt_handover_wait(handover_signal signal) { pthread_cond_wait(&condition(signal), &handover_lock); }
void rt_handover_signal(handover_signal signal) { pthread_cond_signal(&condition(signal)); }
