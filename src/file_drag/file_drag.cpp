#include "file_drag/file_drag.hpp"
