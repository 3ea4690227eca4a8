// Stand-in for the dynamic loader's executable-path query, declared as Apple's SDK declares it.
#pragma once

#include <cstdint>

extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize);
