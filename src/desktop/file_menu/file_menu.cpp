#include "desktop/file_menu/file_menu.hpp"
