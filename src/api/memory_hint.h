// Hints to the memory manager, one backend per platform.
#pragma once

#include <string>

namespace kivrel::api {

// Large bodies are filled once and sent once; huge pages spare most of the
// page faults of touching them. A hint only: nothing fails without it.
void AdviseHugePages(std::string& s);

}  // namespace kivrel::api
