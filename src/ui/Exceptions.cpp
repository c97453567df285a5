/*
 * Captures the raising address for exceptions and builds the missing-resource text.
 */
#include "ui/Exceptions.h"

// Level 0 is this constructor's own return address, just past the call.
[[gnu::noinline]] Exception::Exception(const std::string& message)
    : std::runtime_error(message), FAddress(__builtin_extract_return_addr(__builtin_return_address(0))) {}

std::string errors::ResourceNotFound(const std::string& name) { return "Resource " + name + " not found"; }
