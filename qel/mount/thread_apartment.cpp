/*
 * A thread_local guard enters the apartment on a thread's first call and leaves it as that thread
 * exits.
 */
#include "qel/mount/thread_apartment.h"

#include "com/apartment.h"

namespace {

struct ThreadApartment {
  ThreadApartment() { CoInitialize(); }
  ~ThreadApartment() { CoUninitialize(); }
  ThreadApartment(const ThreadApartment&) = delete;
  ThreadApartment& operator=(const ThreadApartment&) = delete;
};

}  // namespace

void EnterThreadApartment() { thread_local ThreadApartment apartment; }
