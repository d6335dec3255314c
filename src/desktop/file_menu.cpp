#include "desktop/file_menu.hpp"
