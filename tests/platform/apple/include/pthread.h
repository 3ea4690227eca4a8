// Darwin's pthread_setname_np names only the calling thread. The build machine's own declaration
// (which also takes the thread) is renamed out of the way, and Darwin's stands in its place.
#pragma once

#define pthread_setname_np pemble_host_pthread_setname_np
#include_next <pthread.h>
#undef pthread_setname_np

extern "C" int pthread_setname_np(const char* name);
