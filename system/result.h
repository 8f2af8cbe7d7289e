// What a step that can fail gives back: ok, or a message a user can act on.
// Nothing in this program throws.
#pragma once
#include <string>

struct RESULT {
    bool ok;
    std::string message;   // empty when ok
};

inline RESULT success() { return {true, std::string()}; }
inline RESULT failure(const std::string &message) { return {false, message}; }
