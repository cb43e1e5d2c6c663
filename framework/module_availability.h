#pragma once

#include <memory>
#include <new>
#include <utility>

// Constructs a module whose constructor throws its failures, and turns them
// into the module error code: 0, the thrown int, 103 for anything else. A
// failed construction leaves no object.
template <typename Module, typename... Arguments>
std::unique_ptr<Module> ConstructModule(int& error, Arguments&&... arguments) {
    error = 0;
    try {
        return std::make_unique<Module>(std::forward<Arguments>(arguments)...);
    } catch (int code) {
        error = code;
    } catch (...) {
        error = 103;
    }
    return nullptr;
}
