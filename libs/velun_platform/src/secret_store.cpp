#include "velun_platform/secret_store.hpp"
// The interface has no code of its own; the Linux implementation lives in
// secret_service_store.cpp.
