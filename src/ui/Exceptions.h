#pragma once
// The program's exception family. Every failure the ui library reports is one of these; the
// application object shows them (message, class name) without knowing where they came from.

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    // Kept out of line, so that the address it records is in the code that raised it.
    explicit Exception(const std::string& message);
    std::string Message() const { return what(); }
    virtual const char* ClassName() const { return "Exception"; }
    // The code address the exception was raised from.
    const void* ExceptAddr() const { return FAddress; }

private:
    const void* FAddress;
};

// The constructors are always inlined into the raising code, so Exception's own constructor,
// which is never inlined, records the raiser's address whatever the optimiser does.
#define KULIFA_EXCEPTION(Name, Base)                                            \
    class Name : public Base {                                                  \
    public:                                                                     \
        [[gnu::always_inline]] explicit Name(const std::string& m) : Base(m) {} \
        const char* ClassName() const override { return #Name; }                \
    }

KULIFA_EXCEPTION(EParserError, Exception);       // a form description is not well formed
KULIFA_EXCEPTION(EOutOfResources, Exception);    // the system refused a resource
KULIFA_EXCEPTION(EInvalidOperation, Exception);  // a call not allowed in the current state
KULIFA_EXCEPTION(EInvalidGraphic, Exception);    // a malformed picture (BMP, icon)
KULIFA_EXCEPTION(EJPEG, EInvalidGraphic);        // a malformed or truncated JPEG picture
KULIFA_EXCEPTION(ERegionError, Exception);       // a malformed stored region block
KULIFA_EXCEPTION(EPlatformError, Exception);     // the window system failed

// A form description could not be applied. Line is the description's line, 0 when unknown.
class EReadError : public Exception {
public:
    [[gnu::always_inline]] explicit EReadError(const std::string& m, int line = 0)
        : Exception(m), FLine(line) {}
    const char* ClassName() const override { return "EReadError"; }
    int Line() const { return FLine; }

private:
    int FLine;
};

// The texts of the errors that more than one place raises.
namespace errors {
inline const char* const kInvalidPropertyValue = "Invalid property value";
std::string ResourceNotFound(const std::string& name);
}  // namespace errors
