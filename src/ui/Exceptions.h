#pragma once
// The program's exception family. Every failure the ui library reports is one of these; the
// application object shows them (message, class name) without knowing where they came from.

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message)
        : std::runtime_error(message), FAddress(__builtin_return_address(0)) {}
    std::string Message() const { return what(); }
    virtual const char* ClassName() const { return "Exception"; }
    // The code address the exception was raised from.
    const void* ExceptAddr() const { return FAddress; }

private:
    const void* FAddress;
};

#define KULIFA_EXCEPTION(Name, Base)                             \
    class Name : public Base {                                   \
    public:                                                      \
        using Base::Base;                                        \
        const char* ClassName() const override { return #Name; } \
    }

KULIFA_EXCEPTION(EReadError, Exception);         // a form description could not be applied
KULIFA_EXCEPTION(EParserError, Exception);       // a form description is not well formed
KULIFA_EXCEPTION(EOutOfResources, Exception);    // the system refused a resource
KULIFA_EXCEPTION(EInvalidOperation, Exception);  // a call not allowed in the current state
KULIFA_EXCEPTION(EInvalidGraphic, Exception);    // a malformed picture (BMP, icon)
KULIFA_EXCEPTION(EJPEG, EInvalidGraphic);        // a malformed or truncated JPEG picture
KULIFA_EXCEPTION(ERegionError, Exception);       // a malformed stored region block
KULIFA_EXCEPTION(EPlatformError, Exception);     // the window system failed
