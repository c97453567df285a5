#pragma once
// Reads a form description into a root component.
//
// The format, one statement a line ('#' starts a comment):
//
//   object MainForm: TMainForm
//     Left = 333                 integer
//     BorderStyle = bsNone       identifier (enumerator, True/False, handler or component name)
//     Caption = 'MainForm'       string in code page 1250; '' is a quote
//     Font.Style = [fsBold]      set
//     Picture.Data = {fly.bmp}   a resource built into the executable
//     object PlasmaForm1: TPlasmaForm
//       ...
//     end
//   end
//
// Properties are applied in the stored order. A failure while one is applied becomes the read
// error "Error reading <component>.<property>: <message>".

#include <functional>
#include <string>
#include <vector>

#include "ui/Classes.h"

struct TResource;

class TReader {
public:
    TReader(std::string source, std::string text);

    // Reads the description into root, whose class must be the one the description names.
    void ReadRootComponent(TComponent* root);

    TComponent* Root() const { return FRoot; }
    // A reference to another component, resolved once everything is loaded.
    void AddFixup(const std::string& name, std::function<void(TComponent*)> apply);
    // The resource with this name; throws when it is not built in.
    const TResource& Resource(const std::string& name) const;

private:
    [[noreturn]] void ParseError(int line, const std::string& what) const;
    void ReadObject(TComponent* target, std::size_t& pos, bool isRoot, std::vector<TComponent*>& loaded);
    TValue ParseValue(const std::string& text, int line) const;

    std::string FSource;
    std::vector<std::pair<int, std::string>> FLines;  // line number, trimmed text
    TComponent* FRoot = nullptr;
    struct TFixup {
        std::string Name;
        std::function<void(TComponent*)> Apply;
        std::string Where;
        int Line;
    };
    std::vector<TFixup> FFixups;
    std::string FCurrentProperty;
    int FCurrentLine = 0;
};

// Reads the built-in description `resourceName` into root.
void ReadComponentResource(TComponent* root, const std::string& resourceName);
