#include "desktop/passkey.hpp"
