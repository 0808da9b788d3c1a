// Keeps the header-only parts of the library compiled on their own.
#include "runtime/blocking.hpp"
#include "runtime/channel.hpp"
#include "runtime/deadline.hpp"
#include "runtime/oneshot.hpp"
