// Counts the process's heap allocations (operator new is replaced in
// alloc_counter.cpp, out of sight of the code measured).
#pragma once

namespace bench {
long allocations();
}
