#include "desktop/passkey/passkey.hpp"
