#include "assistant/assistant.hpp"
